/*
 * Maps a palette to extra colour roles. Primary comes straight from the active highlight; the rest
 * are read from the application theme, chosen by whether the palette's window colour is darker
 * than half lightness.
 */
#include "core/ui/scheme_colors.h"

#include "core/theme/app_theme.h"

namespace zorvik {

bool SchemeColors::isDark(const QPalette& palette) {
    // A window lightness of 0.3 counts as dark, and 0.5 counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor SchemeColors::primary(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

// The roles of the application's scheme of the palette's brightness.
QColor SchemeColors::error(const QPalette& palette) {
    return AppTheme::cached(isDark(palette)).scheme.error;
}

QColor SchemeColors::tertiary(const QPalette& palette) {
    return AppTheme::cached(isDark(palette)).scheme.tertiary;
}

QColor SchemeColors::outline(const QPalette& palette) {
    return AppTheme::cached(isDark(palette)).scheme.outline;
}

QColor SchemeColors::onSurfaceVariant(const QPalette& palette) {
    return AppTheme::cached(isDark(palette)).scheme.onSurfaceVariant;
}

}  // namespace zorvik
