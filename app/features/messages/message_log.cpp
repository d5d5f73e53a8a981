/*
 * Changes the message log's state, which is a list kept newest first: add prepends a timestamped
 * entry and trims the list to capacity, and clear empties it.
 */
#include "features/messages/message_log.h"

namespace zorvik {

void MessageLog::add(const QString& text, bool isError) {
    QList<LogEntry> entries = state();
    entries.prepend(LogEntry{QDateTime::currentDateTime(), text, isError});
    // At capacity 50, a 51st entry drops the oldest one, which is last in the list.
    if (entries.size() > capacity) entries.resize(capacity);
    setState(std::move(entries));
}

void MessageLog::clear() {
    setState({});
}

const NotifierProvider<MessageLog> messageLogProvider{QStringLiteral("messageLogProvider"), Lifetime::keepAlive};

}  // namespace zorvik
