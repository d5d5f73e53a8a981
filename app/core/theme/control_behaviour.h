#pragma once

#include <QHash>
#include <QList>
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
// - a control that is disabled or hidden while it has the focus (a Save button while
//   saving, a field while its form works, a button whose row is rebuilt behind a
//   dialog) gets the focus back when it can take it again, unless the focus was
//   moved on meanwhile: the toolkit hands the focus to the next control, and a second
//   Enter would otherwise press that one. The control that holds the focus for it
//   shows no ring unless the lost one did: the user did not put it there.
class ControlBehaviour : public QObject {
    Q_OBJECT
public:
    static void install(QApplication& application);

    // Whether the focus of `scope`'s window only stands in for a control inside
    // `scope` that lost it by being disabled or hidden, with no move of the user
    // since. `lost` gets that control (null once it is gone), `ring` whether it
    // showed the focus ring. A page uses it to put the focus back into its work when
    // the lost control will not come back.
    static bool displacedFrom(const QWidget* scope, QWidget** lost = nullptr, bool* ring = nullptr);
    // Whether the last key or click came from the keyboard (before any input: true).
    static bool keyboardInUse();
    // Whether a control that gets the focus for `reason` shows that it has it: by
    // keyboard yes, by a click no, otherwise as `keyboardInUse` says.
    static bool byKeyboard(Qt::FocusReason reason, bool keyboardInUse = ControlBehaviour::keyboardInUse());

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    struct Parked;
    // The control that lost the focus of `window` involuntarily, if any.
    Parked* parkedIn(const QWidget* window);
    void park(QWidget* control, QWidget* window, QList<QPointer<QWidget>> ancestors, bool ring, QString name = {});
    bool dialogOpenOver(const QWidget* window) const;
    // What a dialog that opens over `window` gives the focus back to when it closes.
    void rememberOpener(QWidget* dialog, QWidget* window);
    // The dialog closed: its opener is what its window had when it went inactive.
    void dialogClosed(QWidget* dialog);
    // The window came back (or never left): the control it had when it went inactive
    // gets the focus again when it can take it, else it is waited for like a
    // disabled one. False where `widget` is that control.
    bool comeBack(QWidget* window, QWidget* widget, bool* ring);
    // Gives the focus back to the lost control once it can take it again.
    void returnFocus(QWidget* widget);
    // Per window: the control that lost the focus involuntarily, its ancestors (to
    // tell where it lay once it is gone), the control that took the focus over, and
    // whether the lost one showed the ring.
    struct Parked {
        QPointer<QWidget> window;
        QPointer<QWidget> control;
        QList<QPointer<QWidget>> ancestors;
        QPointer<QWidget> standIn;
        bool ring = false;
        // The control's object name: a row rebuilt meanwhile (a toolbar after a busy
        // hold) holds a new control of that name in the same parent, which stands for it.
        QString name;
    };
    QHash<const QWidget*, Parked> parked_;
    // The control that had the focus when its window went inactive (a dialog
    // opened): the toolkit moves the focus of an inactive window without telling.
    struct LeftBehind {
        QPointer<QWidget> window;
        QPointer<QWidget> control;
        QList<QPointer<QWidget>> ancestors;
        bool ring = false;
        QString name;  // as Parked's
    };
    QHash<const QWidget*, LeftBehind> leftBehind_;  // by window
    // Per open dialog: the control of the window below it that opened it (the one
    // with the focus, or the one that lost it to a hold just before), to which the
    // focus goes back when the dialog closes, whatever the toolkit did meanwhile.
    struct Opener {
        QPointer<QWidget> dialog;
        LeftBehind place;
    };
    QHash<const QWidget*, Opener> openers_;  // by dialog
    // Whether the last key or click came from the keyboard. Before any input the
    // keyboard counts, so a window's first focus shows its ring until a click says
    // the mouse is in use.
    bool keyboardInUse_ = true;
};

}  // namespace zorvik
