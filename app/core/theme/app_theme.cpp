/*
 * Turns a generated colour scheme into the application's look and installs it. build derives a
 * ColorScheme from the seed colour and maps its roles onto a QPalette. It then fills a style-sheet
 * template, replacing each @name with a scheme colour, a blended or translucent overlay, a font
 * size in points, or the scheme's name. cached builds the light and dark themes once each and
 * hands out references to them. apply installs AppStyle, the body font, the palette and the style
 * sheet, and records whether the theme is dark; current reads that flag to pick one of the two
 * cached themes.
 */
#include "core/theme/app_theme.h"

#include "core/theme/app_style.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/text_styles.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace zorvik {

namespace {

// Written only by apply. Before the first apply it is false, so current gives the light theme.
bool gCurrentDark = false;

// Formats a colour as CSS rgba(), multiplying the colour's own alpha by the extra factor. For
// example, an opaque colour with alpha 0.38 becomes "rgba(r, g, b, 0.380)". The alpha is written
// with three decimals.
QString rgba(const QColor& c, double alpha = 1.0) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(alpha * c.alphaF(), 'f', 3));
}

// Logical pixels of the design as points at Qt's logical 96 dpi, keeping fractions.
QString px(double pixels) {
    // A logical pixel at 96 dpi is 72/96 = 0.75 points, so a 14-pixel size becomes "10.500pt".
    return QString::number(pixels * 0.75, 'f', 3) + QStringLiteral("pt");
}

// Every role is first set for all colour groups. The Disabled and Inactive entries further down
// then overwrite their own groups, so they must come after the general entries.
QPalette paletteOf(const ColorScheme& s) {
    QPalette p;
    auto set = [&p](QPalette::ColorRole role, const QColor& color) { p.setColor(QPalette::All, role, color); };
    set(QPalette::Window, s.surface);
    set(QPalette::WindowText, s.onSurface);
    set(QPalette::Base, s.surface);
    set(QPalette::AlternateBase, s.surfaceContainerLow);
    set(QPalette::Text, s.onSurface);
    set(QPalette::Button, s.surfaceContainerHigh);
    set(QPalette::ButtonText, s.onSurface);
    set(QPalette::BrightText, s.onError);
    set(QPalette::Highlight, s.primary);
    set(QPalette::HighlightedText, s.onPrimary);
    set(QPalette::ToolTipBase, s.inverseSurface);
    set(QPalette::ToolTipText, s.onInverseSurface);
    set(QPalette::PlaceholderText, s.onSurfaceVariant);
    set(QPalette::Link, s.primary);
    set(QPalette::LinkVisited, s.tertiary);
    set(QPalette::Light, s.surfaceContainerLowest);
    set(QPalette::Midlight, s.surfaceContainer);
    set(QPalette::Mid, s.outlineVariant);
    set(QPalette::Dark, s.outline);
    set(QPalette::Shadow, s.shadow);
    // Disabled content: on-surface at 38 %, as the design system has it.
    QColor disabled = s.onSurface;
    disabled.setAlphaF(0.38);
    // Only these four text roles are faded for disabled widgets; every other disabled role keeps
    // the colour set for all groups.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    // A disabled selection falls back to the outline-variant colour instead of primary.
    p.setColor(QPalette::Disabled, QPalette::Highlight, s.outlineVariant);
    p.setColor(QPalette::Inactive, QPalette::Highlight, s.primary);
    return p;
}

