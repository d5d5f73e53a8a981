#include "core/theme/control_behaviour.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace zorvik {

namespace {

const char* const kRingName = "FocusRing";
constexpr int kOutset = FocusRing::penWidth + FocusRing::gap;

// The rectangle of `widget` in the coordinates of its window.
QRect inWindow(const QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The part of the window where `widget` can be seen: inside every scrolling viewport
// that holds it.
QRect visibleArea(const QWidget* widget) {
    QWidget* window = widget->window();
    QRect area = window->rect();
    for (const QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) && w->objectName() == QLatin1String("qt_scrollarea_viewport")) {
            area &= inWindow(w);
        }
    }
    return area;
}

// A floating button (variant "fab") or notice (property "floating") hovers over the
// scrolling page below it: a control that gets the focus by keyboard under it is
// scrolled up until it shows.
void scrollClearOfFloatingButtons(QWidget* widget) {
    QScrollArea* area = nullptr;
    for (QWidget* p = widget->parentWidget(); p && !area; p = p->parentWidget()) area = qobject_cast<QScrollArea*>(p);
    if (!area) return;
    const QRect target = inWindow(widget).adjusted(-kOutset, -kOutset, kOutset, kOutset);
    const QList<QWidget*> all = widget->window()->findChildren<QWidget*>();
    for (const QWidget* fab : all) {
        const bool floats = fab->property("variant").toString() == QLatin1String("fab") || fab->property("floating").toBool();
        if (!floats || !fab->isVisible()) continue;
        if (area->isAncestorOf(fab) || fab == widget) continue;
        const QRect cover = inWindow(fab);
        if (!cover.intersects(target)) continue;
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(bar->value() + target.bottom() - cover.top() + 1);
    }
}

// A dialog the toolkit sizes for itself (a file chooser) can come out larger than a
// small screen: cap it to the screen's available area, frame included, and keep it
// inside. The window manager's frame is only known once a window has been shown: the
// frame of the window the dialog belongs to stands in for it.
void keepDialogOnScreen(QDialog* dialog) {
    QScreen* screen = dialog->screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    QMargins frame(0, 30, 0, 0);
    if (const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr; owner && owner->isVisible()) {
        const QRect outer = owner->frameGeometry(), inner = owner->geometry();
        if (outer != inner) {
            frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
        }
    }
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = dialog->size().boundedTo(room).expandedTo(dialog->minimumSize());
    if (size != dialog->size()) dialog->resize(size);
    const QRect inside = available.marginsRemoved(frame);
    const int x = std::clamp(dialog->x(), inside.left(), std::max(inside.left(), inside.right() + 1 - size.width()));
    const int y = std::clamp(dialog->y(), inside.top(), std::max(inside.top(), inside.bottom() + 1 - size.height()));
    if (QPoint(x, y) != dialog->pos()) dialog->move(x, y);
}

QAbstractScrollArea* readOnlyTextBoxOf(QObject* viewport) {
    auto* widget = qobject_cast<QWidget*>(viewport);
    if (!widget) return nullptr;
    if (auto* edit = qobject_cast<QTextEdit*>(widget->parentWidget())) {
        return edit->viewport() == widget && edit->isReadOnly() ? edit : nullptr;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget->parentWidget())) {
        return edit->viewport() == widget && edit->isReadOnly() ? edit : nullptr;
    }
    return nullptr;
}

bool forwardWheel(QAbstractScrollArea* box, QWheelEvent* wheel) {
    const bool vertical = std::abs(wheel->angleDelta().y()) >= std::abs(wheel->angleDelta().x());
    const QScrollBar* bar = vertical ? box->verticalScrollBar() : box->horizontalScrollBar();
    if (bar->maximum() > bar->minimum()) return false;
    for (QWidget* w = box->parentWidget(); w; w = w->parentWidget()) {
        auto* outer = qobject_cast<QAbstractScrollArea*>(w);
        if (!outer) continue;
        QWidget* target = outer->viewport();
        const QPointF position = target->mapFromGlobal(wheel->globalPosition());
        QWheelEvent copy(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                         wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
        QCoreApplication::sendEvent(target, &copy);
        return true;
    }
    return false;
}

void keepMenuInsideWindow(QMenu* menu) {
    QWidget* owner = menu->parentWidget();
    if (!owner || qobject_cast<QMenu*>(owner)) return;
    QWidget* window = owner->window();
    if (!window || window == menu) return;
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect placed = menu->geometry();
    QPoint position = placed.topLeft();
    if (placed.width() <= area.width()) {
        position.setX(std::clamp(position.x(), area.left(), area.right() - placed.width() + 1));
    }
    if (placed.height() <= area.height()) {
        position.setY(std::clamp(position.y(), area.top(), area.bottom() - placed.height() + 1));
    }
    if (position != placed.topLeft()) menu->move(position);
}

}  // namespace

