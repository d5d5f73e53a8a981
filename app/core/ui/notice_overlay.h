#pragma once

#include <QFrame>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAbstractItemView;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace zorvik {

// One notice at the bottom of a window (or, where it would hide a control in use,
// beside or above that control): a text, an optional action, an optional close
// icon. A notice with an action stays until it is acted on, closed or replaced;
// one without disappears after its display time.
struct Notice {
    struct Action {
        QString label;
        std::function<void()> onPressed;  // runs after the notice is hidden
    };

    QString text;
    std::optional<Action> action;
    bool showClose = false;
    std::optional<int> durationMs;  // none: the standard display time
};

// The floating notice of a window. There is at most one per window; showing a new
// one hides the current one at once.
class NoticeOverlay : public QFrame {
    Q_OBJECT
public:
    // Standard display time of a notice; tests shorten it.
    static int defaultDurationMs;

    // Shows `notice` over the window of `context`, replacing the current one.
    static NoticeOverlay* show(QWidget* context, const Notice& notice);
    // Hides the notice shown over the window of `context`, if any.
    static void hideCurrent(QWidget* context);
    // The notice shown over the window of `context`, or null.
    static NoticeOverlay* current(QWidget* context);

    QString text() const;
    bool persistent() const { return persistent_; }

    // Hides and deletes the notice.
    void dismiss();

    // Where a notice of `notice` size goes in a window of `window` size, given the
    // controls in use (window coordinates): at the foot, centred, when that covers
    // none of them; else at the foot's right or left end, then above or below the
    // small ones, then at the top; always inside the window with a margin. A large
    // control (a list, a third of the window high) is kept clear where a place allows;
    // a small one is never covered where any place is left.
    static QRect _place(const QSize& window, const QSize& notice, const QList<QRect>& controls);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NoticeOverlay(QWidget* window, const Notice& notice);
    void place();
    static QList<QRect> _candidates(const QSize& window, const QSize& notice, const QList<QRect>& controls);

    QLabel* text_;
    QPushButton* action_ = nullptr;
    QToolButton* close_ = nullptr;
    // The controls with the focus and under the pointer when the notice came.
    QList<QPointer<QWidget>> inUse_;
    // The keyboard's row of the list that had the focus.
    QPointer<QAbstractItemView> focusView_;
    QPersistentModelIndex focusRow_;
    QTimer* timer_ = nullptr;
    bool persistent_ = false;
    std::function<void()> onAction_;
};

// A notice of the standard display time that does not enter the message log: what
// screens outside the repository workspace use for their results and failures.
void showPlainNotice(QWidget* context, const QString& text);

}  // namespace zorvik
