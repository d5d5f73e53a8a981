/*
 * A plain text editor that keeps a fixed height matching the number of wrapped lines its text
 * takes, clamped between the minimum and maximum line counts, and scrolls beyond the maximum.
 * fitHeight recomputes the height whenever the content changes, the widget is resized, or a
 * polish, style, font or show event arrives, because wrapping and metrics can change with each of
 * them.
 */
#include "core/ui/growing_text_field.h"

#include <QEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zorvik {

GrowingTextField::GrowingTextField(int minLines, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), minLines_(minLines), maxLines_(std::max(minLines, maxLines)) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &GrowingTextField::fitHeight);
    fitHeight();
}

int GrowingTextField::visualLines() const {
    int lines = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        // A block with no layout, or with no lines laid out yet, counts as one line, so an empty
        // document still counts 1.
        lines += layout && layout->lineCount() > 0 ? layout->lineCount() : 1;
    }
    return lines;
}

bool GrowingTextField::event(QEvent* event) {
    const bool handled = QPlainTextEdit::event(event);
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::Show:
        fitHeight();
        break;
    default:
        break;
    }
    return handled;
}

void GrowingTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void GrowingTextField::fitHeight() {
    const int lines = std::clamp(visualLines(), minLines_, maxLines_);
    // Border, padding and the document's margin lie between the widget's edge and
    // its first line; the viewport tells them once the style is applied.
    const int chrome = std::max(0, height() - viewport()->height());
    const int margin = int(std::ceil(2 * document()->documentMargin()));
    // 3 lines at a line spacing of 17, a document margin of 4 (ceil(2·4) = 8) and a chrome of 6
    // give 51 + 8 + 6 = 65.
    const int wanted = lines * fontMetrics().lineSpacing() + margin + std::max(chrome, 2 * frameWidth());
    // setFixedHeight causes a resize, which calls fitHeight again; this check stops that second
    // call from resizing once more.
    if (wanted != minimumHeight() || wanted != maximumHeight()) setFixedHeight(wanted);
}

}  // namespace zorvik
