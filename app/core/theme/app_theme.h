#pragma once

#include "core/theme/color_scheme.h"

#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace zorvik {

// One theme: the colour scheme, the palette made from it and the one style sheet
// that gives the widgets their shapes (text sizes, corner radii, filled text fields,
// chips, buttons, notices).
struct ThemeData {
    ColorScheme scheme;
    QPalette palette;
    QString styleSheet;

    bool isDark() const { return scheme.dark; }
};

// What an icon stands for. Its colour comes from the theme in force when it is drawn,
// so icons follow a switch between light and dark; each role keeps at least 3:1
// against the backgrounds it is used on.
enum class IconRole {
    onSurface,           // plain icons (app bars, menus)
    onSurfaceVariant,    // icons and chevrons of rows, segmented buttons
    primary,             // icons of text buttons
    error,               // destructive actions, failures
    onPrimaryContainer,  // the floating action button
    onInverseSurface,    // notices
};
QColor iconColor(const ColorScheme& scheme, IconRole role);

// The application's light and dark themes, both generated from the brand's seed
// colour. Widgets pick their variant through dynamic properties that the style
// sheet knows:
//   QPushButton  "variant": "filled" (default), "tonal", "outlined", "text", "danger", "fab";
//                a flat QPushButton is a text button; "chip" true makes it a chip
//   QToolButton  an icon button; "variant" "filled" for a filled one
//   QLabel       "textStyle": "titleLarge", "titleMedium", "titleSmall", "bodyLarge",
//                "bodyMedium", "bodySmall", "labelMedium", "labelSmall"; "tone": "variant"
//                (subdued), "error", "primary"
//   QFrame       "card" true; "divider" true (a one-pixel line); "appBar" true
//   QLineEdit etc. "error" true shows the error outline
class AppTheme {
public:
    static constexpr QRgb seedColor = 0xFF2F6FED;
    // How long a theme switch cross-fades.
    static constexpr int switchAnimationMs = 200;

    static ThemeData light();
    static ThemeData dark();
    static const ThemeData& cached(bool dark);

    // Makes the theme the application's: Fusion as the base style, the palette, the
    // style sheet and the body font size.
    static void apply(QApplication& application, const ThemeData& theme);

    // The theme the application currently shows (the light one before any apply).
    static const ThemeData& current();

private:
    static ThemeData build(bool dark);
};

}  // namespace zorvik
