/*
 * Shows plain text in at most maxLines lines: it wraps at word boundaries and elides the last
 * line. The full text is kept apart from what QLabel shows and is laid out again on construction,
 * on a text change, on resize and on a font or style change. When anything is cut, the tooltip
 * carries the full text.
 */
#include "core/ui/elided_label.h"

#include <QEvent>
#include <QTextLayout>

#include <algorithm>

namespace zorvik {

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), full_(text), maxLines_(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The ignored horizontal policy lets the layout give any width, and relayout fits the text to
    // it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    relayout();
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    relayout();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().lineSpacing()};
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // Height follows the number of lines now shown; width follows the full text, capped at 600
    // pixels.
    const int lines = std::max<int>(1, int(text().count(u'\n')) + 1);
    return {std::min(metrics.horizontalAdvance(full_) + 2, 600), metrics.lineSpacing() * lines};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) relayout();
}

void ElidedLabel::relayout() {
    const QFontMetrics metrics = fontMetrics();
    const int width = std::max(1, contentsRect().width());
    // Lines break where the text would; the last allowed line takes the rest, cut.
    QString flat = full_;
    // Existing newlines become spaces, so line breaks come only from the width.
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    int consumed = 0;
    // At most maxLines - 1 lines are laid out whole; with maxLines 2, one line wraps and the rest
    // goes on the second line, elided.
    while (lines.size() < maxLines_ - 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    const QString rest = flat.mid(consumed).trimmed();
    QString shown;
    // With maxLines 1 no line was laid out, so the whole text is elided here.
    if (!rest.isEmpty() || lines.isEmpty()) {
        const QString last = metrics.elidedText(rest, Qt::ElideRight, width);
        elided_ = last != rest;
        lines << last;
    } else {
        elided_ = false;
    }
    // Blank lines left by trimming drop out, and an empty text still yields one empty line.
    lines.removeAll(QString());
    if (lines.isEmpty()) lines << QString();
    const QString joined = lines.join(u'\n');
    if (joined != text()) {
        setText(joined);
        updateGeometry();
    }
    setToolTip(elided_ ? Qt::convertFromPlainText(full_, Qt::WhiteSpaceNormal) : QString());
}

}  // namespace zorvik
