/*
 * Sizes dialogs to their content within the screen and keeps their keyboard behaviour predictable.
 * fitDialogToContent attaches a DialogFitter child that recomputes the size on each layout request
 * and show through fittedDialogSize, and moves a visible dialog up when it has grown past the
 * bottom of the screen. chooseDefaultButton sets one default button by a fixed order of
 * preference. keepActiveOverItsWindow hands activation back to a modal dialog when the window it
 * blocks takes it. FittingScrollArea reports its content's full height, so the fitter grows the
 * dialog before the area ever scrolls.
 */
#include "core/ui/dialog_fit.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace zorvik {

namespace {

// This marks a dialog that already has a fitter, so repeated calls install no second one.
const char* const kFittedProperty = "_zorvik_fitted";

QRect availableArea(const QWidget* widget) {
    // The screen of the parent's window is used when there is one; with no screen at all, a 1024
    // by 768 area is assumed.
    const QWidget* anchor = widget->parentWidget() ? widget->parentWidget()->window() : widget;
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

class DialogFitter : public QObject {
public:
    // The fitter is a child of the dialog, so it goes with it; it fits once at once, and then
    // again on each filtered event.
    explicit DialogFitter(QDialog* dialog) : QObject(dialog), dialog_(dialog) {
        dialog->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false lets the dialog handle these events as usual, since the fitter only
        // watches.
        if (watched == dialog_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) fit();
        return false;
    }

private:
    void fit() {
        QLayout* layout = dialog_->layout();
        // resize() inside fit can lead back here through the layout; the flag makes that nested
        // call return at once.
        if (!layout || fitting_) return;
        fitting_ = true;
        // Activating first makes the size hints below reflect the current children.
        layout->activate();
        DialogWishes wishes;
        wishes.hint = layout->totalSizeHint();
        wishes.minimum = layout->totalMinimumSize();
        // Equal minimum and maximum width, as setFixedWidth leaves them, count as a fixed width
        // that fittedDialogSize keeps.
        if (dialog_->minimumWidth() == dialog_->maximumWidth()) wishes.fixedWidth = dialog_->minimumWidth();
        if (layout->hasHeightForWidth()) {
            wishes.heightForWidth = [layout](int width) { return layout->totalHeightForWidth(width); };
        }
        const QRect available = availableArea(dialog_);
        // Before the window manager framed it, a title bar's worth is kept free.
        const QMargins frame = dialog_->isVisible() && dialog_->frameGeometry() != dialog_->geometry()
                                   ? QMargins(dialog_->geometry().left() - dialog_->frameGeometry().left(),
                                              dialog_->geometry().top() - dialog_->frameGeometry().top(),
                                              dialog_->frameGeometry().right() - dialog_->geometry().right(),
                                              dialog_->frameGeometry().bottom() - dialog_->geometry().bottom())
                                   : QMargins(0, 32, 0, 0);
        const QSize size = fittedDialogSize(wishes, available, frame);
        if (size != dialog_->size()) dialog_->resize(size);
        if (dialog_->isVisible()) {
            // Grown past the bottom of the screen: up, so that the new message shows.
            const QRect outer = dialog_->frameGeometry();
            int dy = 0;
            // With an available bottom of 1040 and a frame bottom of 1100, dy is -60; if that
            // would lift the top above the available top, dy is cut so the top sits on it, and the
            // top edge wins over the bottom.
            if (outer.bottom() > available.bottom()) dy = available.bottom() - outer.bottom();
            if (outer.top() + dy < available.top()) dy = available.top() - outer.top();
            if (dy != 0) dialog_->move(dialog_->pos() + QPoint(0, dy));
        }
        fitting_ = false;
    }

    QDialog* dialog_;
    bool fitting_ = false;
};

bool isDestructive(const QPushButton* button) {
    // Either marker makes a button destructive.
    return button->property("destructive").toBool() || button->property("variant").toString() == QLatin1String("danger");
}

bool isQuiet(const QPushButton* button) {
    // Flat buttons and the "text" variant are quiet; they are the last choice for the default.
    return button->isFlat() || button->property("variant").toString() == QLatin1String("text");
}

}  // namespace

QSize fittedDialogSize(const DialogWishes& content, const QRect& available, const QMargins& frame) {
    // The room is the available area minus the frame, never below 1: 1920x1040 with a 32-pixel
    // title bar leaves 1920x1008.
    const int maxWidth = std::max(1, available.width() - frame.left() - frame.right());
    const int maxHeight = std::max(1, available.height() - frame.top() - frame.bottom());
    // A fixed width is used as given, even wider than the room; otherwise the hint, raised to the
    // minimum, is capped at the room.
    const int width = content.fixedWidth >= 0 ? content.fixedWidth
                                               : std::min(std::max(content.hint.width(), content.minimum.width()), maxWidth);
    // Height follows the chosen width when the layout wraps, is then raised to the minimum and
    // capped at the room, so a taller dialog is cut to the screen.
    int height = content.heightForWidth ? content.heightForWidth(width) : content.hint.height();
    height = std::min(std::max(height, content.minimum.height()), maxHeight);
    return {width, height};
}

namespace {

class ActivationKeeper : public QObject {
public:
    // Watches the blocked window; both are held in QPointers, so either one may be deleted first.
    ActivationKeeper(QDialog* dialog, QWidget* blocked) : QObject(dialog), _dialog(dialog), _blocked(blocked) {
        setObjectName(QStringLiteral("activationKeeper"));
        blocked->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // This acts only while the dialog is visible and modal; a modeless dialog leaves the other
        // window its activation.
        if (watched == _blocked && event->type() == QEvent::WindowActivate && _dialog && _dialog->isVisible() &&
            _dialog->windowModality() != Qt::NonModal) {
            // After the activation has been handled: the dialog takes it back with
            // the field that had the keyboard in it.
            QTimer::singleShot(0, _dialog, [dialog = _dialog] {
                // Checked again when the deferred call runs, since the dialog may have closed or
                // been deleted in between.
                if (!dialog || !dialog->isVisible()) return;
                dialog->raise();
                dialog->activateWindow();
            });
        }
        return false;
    }

private:
    QPointer<QDialog> _dialog;
    QPointer<QWidget> _blocked;
};

}  // namespace

void keepActiveOverItsWindow(QDialog* dialog) {
    // Without a parent there is no blocked window to watch.
    if (!dialog || !dialog->parentWidget()) return;
    // The keeper's object name marks the dialog, so a second call installs no second keeper.
    if (dialog->findChild<QObject*>(QStringLiteral("activationKeeper"), Qt::FindDirectChildrenOnly)) return;
    new ActivationKeeper(dialog, dialog->parentWidget()->window());
}

void fitDialogToContent(QDialog* dialog) {
    if (!dialog || dialog->property(kFittedProperty).toBool()) return;
    dialog->setProperty(kFittedProperty, true);
    new DialogFitter(dialog);
}

QPushButton* chooseDefaultButton(QDialog* dialog) {
    QList<QPushButton*> buttons;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // Only shown buttons of the dialog's own window count, not those in a nested window among
        // its descendants.
        if (button->window() == dialog && !button->isHidden()) buttons << button;
    }
    QPushButton* choice = nullptr;
    // The order is a button already marked default, then one neither quiet nor destructive, then a
    // quiet one; a destructive one is never chosen, and within a rank the last match in child
    // order wins.
    for (QPushButton* button : buttons) {
        if (button->isDefault() && !isDestructive(button)) choice = button;
    }
    if (!choice) {
        for (QPushButton* button : buttons) {
            if (!isQuiet(button) && !isDestructive(button)) choice = button;
        }
    }
    if (!choice) {
        for (QPushButton* button : buttons) {
            if (isQuiet(button) && !isDestructive(button)) choice = button;
        }
    }
    // Every other button loses its default, so at most one remains; when only destructive buttons
    // are present, none is default and null is returned.
    for (QPushButton* button : buttons) {
        button->setDefault(button == choice);
        // A focused button answers Enter itself; it never takes over the default.
        button->setAutoDefault(false);
    }
    return choice;
}

