#pragma once

#include <QString>

namespace zorvik {

enum class PluralCategory { zero, one, other };

// The form of a counted message: the zero form for 0 where the message has one, the
// one form for exactly 1, the other form otherwise. German, English and Italian
// share this rule; the locale name is where another language's rule would go.
inline PluralCategory pluralCategory(const QString& localeName, qint64 count, bool hasZeroForm) {
    Q_UNUSED(localeName);
    if (count == 0 && hasZeroForm) return PluralCategory::zero;
    return count == 1 ? PluralCategory::one : PluralCategory::other;
}

}  // namespace zorvik
