#pragma once

#include "core/state/provider_container.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace zorvik {

// One recorded notice.
struct LogEntry {
    QDateTime time;  // local time of recording
    QString text;
    bool isError = false;

    bool operator==(const LogEntry&) const = default;
};

// The notices of this run, newest first, at most `capacity`; kept in memory only.
class MessageLog : public Notifier<QList<LogEntry>> {
public:
    static constexpr int capacity = 50;

    QList<LogEntry> build() override { return {}; }
    void add(const QString& text, bool isError);
    void clear();
};

extern const NotifierProvider<MessageLog> messageLogProvider;

}  // namespace zorvik
