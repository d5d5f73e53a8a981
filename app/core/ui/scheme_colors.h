#pragma once

#include <QColor>
#include <QPalette>

namespace zorvik {

// Colour roles of the design's colour scheme that QPalette has no role for. The
// primary colour is the palette's highlight; the others follow the palette's
// brightness, so a dark palette gets the dark scheme's tones.
struct SchemeColors {
    static bool isDark(const QPalette& palette);
    static QColor primary(const QPalette& palette);
    static QColor error(const QPalette& palette);
    static QColor tertiary(const QPalette& palette);
    static QColor outline(const QPalette& palette);
    static QColor onSurfaceVariant(const QPalette& palette);
};

}  // namespace zorvik
