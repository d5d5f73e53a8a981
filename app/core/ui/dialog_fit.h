#pragma once

#include <QMargins>
#include <QRect>
#include <QScrollArea>
#include <QSize>

#include <functional>

class QDialog;
class QPushButton;

namespace zorvik {

// Keeps `dialog` as large as its content asks, within the available area of its
// screen: it grows when a message or a field check appears (and shrinks when it
// goes), so nothing it shows needs scrolling while the screen has room. Installed
// once; later calls do nothing.
void fitDialogToContent(QDialog* dialog);

// The size a dialog with `content` (its layout's wishes) takes on a screen whose
// available area is `available`, its window frame being `frame`. A fixed width stays.
struct DialogWishes {
    QSize hint;
    QSize minimum;
    int fixedWidth = -1;                           // -1: free
    std::function<int(int width)> heightForWidth;  // empty: the hint's height
};
QSize fittedDialogSize(const DialogWishes& content, const QRect& available, const QMargins& frame);

// Enter in a field of `dialog` presses the dialog's main button; a destructive button
// (variant "danger", or the property "destructive") is never that button: with one,
// Enter presses the quiet one beside it, which cancels. Returns the default button.
QPushButton* chooseDefaultButton(QDialog* dialog);

// While the window-modal `dialog` shows, a press on the window it blocks (the
// second press of the double-click that opened it, or a click beside it) gives the
// window system's activation back to the dialog: the platform activates the
// window under the pointer, which takes no keys, and the dialog's field would
// stay without the keyboard. Installed once; later calls do nothing.
void keepActiveOverItsWindow(QDialog* dialog);

// A scroll area for dialog content: it asks for the whole height of its content, so
// a fitted dialog shows everything, and scrolls only where the screen is too small.
// A page of content that grows tells the dialog at once.
class FittingScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FittingScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The scroll bar shows only when the content, laid out at the area's whole width,
    // is taller than the area. Left to itself, a bar that appeared while the dialog
    // was still growing narrows the content, wrapped text gets taller than the dialog
    // grew for, and the bar stays.
    void chooseScrollBar();
    // The width the content is laid out at in a viewport that wide.
    int contentWidth(int viewportWidth) const;
};

}  // namespace zorvik
