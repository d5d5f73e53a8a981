#include "core/ui/text_styles.h"

namespace zorvik {

QFont TextStyles::font(const QFont& base, qreal pixelSize, int weight) {
    QFont font(base);
    // Points at the logical 96 dpi that Qt's high-DPI scaling works in: 1 px = 0.75 pt.
    // setPixelSize would round 13.5 to a whole pixel.
    font.setPointSizeF(pixelSize * 0.75);
    font.setWeight(QFont::Weight(weight));
    return font;
}

}  // namespace zorvik
