#pragma once

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorvik {

// The filter of the history view: start refs (empty means all refs), search words,
// author text, a date range and whether merges are hidden.
struct HistoryFilter {
    QSet<QString> refs;
    QString text;
    QString author;
    std::optional<QDate> since;
    std::optional<QDate> until;
    bool hideMerges = false;

    struct Changes {
        std::optional<QSet<QString>> refs;
        std::optional<QString> text;
        std::optional<QString> author;
        std::optional<QDate> since;
        std::optional<QDate> until;
        std::optional<bool> hideMerges;
        bool clearSince = false;  // the only way to remove a date
        bool clearUntil = false;
    };

    HistoryFilter copyWith(const Changes& changes) const;

    bool isSearch() const;
    bool isActive() const { return isSearch() || !refs.isEmpty(); }

    // Whether one commit is shown while the history is searched. `message` is the
    // trimmed message, `refNames` the short names of the refs at the commit.
    bool matches(const QString& authorEmail, const QString& authorName, const QString& id,
                 const QString& message, int parentCount, const QStringList& refNames,
                 const QDateTime& date) const;

    friend bool operator==(const HistoryFilter&, const HistoryFilter&) = default;
};

}  // namespace zorvik
