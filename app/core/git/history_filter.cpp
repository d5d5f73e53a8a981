/*
 * Derives filters and tests one commit at a time against them. matches rejects, in order, hidden
 * merges, dates outside the range, and author text found in neither the name nor the email. It
 * then rejects a commit missing any search word from its joined texts, while empty search text
 * lets every commit pass.
 */
#include "core/git/history_filter.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace zorvik {

HistoryFilter HistoryFilter::copyWith(const Changes& c) const {
    HistoryFilter copy = *this;
    if (c.refs) copy.refs = *c.refs;
    if (c.text) copy.text = *c.text;
    if (c.author) copy.author = *c.author;
    if (c.since) copy.since = c.since;
    if (c.until) copy.until = c.until;
    if (c.hideMerges) copy.hideMerges = *c.hideMerges;
    // Applied after the dates are copied, so a clear wins over a date set in the same change.
    if (c.clearSince) copy.since.reset();
    if (c.clearUntil) copy.until.reset();
    return copy;
}

bool HistoryFilter::isSearch() const {
    return !text.trimmed().isEmpty() || !author.trimmed().isEmpty() || since.has_value() ||
           until.has_value() || hideMerges;
}

bool HistoryFilter::matches(const QString& authorEmail, const QString& authorName,
                            const QString& id, const QString& message, int parentCount,
                            const QStringList& refNames, const QDateTime& date) const {
    if (hideMerges && parentCount > 1) return false;
    // Dates are days in local time; "until" includes its whole day.
    if (since && date < QDateTime(*since, QTime(0, 0))) return false;
    // Passes only times before the midnight that follows `until`, so every time on that day
    // counts.
    if (until && !(date < QDateTime(*until, QTime(0, 0)).addSecs(86400))) return false;

    const QString who = author.trimmed().toLower();
    if (!who.isEmpty() && !authorName.toLower().contains(who) &&
        !authorEmail.toLower().contains(who)) {
        return false;
    }

    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList words = text.toLower().split(whitespace, Qt::SkipEmptyParts);
    if (words.isEmpty()) return true;
    // A word holds no whitespace, so joining by newlines keeps it from matching across two fields.
    const QString haystack =
        (QStringList{message, authorName, authorEmail, id} + refNames).join(u'\n').toLower();
    for (const auto& word : words) {
        if (!haystack.contains(word)) return false;
    }
    return true;
}

}  // namespace zorvik