// ---- ring ---------------------------------------------------------------------------

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
    setObjectName(QString::fromLatin1(kRingName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

FocusRing* FocusRing::existing(const QWidget* window) {
    if (!window) return nullptr;
    return window->findChild<FocusRing*>(QString::fromLatin1(kRingName), Qt::FindDirectChildrenOnly);
}

FocusRing* FocusRing::of(QWidget* window) {
    if (FocusRing* ring = existing(window)) return ring;
    return new FocusRing(window);
}

void FocusRing::paintInRow(QPainter* painter, const QRect& row, const QColor& colour) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(colour, penWidth));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(row).adjusted(1, 1, -1, -1));
    painter->restore();
}

bool FocusRing::hasOwnFocusOutline(const QWidget* control) {
    if (control->property("ownFocusOutline").toBool()) return true;
    if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QAbstractSpinBox*>(control) ||
        qobject_cast<const QComboBox*>(control) || qobject_cast<const QAbstractItemView*>(control)) {
        return true;
    }
    if (auto* edit = qobject_cast<const QTextEdit*>(control)) return !edit->isReadOnly();
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(control)) return !edit->isReadOnly();
    return false;
}

qreal FocusRing::radiusFor(const QWidget* control) {
    const qreal half = std::min(control->width(), control->height()) / 2.0;
    const QVariant own = control->property("focusRadius");
    if (own.isValid()) return std::min(own.toReal(), half);
    if (qobject_cast<const QToolButton*>(control)) return half;
    if (auto* button = qobject_cast<const QPushButton*>(control)) {
        if (button->property("chip").toBool()) return std::min<qreal>(16, half);
        if (button->property("variant").toString() == QLatin1String("fab")) return std::min<qreal>(14, half);
        return std::min<qreal>(8, half);
    }
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control)) return 4;
    return std::min<qreal>(8, half);
}

void FocusRing::follow(QWidget* target) {
    if (target && (target->window() != parentWidget() || hasOwnFocusOutline(target))) target = nullptr;
    if (target != target_) {
        watchChain(false);
        target_ = target;
        watchChain(true);
    }
    place();
}

QRectF FocusRing::ringRect() const {
    if (!target_ || !isVisible()) return {};
    const qreal half = penWidth / 2.0;
    if (inside_) return QRectF(inWindow(target_)).adjusted(half, half, -half, -half);
    return QRectF(inWindow(target_)).adjusted(-kOutset + half, -kOutset + half, kOutset - half, kOutset - half);
}

