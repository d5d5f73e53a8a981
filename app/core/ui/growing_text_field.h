#pragma once

#include <QPlainTextEdit>

namespace zorvik {

// A multi-line text field that is as tall as its text between `minLines` and
// `maxLines` lines (wrapped lines count) and scrolls beyond. Tab moves the focus on,
// so the field is no trap for the keyboard.
class GrowingTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    GrowingTextField(int minLines, int maxLines, QWidget* parent = nullptr);

    // The lines the text takes at the current width.
    int visualLines() const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    int minLines_;
    int maxLines_;
};

}  // namespace zorvik
