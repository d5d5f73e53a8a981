#include "core/ui/scheme_colors.h"

namespace zorvik {

bool SchemeColors::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor SchemeColors::primary(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

// Tones of the scheme generated from the blue seed colour: tone 40 in light, 80 in dark
// for error and tertiary, tones 50/60 of the neutral variant for outline, 30/80 for
// on-surface-variant.
QColor SchemeColors::error(const QPalette& palette) {
    return isDark(palette) ? QColor(0xFF, 0xB4, 0xAB) : QColor(0xBA, 0x1A, 0x1A);
}

QColor SchemeColors::tertiary(const QPalette& palette) {
    return isDark(palette) ? QColor(0xDE, 0xBC, 0xDF) : QColor(0x71, 0x55, 0x73);
}

QColor SchemeColors::outline(const QPalette& palette) {
    return isDark(palette) ? QColor(0x8E, 0x90, 0x99) : QColor(0x74, 0x77, 0x7F);
}

QColor SchemeColors::onSurfaceVariant(const QPalette& palette) {
    return isDark(palette) ? QColor(0xC4, 0xC6, 0xD0) : QColor(0x44, 0x47, 0x4F);
}

}  // namespace zorvik
