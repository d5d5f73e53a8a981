/*
 * Paints the pill that labels a diff as staged or not staged. The width comes from the localized
 * label measured in the chip font, and the colour is looked up from the widget's palette on each
 * paint. A language or font change makes the chip ask its layout for a new size, because either
 * one changes the measured label.
 */
#include "features/diff/stage_chip.h"

#include "core/theme/app_theme.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "l10n/localization_scope.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace zorvik {

namespace {
// Room on each side of the label; sizeHint adds it twice, so a label 60 pixels wide gives a chip
// 80 pixels wide.
constexpr int kPadX = 10;
// The chip's fixed height. It is twice the 12-pixel corner radius used in paintEvent, which rounds
// the ends into a pill.
constexpr int kHeight = 24;
}  // namespace

StageChip::StageChip(bool staged, QWidget* parent) : QWidget(parent), staged_(staged) {
    setObjectName(QStringLiteral("StageChip"));
    // Fixed both ways, so the chip always takes exactly its size hint and never stretches with the
    // layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString StageChip::text() const {
    const AppLocalizations& texts = l10n(this);
    return staged_ ? texts.stageChipStaged() : texts.stageChipNotStaged();
}

QColor StageChip::baseColor(bool staged, const QPalette& palette) {
    if (staged) return SchemeColors::primary(palette);
    const ColorScheme& scheme = AppTheme::cached(SchemeColors::isDark(palette)).scheme;
    // A scheme with an invalid onSurfaceVariant falls back to onSurface.
    return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
}

QFont StageChip::chipFont() const {
    return TextStyles::font(font(), TextStyles::labelMedium, QFont::DemiBold);
}

QSize StageChip::sizeHint() const {
    const QFontMetrics metrics(chipFont());
    return {metrics.horizontalAdvance(text()) + 2 * kPadX, kHeight};
}

void StageChip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both events change the label's measured width, so the layout must query sizeHint again.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) updateGeometry();
}

void StageChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = baseColor(staged_, palette());
    QColor background = base;
    background.setAlphaF(0.12);
    QPainterPath pill;
    // Moved half a pixel inward so the antialiased outline lies inside the widget and is not
    // clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    pill.addRoundedRect(box, 12, 12);
    painter.fillPath(pill, background);
    painter.setFont(chipFont());
    painter.setPen(base);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace zorvik
