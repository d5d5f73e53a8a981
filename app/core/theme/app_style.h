#pragma once

#include <QProxyStyle>

namespace zorvik {

// Fusion with the design's check boxes, radio buttons and drop-down arrows, drawn
// from the palette so that they follow the theme; everything else comes from the
// style sheet or from Fusion.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

}  // namespace zorvik
