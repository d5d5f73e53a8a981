#pragma once

#include <QLabel>

class QTextLayout;

namespace zorvik {

// A wrapped plain-text label that breaks a word too long for its width (a path, which
// has no blanks) wherever the line is full, instead of running it past the edge: all
// of it stays readable, the file name at its end included. Words that fit wrap at
// their boundaries as in any label; text() stays the text as given.
class WrapAnywhereLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrapAnywhereLabel(const QString& text = {}, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines the text takes at the label's present width.
    int lineCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in `layout` for a width of `width` pixels; the height it takes.
    qreal layOut(QTextLayout& layout, qreal width) const;
};

}  // namespace zorvik