// ---- scroll area --------------------------------------------------------------------

FittingScrollArea::FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
    // Resizable content follows the viewport width, and with horizontal scrolling off it wraps or
    // narrows instead of scrolling sideways.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize FittingScrollArea::sizeHint() const {
    QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    // The content's hint, clamped to its minimum and maximum, with its height recomputed for that
    // width when it wraps.
    QSize size = content->sizeHint().boundedTo(content->maximumSize()).expandedTo(content->minimumSize());
    if (content->hasHeightForWidth()) size.setHeight(content->heightForWidth(size.width()));
    // Content of a fixed width can't narrow to make room for the scroll bar, which
    // would cover its right edge: the bar takes its room beside it. (Content that
    // can narrow wraps instead.)
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && content->minimumWidth() == content->maximumWidth()) {
        size.rwidth() += verticalScrollBar()->sizeHint().width();
    }
    return size + QSize(frame, frame);
}

QSize FittingScrollArea::minimumSizeHint() const {
    QWidget* content = widget();
    if (!content) return QScrollArea::minimumSizeHint();
    const int frame = 2 * frameWidth();
    // The width leaves room for a scroll bar beside the content's minimum; the height may drop to
    // four text lines, so a dialog on a small screen shrinks and scrolls.
    const int width = content->minimumSizeHint().width() + frame + verticalScrollBar()->sizeHint().width();
    return {width, std::min(sizeHint().height(), 4 * fontMetrics().height())};
}

bool FittingScrollArea::hasHeightForWidth() const {
    return widget() && widget()->hasHeightForWidth();
}

int FittingScrollArea::heightForWidth(int width) const {
    const int frame = 2 * frameWidth();
    // Takes off the frame, lays the content out at the width it really gets, and adds the frame
    // back.
    return widget()->heightForWidth(contentWidth(width - frame)) + frame;
}

int FittingScrollArea::contentWidth(int viewportWidth) const {
    // Content of a fixed width narrower than the area keeps that width, and wrapped
    // text in it takes the lines it needs there, not at the area's width.
    return std::min(viewportWidth, widget()->maximumWidth());
}

bool FittingScrollArea::eventFilter(QObject* watched, QEvent* event) {
    // The content's new wishes reach the dialog's layout, which the content's own
    // layout does not tell.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // The bar is chosen again for the content's new height.
        chooseScrollBar();
    }
    return QScrollArea::eventFilter(watched, event);
}

void FittingScrollArea::resizeEvent(QResizeEvent* event) {
    // Chosen before the base resize, so the viewport is laid out with the right bar.
    chooseScrollBar();
    QScrollArea::resizeEvent(event);
}

void FittingScrollArea::chooseScrollBar() {
    QWidget* content = widget();
    if (!content) return;
    const int frame = 2 * frameWidth();
    const int width = contentWidth(this->width() - frame);
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    const int wanted = std::max(needed, content->minimumSizeHint().height());
    // Content needing 300 pixels in an area whose inside is 310 gets no bar; at 320 it gets one as
    // needed.
    const Qt::ScrollBarPolicy policy = wanted <= height() - frame ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    if (verticalScrollBarPolicy() != policy) {
        setVerticalScrollBarPolicy(policy);
        // Showing or hiding the bar changes the size hint for fixed-width content, so the layout
        // is asked again.
        updateGeometry();
    }
}

}  // namespace zorvik
