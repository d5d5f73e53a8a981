#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QApplication;

class QPainter;

namespace zorvik {

// The ring that shows which control has the keyboard focus: 2 px in the primary
// colour, 2 px outside the control, following its shape (round for icon buttons,
// the theme's radius for buttons and chips); inside the control's edge where the
// edge of a scrolling list or of the window would cut it off. One per window, drawn above the
// window's content; text fields, lists and other controls with their own focus
// outline get none.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int penWidth = 2;
    static constexpr int gap = 2;

    explicit FocusRing(QWidget* window);

    // The ring of `window`, made on first use.
    static FocusRing* of(QWidget* window);
    // The ring of `window` if it has one.
    static FocusRing* existing(const QWidget* window);

    // Shows the ring around `target`, or hides it for null.
    void follow(QWidget* target);
    QWidget* target() const { return target_; }
    // Where the ring runs, in the window's coordinates (empty while hidden).
    QRectF ringRect() const;
    // Whether the ring runs inside the control's edge.
    bool isInside() const { return inside_; }
    // The corner radius of the ring around `control`.
    static qreal radiusFor(const QWidget* control);
    // Controls that show their focus themselves.
    static bool hasOwnFocusOutline(const QWidget* control);
    // The ring inside a list row that has the keyboard focus, for lists that paint
    // their rows themselves.
    static void paintInRow(QPainter* painter, const QRect& row, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void watchChain(bool on);

    QPointer<QWidget> target_;
    QList<QPointer<QWidget>> chain_;
    bool inside_ = false;
};

// What every control of the application does beyond its toolkit default, installed
// once on the application by the theme:
// - a control that gets the focus by keyboard (or at the start of a page) shows the
//   focus ring; a click hides it;
// - Enter or Return on a focused push or tool button presses it;
// - Tab moves on from a multi-line text box (unless its property "keepsTab" is true)
//   and passes over scrolling pages to their controls (unless "keepsFocus" is true);
// - a text field that loses the focus shows the start of its text;
// - the wheel over a read-only text box that has nothing to scroll scrolls what
//   holds the box;
// - a dialog is no larger than its screen's available area and opens inside it;
// - a menu opens inside its window where it fits, and with its first item marked when
//   it was opened by keyboard;
// - a button that is disabled while it has the focus (a Save button while saving)
//   gets the focus back when it is enabled again, unless the focus was moved on
//   meanwhile: the toolkit hands the focus to the next control, and a second Enter
//   would otherwise press that one.
class ControlBehaviour : public QObject {
    Q_OBJECT
public:
    static void install(QApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    // The button that lost the focus by being disabled, the control that took it
    // over, and whether the button showed the ring.
    QPointer<QWidget> parked_;
    QPointer<QWidget> standIn_;
    bool parkedRing_ = false;
    // Whether the last key or click came from the keyboard. Before any input the
    // keyboard counts, so a window's first focus shows its ring until a click says
    // the mouse is in use.
    bool keyboardInUse_ = true;
};

}  // namespace zorvik
