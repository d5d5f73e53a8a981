/*
 * Styles the merge and rebase banners. It picks a background and text colour pair from the cached
 * theme scheme, choosing the dark or light theme from the palette. It also builds the padded
 * column layout and plain wrapping labels. applyBannerColors then applies the pair as a style
 * sheet on the banner, as the text colour in each label's palette and as the icon colour.
 */
#include "features/workspace/banner_style.h"

#include "core/theme/app_theme.h"
#include "core/ui/material_icons.h"
#include "core/ui/scheme_colors.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace zorvik {

BannerColors bannerColors(const QPalette& palette, bool conflicts) {
    // The container colour is preferred, and the plain error or secondary colour is used only when
    // the scheme leaves the container invalid.
    const ColorScheme& scheme = AppTheme::cached(SchemeColors::isDark(palette)).scheme;
    if (conflicts) {
        if (scheme.errorContainer.isValid()) return {scheme.errorContainer, scheme.onErrorContainer};
        return {scheme.error, scheme.onError};
    }
    if (scheme.secondaryContainer.isValid()) return {scheme.secondaryContainer, scheme.onSecondaryContainer};
    return {scheme.secondary, scheme.onSecondary};
}

QVBoxLayout* bannerColumn(QFrame* banner) {
    banner->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(16, 12, 12, 8);
    column->setSpacing(6);
    return column;
}

QLabel* bannerLabel(const QString& objectName, const QString& textStyle, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);  // carries a branch name
    label->setWordWrap(true);
    label->setProperty("textStyle", textStyle);
    return label;
}

void applyBannerColors(QFrame* banner, const QList<QLabel*>& labels, MaterialIconLabel* icon, bool conflicts) {
    const BannerColors colors = bannerColors(banner->palette(), conflicts);
    // By object name, so the buttons keep the theme's own look.
    const QString sheet = QStringLiteral("#%1 { background: %2; border-radius: 12px; }")
                              .arg(banner->objectName(), colors.background.name(QColor::HexArgb));
    // applyBannerColors can be called repeatedly, so the sheet is set only when it differs, which
    // avoids re-polishing the banner each time. HexArgb keeps the colour's alpha.
    if (banner->styleSheet() != sheet) banner->setStyleSheet(sheet);
    for (QLabel* label : labels) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, colors.foreground);
        label->setPalette(pal);
    }
    icon->setColor(colors.foreground);
}

}  // namespace zorvik