// The template uses @names as placeholders for colours, font sizes and the scheme name ("light" or
// "dark", which picks the combo-box arrow image). Each placeholder is replaced as plain text; a
// name with no entry in the list below stays in the sheet unchanged.
QString styleSheetOf(const ColorScheme& s) {
    QString css = QStringLiteral(R"CSS(
QWidget { color: @onSurface; }
QMainWindow, QDialog, QStackedWidget, QScrollArea, QScrollArea > QWidget > QWidget { background: @surface; }
QDialog { background: @surfaceContainerHigh; }
QDialog QStackedWidget, QDialog QScrollArea, QDialog QScrollArea > QWidget > QWidget { background: @surfaceContainerHigh; }
QDialog QLabel { font-size: @bodyMedium; }

QLabel[textStyle="titleLarge"] { font-size: @titleLarge; font-weight: 600; }
QLabel[textStyle="titleMedium"] { font-size: @titleMedium; font-weight: 600; }
QLabel[textStyle="titleSmall"] { font-size: @titleSmall; font-weight: 600; }
QLabel[textStyle="bodyLarge"] { font-size: @bodyLarge; }
QLabel[textStyle="bodyMedium"] { font-size: @bodyMedium; }
QLabel[textStyle="bodySmall"] { font-size: @bodySmall; }
QLabel[textStyle="labelMedium"] { font-size: @labelMedium; }
QLabel[textStyle="labelSmall"] { font-size: @labelSmall; }
QLabel[tone="variant"] { color: @onSurfaceVariant; }
QLabel[tone="error"] { color: @error; }
QLabel[tone="primary"] { color: @primary; }

QFrame[appBar="true"] { background: @surface; border: none; border-bottom: 1px solid @outlineVariant; }
QFrame[appBar="true"] QLabel[textStyle="titleLarge"] { color: @onSurface; }
QFrame[divider="true"] { background: @outlineVariant; border: none; min-height: 1px; max-height: 1px; }
QFrame[card="true"] { background: @surfaceContainerLow; border: 1px solid @outlineVariant; border-radius: 10px; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
    background: @fieldFill; border: 2px solid transparent; border-radius: 8px;
    padding: 8px 10px; selection-background-color: @primary; selection-color: @onPrimary;
    font-size: @bodyLarge;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: @primary; }
QLineEdit[error="true"], QPlainTextEdit[error="true"] { border-color: @error; }
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: @disabled; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox::down-arrow { image: url(:/zorvik/theme/arrow_drop_down_@scheme.svg); width: 18px; height: 18px; }
QComboBox QAbstractItemView { background: @surfaceContainer; border: 1px solid @outlineVariant; selection-background-color: @secondaryContainer; selection-color: @onSecondaryContainer; }

QPushButton {
    background: @primary; color: @onPrimary; border: 1px solid transparent; border-radius: 8px;
    padding: 7px 18px; font-size: @labelLarge; font-weight: 600; min-height: 20px;
}
QPushButton:hover { background: @primaryHover; }
QPushButton:pressed { background: @primaryPressed; }
QPushButton:disabled { background: @disabledFill; color: @disabled; }
QPushButton[variant="tonal"] { background: @secondaryContainer; color: @onSecondaryContainer; }
QPushButton[variant="tonal"]:hover { background: @secondaryContainerHover; }
QPushButton[variant="danger"] { background: @error; color: @onError; }
QPushButton[variant="outlined"] { background: transparent; color: @primary; border: 1px solid @outline; }
QPushButton[variant="outlined"]:hover, QPushButton[variant="text"]:hover, QPushButton:flat:hover { background: @primaryOverlay; }
QPushButton[variant="outlined"]:disabled { border-color: @disabledFill; color: @disabled; background: transparent; }
QPushButton[variant="text"], QPushButton:flat { background: transparent; color: @primary; border: none; padding: 7px 12px; }
QPushButton[variant="text"]:disabled, QPushButton:flat:disabled { background: transparent; color: @disabled; }
QPushButton[variant="text"][tone="error"] { color: @error; }
QPushButton[variant="text"][tone="error"]:disabled { color: @disabled; }
QPushButton[variant="fab"] { background: @primaryContainer; color: @onPrimaryContainer; border-radius: 14px; padding: 14px; }
QPushButton[variant="tonal"]:disabled, QPushButton[variant="danger"]:disabled, QPushButton[variant="fab"]:disabled { background: @disabledFill; color: @disabled; }
QPushButton[chip="true"] {
    background: transparent; color: @onSurfaceVariant; border: 1px solid @outlineVariant; border-radius: 16px;
    padding: 0px 12px; min-height: 30px; font-size: @labelMedium; font-weight: 500;
}
QPushButton[chip="true"]:hover { background: @surfaceOverlay; }
QPushButton[chip="true"]:checked { background: @secondaryContainer; color: @onSecondaryContainer; border-color: @secondaryContainer; }
QPushButton[chip="true"]:disabled { background: transparent; color: @disabled; border-color: @disabledFill; }
QLabel[chip="true"] {
    background: transparent; border: 1px solid @outline; border-radius: 16px; padding: 0px 12px; min-height: 30px; max-height: 30px;
    font-size: @labelMedium; font-weight: 500; color: @onSurfaceVariant;
}

QToolButton { background: transparent; border: none; border-radius: 20px; padding: 8px; color: @onSurfaceVariant; }
QToolButton:hover { background: @surfaceOverlay; }
QToolButton:pressed { background: @surfacePressed; }
QToolButton:checked { background: @secondaryContainer; color: @onSecondaryContainer; }
QToolButton[variant="filled"] { background: @primary; color: @onPrimary; }
QToolButton[variant="filled"]:disabled { background: @disabledFill; color: @disabled; }

QCheckBox, QRadioButton { spacing: 8px; font-size: @bodyMedium; }
QPushButton, QToolButton, QCheckBox, QRadioButton, QFrame { outline: none; }

QListView, QTreeView, QTableView, QListWidget, QTreeWidget, QTableWidget {
    background: @surface; border: none; outline: none; font-size: @bodyLarge;
}
QListView::item, QTreeView::item { padding: 6px 8px; border-radius: 0px; }
QListView::item:hover, QTreeView::item:hover { background: @surfaceOverlay; }
QListView::item:selected, QTreeView::item:selected { background: @secondaryContainer; color: @onSecondaryContainer; }
QHeaderView::section { background: @surface; color: @onSurfaceVariant; border: none; border-bottom: 1px solid @outlineVariant; padding: 6px 8px; font-size: @labelMedium; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: @scrollHandle; border-radius: 3px; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::handle:hover { background: @outline; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QMenu { background: @surfaceContainer; border: 1px solid @outlineVariant; padding: 4px 0px; }
QMenu::item { padding: 8px 24px 8px 16px; color: @onSurface; }
QMenu::item:selected { background: @surfaceOverlay; }
QMenu::item:disabled { color: @disabled; }
QMenu::separator { height: 1px; background: @outlineVariant; margin: 4px 0px; }

QToolTip { background: @inverseSurface; color: @onInverseSurface; border: none; padding: 4px 8px; font-size: @bodySmall; }

QTabBar::tab { background: transparent; color: @onSurfaceVariant; padding: 10px 16px; border: none; border-bottom: 2px solid transparent; font-weight: 600; }
QTabBar::tab:selected { color: @primary; border-bottom-color: @primary; }

QProgressBar { background: @secondaryContainer; border: none; border-radius: 2px; max-height: 4px; text-align: center; }
QProgressBar::chunk { background: @primary; border-radius: 2px; }

QFrame#Notice { background: @inverseSurface; border-radius: 8px; border: none; }
QFrame#Notice QLabel { color: @onInverseSurface; font-size: @bodyMedium; background: transparent; }
QFrame#Notice QPushButton { background: transparent; color: @inversePrimary; border: none; padding: 6px 10px; }
QFrame#Notice QPushButton:hover { background: @inverseOverlay; }
QFrame#Notice QToolButton { color: @onInverseSurface; border-radius: 16px; padding: 4px; }
QFrame#Notice QToolButton:hover { background: @inverseOverlay; }
)CSS");
    // Blends over onto base channel by channel and returns an opaque colour. A weight of 0.08
    // keeps 92 % of base and adds 8 % of over. The result's alpha is always 1, whatever the
    // inputs' alphas.
    auto overlay = [](const QColor& base, const QColor& over, double alpha) {
        return QColor::fromRgbF(base.redF() * (1 - alpha) + over.redF() * alpha,
                                base.greenF() * (1 - alpha) + over.greenF() * alpha,
                                base.blueF() * (1 - alpha) + over.blueF() * alpha);
    };
    // Hover and pressed fills of solid buttons are opaque blends made with overlay. The overlays
    // for transparent buttons, rows, menus and notices are instead the content colour at 8 % or 12
    // % alpha, drawn over whatever lies beneath. Replacement follows the list order, so
    // @surfaceContainerHighest comes before @surfaceContainerHigh, which comes before
    // @surfaceContainer and then @surface.
    const std::initializer_list<std::pair<const char*, QString>> values = {
        {"@primaryHover", rgba(overlay(s.primary, s.onPrimary, 0.08))},
        {"@primaryPressed", rgba(overlay(s.primary, s.onPrimary, 0.12))},
        {"@secondaryContainerHover", rgba(overlay(s.secondaryContainer, s.onSecondaryContainer, 0.08))},
        {"@primaryOverlay", rgba(s.primary, 0.08)},
        {"@surfaceOverlay", rgba(s.onSurface, 0.08)},
        {"@surfacePressed", rgba(s.onSurface, 0.12)},
        {"@inverseOverlay", rgba(s.onInverseSurface, 0.12)},
        {"@fieldFill", rgba(s.surfaceContainerHighest, 0.5)},
        {"@disabledFill", rgba(s.onSurface, 0.12)},
        {"@disabled", rgba(s.onSurface, 0.38)},
        {"@scrollHandle", rgba(s.outline, 0.45)},
        {"@onPrimaryContainer", rgba(s.onPrimaryContainer)},
        {"@primaryContainer", rgba(s.primaryContainer)},
        {"@onPrimary", rgba(s.onPrimary)},
        {"@primary", rgba(s.primary)},
        {"@onSecondaryContainer", rgba(s.onSecondaryContainer)},
        {"@secondaryContainer", rgba(s.secondaryContainer)},
        {"@onError", rgba(s.onError)},
        {"@error", rgba(s.error)},
        {"@surfaceContainerHighest", rgba(s.surfaceContainerHighest)},
        {"@surfaceContainerHigh", rgba(s.surfaceContainerHigh)},
        {"@surfaceContainerLow", rgba(s.surfaceContainerLow)},
        {"@surfaceContainer", rgba(s.surfaceContainer)},
        {"@onSurfaceVariant", rgba(s.onSurfaceVariant)},
        {"@onSurface", rgba(s.onSurface)},
        {"@surface", rgba(s.surface)},
        {"@outlineVariant", rgba(s.outlineVariant)},
        {"@outline", rgba(s.outline)},
        {"@onInverseSurface", rgba(s.onInverseSurface)},
        {"@inverseSurface", rgba(s.inverseSurface)},
        {"@inversePrimary", rgba(s.inversePrimary)},
        {"@scheme", s.dark ? QStringLiteral("dark") : QStringLiteral("light")},
        {"@titleLarge", px(TextStyles::titleLarge)},
        {"@titleMedium", px(TextStyles::titleMedium)},
        {"@titleSmall", px(TextStyles::titleSmall)},
        {"@bodyLarge", px(TextStyles::bodyLarge)},
        {"@bodyMedium", px(TextStyles::bodyMedium)},
        {"@bodySmall", px(TextStyles::bodySmall)},
        {"@labelLarge", px(TextStyles::labelLarge)},
        {"@labelMedium", px(TextStyles::labelMedium)},
        {"@labelSmall", px(TextStyles::labelSmall)},
    };
    // Longer names first in the list, so that "@primaryContainer" is never cut short
    // by "@primary".
    for (const auto& [name, value] : values) css.replace(QLatin1String(name), value);
    return css;
}

}  // namespace

// Looks the colour up in the scheme it is given rather than storing it, so the same role gives
// different colours in the light and dark schemes. The final return covers a value outside the
// listed enumerators.
QColor iconColor(const ColorScheme& s, IconRole role) {
    switch (role) {
    case IconRole::onSurface: return s.onSurface;
    case IconRole::onSurfaceVariant: return s.onSurfaceVariant;
    case IconRole::primary: return s.primary;
    case IconRole::error: return s.error;
    case IconRole::onPrimaryContainer: return s.onPrimaryContainer;
    case IconRole::onInverseSurface: return s.onInverseSurface;
    }
    return s.onSurface;
}

// Each call regenerates the scheme, the palette and the whole style sheet from seedColor; cached
// exists to avoid repeating this work.
ThemeData AppTheme::build(bool dark) {
    ThemeData theme;
    theme.scheme = ColorScheme::fromSeed(QColor::fromRgba(seedColor), dark);
    theme.palette = paletteOf(theme.scheme);
    theme.styleSheet = styleSheetOf(theme.scheme);
    return theme;
}

ThemeData AppTheme::light() {
    return build(false);
}

ThemeData AppTheme::dark() {
    return build(true);
}

// Both themes are function-local statics, so each is built once, on the first call, whichever
// variant that call asks for. The references stay valid for the rest of the run. AppTheme::dark
// needs its qualifier because the parameter named dark hides the member function.
const ThemeData& AppTheme::cached(bool dark) {
    static const ThemeData lightTheme = light();
    static const ThemeData darkTheme = AppTheme::dark();
    return dark ? darkTheme : lightTheme;
}

// Follows only the darkness of the last theme passed to apply. Even if apply was given a theme
// built separately, current returns the cached theme of the same darkness.
const ThemeData& AppTheme::current() {
    return cached(gCurrentDark);
}

// A new AppStyle is created only when the current style is not one already, so repeated applies
// keep the same instance. QApplication takes ownership of the style passed to setStyle.
void AppTheme::apply(QApplication& application, const ThemeData& theme) {
    if (!qobject_cast<AppStyle*>(application.style())) application.setStyle(new AppStyle);
    // Recorded first, so current already gives the new variant while the font, palette and style
    // sheet are being applied.
    gCurrentDark = theme.isDark();
    QFont font = QApplication::font();
    // Keeps the current font's weight and changes it to the body-medium size. The style sheet's
    // per-widget font sizes then take precedence where they apply.
    font = TextStyles::font(font, TextStyles::bodyMedium, font.weight());
    QApplication::setFont(font);
    QApplication::setPalette(theme.palette);
    application.setStyleSheet(theme.styleSheet);
    // Runs last, after the style, font, palette and sheet are all in place.
    ControlBehaviour::install(application);
}

}  // namespace zorvik