void FocusRing::watchChain(bool on) {
    if (!on) {
        for (const QPointer<QWidget>& w : chain_) {
            if (w) w->removeEventFilter(this);
        }
        chain_.clear();
        return;
    }
    QWidget* window = parentWidget();
    for (QWidget* w = target_; w && w != window; w = w->parentWidget()) {
        w->installEventFilter(this);
        chain_ << w;
    }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::DynamicPropertyChange:
        // Scrolling moves an ancestor; a page switch hides one.
        if (target_) place();
        break;
    case QEvent::Destroy:
        if (watched == target_) follow(nullptr);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const QRect control = inWindow(target_);
    const QRect outer = control.adjusted(-kOutset, -kOutset, kOutset, kOutset);
    const QRect area = visibleArea(target_);
    // A control shown whole whose ring the edge of its scrolling list or of the window
    // would cut (a row as wide as the list, the first row at the list's top) gets the
    // ring inside its own edge.
    inside_ = !area.contains(outer) && area.contains(control);
    const QRect shown = (inside_ ? control : outer) & area;
    if (shown.isEmpty()) {
        hide();
        return;
    }
    setGeometry(shown);
    raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!target_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In this widget's coordinates, which may be clipped to a scrolling viewport.
    const QRectF ring = ringRect().translated(-pos());
    const qreal radius =
        inside_ ? std::max<qreal>(0, radiusFor(target_) - penWidth / 2.0) : radiusFor(target_) + kOutset - penWidth / 2.0;
    painter.setPen(QPen(target_->palette().color(QPalette::Active, QPalette::Highlight), penWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}

// ---- behaviour ----------------------------------------------------------------------

void ControlBehaviour::install(QApplication& application) {
    if (application.findChild<ControlBehaviour*>(QString(), Qt::FindDirectChildrenOnly)) return;
    auto* behaviour = new ControlBehaviour(&application);
    application.installEventFilter(behaviour);
}

bool ControlBehaviour::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget != QApplication::focusWidget() || qobject_cast<QMenu*>(widget)) break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The first control to get the focus after a button was disabled holds it for
        // the button; any later move means the user went on.
        if (parked_ && widget != parked_) {
            if (standIn_) parked_ = nullptr;
            else standIn_ = widget;
        }
        // A popup closing or the window coming back gives the focus back where it was:
        // the ring stays as it was. A window's first focus (a dialog's first control,
        // or the first control of a window that a closing dialog hands the focus to)
        // shows it only while the keyboard is in use: after a dialog opened and closed
        // with the mouse no ring appears.
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) {
            FocusRing* ring = FocusRing::existing(widget->window());
            if (ring ? ring->target() == widget : keyboardInUse_) FocusRing::of(widget->window())->follow(widget);
            break;
        }
        FocusRing::of(widget->window())->follow(reason == Qt::MouseFocusReason ? nullptr : widget);
        // After the scroll area's own scrolling to the control.
        if (reason != Qt::MouseFocusReason) {
            QTimer::singleShot(0, widget, [widget] { scrollClearOfFloatingButtons(widget); });
        }
        break;
    }
    case QEvent::FocusOut: {
        // A field that was left shows the start of a long value, not its end.
        auto* field = qobject_cast<QLineEdit*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (field && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) field->setCursorPosition(0);
        // The toolkit moves the focus off a button as it is disabled (it is disabled
        // already when the focus leaves).
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && !button->isEnabled()) {
            if (parked_ && button == standIn_) {
                // A row of buttons disabled one after the other hands the focus along:
                // it still belongs to the first of them.
                standIn_ = nullptr;
            } else {
                FocusRing* ring = FocusRing::existing(button->window());
                parked_ = button;
                standIn_ = nullptr;
                parkedRing_ = ring && ring->target() == button;
            }
        }
        break;
    }
    case QEvent::EnabledChange: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!parked_ || widget != parked_ || !widget->isEnabled()) break;
        parked_ = nullptr;
        QWidget* focused = QApplication::focusWidget();
        if (widget->isVisible() && (!focused || focused == standIn_)) {
            widget->setFocus(parkedRing_ ? Qt::OtherFocusReason : Qt::MouseFocusReason);
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        keyboardInUse_ = false;
        // A click says the mouse is in use, also on a control that takes no focus (a
        // tool button): the ring goes until the keyboard moves the focus again.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !qobject_cast<QMenu*>(widget->window())) {
            if (FocusRing* ring = FocusRing::existing(widget->window()); ring && ring->target()) ring->follow(nullptr);
        }
        break;
    }
    case QEvent::KeyPress: {
        keyboardInUse_ = true;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) break;
        if (key->modifiers() & ~Qt::KeypadModifier) break;
        // Key events reach a button only while it has the focus.
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button) break;
        if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)) break;
        if (button->isEnabled()) button->click();
        return true;
    }
    case QEvent::Wheel:
        if (QAbstractScrollArea* box = readOnlyTextBoxOf(watched)) {
            if (forwardWheel(box, static_cast<QWheelEvent*>(event))) return true;
        }
        break;
    case QEvent::Show:
        // Dialogs fitted to their content ("_zorvik_fitted", set by fitDialogToContent)
        // size and place themselves.
        if (auto* dialog = qobject_cast<QDialog*>(watched);
            dialog && dialog->isWindow() && !dialog->property("_zorvik_fitted").toBool()) {
            keepDialogOnScreen(dialog);
        }
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            keepMenuInsideWindow(menu);
            // Opened by keyboard, a menu shows where the arrows start.
            if (keyboardInUse_ && !menu->activeAction()) {
                for (QAction* action : menu->actions()) {
                    if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                        menu->setActiveAction(action);
                        break;
                    }
                }
            }
        }
        break;
    case QEvent::Polish:
        // Tab moves on from a text box instead of typing a tab, so no box traps the
        // keyboard; a box that needs tabs says so with "keepsTab".
        if (auto* edit = qobject_cast<QPlainTextEdit*>(watched); edit && !edit->property("keepsTab").toBool()) {
            edit->setTabChangesFocus(true);
        } else if (auto* rich = qobject_cast<QTextEdit*>(watched); rich && !rich->property("keepsTab").toBool()) {
            rich->setTabChangesFocus(true);
        } else if (auto* area = qobject_cast<QScrollArea*>(watched)) {
            // A scrolling page is no stop of its own: Tab goes to its controls, and the
            // area scrolls each one into view.
            if (area->focusPolicy() == Qt::StrongFocus && !area->property("keepsFocus").toBool()) {
                area->setFocusPolicy(Qt::NoFocus);
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zorvik
