#pragma once

#include <QFont>

namespace zorvik {

// The text styles of the design, sizes in logical pixels.
struct TextStyles {
    // `base` at `pixelSize` logical pixels (fractions kept) and `weight`.
    static QFont font(const QFont& base, qreal pixelSize, int weight = QFont::Normal);

    static constexpr qreal titleLarge = 18;
    static constexpr qreal titleMedium = 15;
    static constexpr qreal titleSmall = 13;
    static constexpr qreal bodyLarge = 14.5;
    static constexpr qreal bodyMedium = 13.5;
    static constexpr qreal bodySmall = 12;
    static constexpr qreal labelLarge = 14;
    static constexpr qreal labelMedium = 12;
    static constexpr qreal labelSmall = 11.5;
};

}  // namespace zorvik
