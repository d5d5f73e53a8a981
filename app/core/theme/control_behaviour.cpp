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
    if (inside_) {
        // Inside its edge the ring lies on the control's own fill, which on a filled
        // button is the ring's colour: a line of the window's colour within it keeps
        // it seen there (on a transparent control that line does not show).
        const QRectF inner = ring.adjusted(penWidth, penWidth, -penWidth, -penWidth);
        const qreal innerRadius = std::max<qreal>(0, radius - penWidth);
        // The window's colour, not the control's: a styled fill is the control's own.
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Window), penWidth));
        painter.drawRoundedRect(inner, innerRadius, innerRadius);
    }
}

// ---- behaviour ----------------------------------------------------------------------

void ControlBehaviour::install(QApplication& application) {
    if (application.findChild<ControlBehaviour*>(QString(), Qt::FindDirectChildrenOnly)) return;
    auto* behaviour = new ControlBehaviour(&application);
    application.installEventFilter(behaviour);
}

namespace {

QList<QPointer<QWidget>> ancestorsOf(QWidget* widget) {
    QList<QPointer<QWidget>> list;
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) list << w;
    return list;
}

bool canTakeFocus(const QWidget* widget) {
    return widget && widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

// A control that was hidden on purpose is on its way out (a rebuilt row hides the old
// buttons before deleting them).
bool leaving(const QWidget* widget) {
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

// Whether `widget` stands for a control that is gone: the same object name in the
// parent the gone one had.
bool takesPlaceOf(const QWidget* widget, const QList<QPointer<QWidget>>& ancestors, const QString& name) {
    return widget && !name.isEmpty() && !ancestors.isEmpty() && ancestors.first() &&
           widget->parentWidget() == ancestors.first() && widget->objectName() == name && !leaving(widget);
}

// The control that stands for one that lost the focus: itself while it lives, else the
// control that took its place (one that can take the focus first).
QWidget* standingFor(QWidget* control, const QList<QPointer<QWidget>>& ancestors, const QString& name) {
    if (control && !leaving(control)) return control;
    if (name.isEmpty() || ancestors.isEmpty() || !ancestors.first()) return control;
    QWidget* found = nullptr;
    for (QWidget* w : ancestors.first()->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly)) {
        if (!takesPlaceOf(w, ancestors, name)) continue;
        if (canTakeFocus(w)) return w;
        found = w;
    }
    return found ? found : control;
}

}  // namespace

ControlBehaviour::Parked* ControlBehaviour::parkedIn(const QWidget* window) {
    auto it = parked_.find(window);
    if (it == parked_.end()) return nullptr;
    // An entry of a window that is gone may carry the address of a new one.
    if (it->window != window) {
        parked_.erase(it);
        return nullptr;
    }
    return &*it;
}

bool ControlBehaviour::displacedFrom(const QWidget* scope, QWidget** lost, bool* ring) {
    auto* self = qApp ? qApp->findChild<ControlBehaviour*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!self || !scope) return false;
    const Parked* parked = self->parkedIn(scope->window());
    if (!parked) return false;
    const bool inside = parked->control ? scope->isAncestorOf(parked->control)
                                        : std::any_of(parked->ancestors.cbegin(), parked->ancestors.cend(),
                                                      [scope](const QPointer<QWidget>& w) { return w == scope; });
    if (!inside) return false;
    QWidget* focused = scope->window()->focusWidget();
    if (focused && focused != parked->standIn) return false;
    if (lost) *lost = standingFor(parked->control, parked->ancestors, parked->name);
    if (ring) *ring = parked->ring;
    return true;
}

bool ControlBehaviour::byKeyboard(Qt::FocusReason reason, bool keyboardInUse) {
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: return true;
    case Qt::MouseFocusReason: return false;
    // Put there by the program (a page opening, a list after its row went): as the
    // last input was, so that a click is not followed by a ring it did not ask for.
    default: return keyboardInUse;
    }
}

bool ControlBehaviour::keyboardInUse() {
    auto* self = qApp ? qApp->findChild<ControlBehaviour*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return !self || self->keyboardInUse_;
}

void ControlBehaviour::park(QWidget* control, QWidget* window, QList<QPointer<QWidget>> ancestors, bool ring,
                            QString name) {
    // Windows that are gone leave no entries behind.
    parked_.removeIf([](const auto& entry) { return !entry.value().window; });
    if (name.isEmpty() && control) name = control->objectName();
    parked_.insert(window, Parked{window, control, std::move(ancestors), nullptr, ring, std::move(name)});
}

bool ControlBehaviour::dialogOpenOver(const QWidget* window) const {
    return std::any_of(openers_.cbegin(), openers_.cend(), [window](const Opener& opener) {
        return opener.dialog && opener.dialog->isVisible() && opener.place.window == window;
    });
}

void ControlBehaviour::rememberOpener(QWidget* dialog, QWidget* window) {
    openers_.removeIf([](const auto& entry) { return !entry.value().dialog; });
    QWidget* focused = window->focusWidget();
    LeftBehind place;
    // A control disabled by what opens the dialog (a busy hold) has lost the focus to
    // a stand-in already: the dialog is still its.
    if (const Parked* parked = parkedIn(window); parked && (!focused || focused == parked->standIn)) {
        place = LeftBehind{window, parked->control, parked->ancestors, parked->ring, parked->name};
    } else if (focused) {
        const FocusRing* ring = FocusRing::existing(window);
        place = LeftBehind{window, focused, ancestorsOf(focused), ring && ring->target() == focused, focused->objectName()};
    } else {
        return;
    }
    openers_.insert(dialog, Opener{dialog, std::move(place)});
}

void ControlBehaviour::dialogClosed(QWidget* dialog) {
    const auto found = openers_.find(dialog);
    if (found == openers_.end()) return;
    const Opener opener = found.value();
    openers_.erase(found);
    QWidget* window = opener.place.window;
    if (!window || opener.dialog != dialog) return;
    leftBehind_.removeIf([](const auto& entry) { return !entry.value().window; });
    leftBehind_.insert(window, opener.place);
    // A window that is active already gets no activation to come back with.
    QTimer::singleShot(0, window, [this, window = QPointer<QWidget>(window)] {
        if (!window || !window->isActiveWindow() || !leftBehind_.contains(window)) return;
        bool ring = false;
        QWidget* focused = window->focusWidget();
        if (!comeBack(window, focused, &ring) && ring) FocusRing::of(window)->follow(focused);
    });
}

bool ControlBehaviour::comeBack(QWidget* window, QWidget* widget, bool* ring) {
    // Where the focus moved while the window was inactive, the control that had it lost
    // it: to it again when it can take it, else it is waited for like a disabled one.
    const LeftBehind left = leftBehind_.take(window);
    if (left.window != window) return true;
    QWidget* control = standingFor(left.control, left.ancestors, left.name);
    if (control && control == widget) {
        *ring = left.ring;
        return false;
    }
    Parked* before = parkedIn(window);
    // Nobody moves the focus of an inactive window by hand: where it is not on the
    // stand-in any more, the toolkit or the page moved it (a stand-in disabled or
    // rebuilt meanwhile), and it still belongs to the control that lost it.
    if (before && control && before->standIn == control) {
        before->standIn = nullptr;
        return true;
    }
    park(control, window, left.ancestors, left.ring, left.name);
    if (canTakeFocus(control)) {
        QPointer<QWidget> back = control;
        QTimer::singleShot(0, back, [this, back] { returnFocus(back); });
    }
    return true;
}

void ControlBehaviour::returnFocus(QWidget* widget) {
    if (!widget || !canTakeFocus(widget)) return;
    QWidget* window = widget->window();
    const Parked* parked = parkedIn(window);
    if (!parked) return;
    const bool gone = !parked->control || leaving(parked->control);
    if (parked->control != widget && !(gone && takesPlaceOf(widget, parked->ancestors, parked->name))) return;
    QWidget* focused = window->focusWidget();
    const bool ring = parked->ring;
    // Nobody moves the focus of an inactive window by hand: where it left the stand-in
    // there, the toolkit or the page moved it on (the stand-in disabled meanwhile).
    const bool untouched = !focused || focused == parked->standIn || !window->isActiveWindow();
    parked_.remove(window);
    if (!untouched) return;
    widget->setFocus(ring ? Qt::OtherFocusReason : Qt::MouseFocusReason);
    // Behind a dialog the window takes the focus without telling: it is what the
    // window had when it went inactive from now on.
    if (!window->isActiveWindow() && leftBehind_.contains(window)) {
        leftBehind_.insert(window, LeftBehind{window, widget, ancestorsOf(widget), ring});
    }
}

bool ControlBehaviour::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget != QApplication::focusWidget() || qobject_cast<QMenu*>(widget)) break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* window = widget->window();
        // The control the window comes back to showed the ring when it left (it may have
        // got the focus back while the window was inactive, the ring elsewhere).
        bool backWithRing = false;
        // The window is back (a dialog closed).
        if (reason == Qt::ActiveWindowFocusReason && leftBehind_.contains(window)) comeBack(window, widget, &backWithRing);
        // The first control to get the focus after one lost it holds it for that one;
        // any later move in that window means the user went on. Other windows (a
        // dialog that opens meanwhile) change nothing.
        bool standingIn = false;
        bool lostRing = false;
        if (Parked* parked = parkedIn(window)) {
            lostRing = parked->ring;
            if (widget == parked->control) {
                parked_.remove(window);
            } else if (!parked->standIn || widget == parked->standIn) {
                parked->standIn = widget;
                standingIn = true;
            } else {
                parked_.remove(window);
            }
        }
        // A popup closing or the window coming back gives the focus back where it was:
        // the ring stays as it was. A window's first focus (a dialog's first control,
        // or the first control of a window that a closing dialog hands the focus to)
        // shows it only while the keyboard is in use: after a dialog opened and closed
        // with the mouse no ring appears.
        if (standingIn && reason == Qt::ActiveWindowFocusReason) {
            FocusRing::of(window)->follow(lostRing ? widget : nullptr);
            break;
        }
        if (backWithRing) {
            FocusRing::of(window)->follow(widget);
            break;
        }
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) {
            FocusRing* ring = FocusRing::existing(window);
            if (ring ? ring->target() == widget : keyboardInUse_) FocusRing::of(window)->follow(widget);
            break;
        }
        // A stand-in behind an open dialog is no place the user chose: the keys go to
        // the dialog, and a ring there (on Back, say) would only mislead.
        const bool ring = standingIn ? lostRing && !dialogOpenOver(window) : byKeyboard(reason, keyboardInUse_);
        FocusRing::of(window)->follow(ring ? widget : nullptr);
        // After the scroll area's own scrolling to the control.
        if (reason != Qt::MouseFocusReason) {
            QTimer::singleShot(0, widget, [widget] { scrollClearOfFloatingButtons(widget); });
        }
        break;
    }
    case QEvent::FocusOut: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) break;
        // A field that was left shows the start of a long value, not its end.
        auto* field = qobject_cast<QLineEdit*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (field && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) field->setCursorPosition(0);
        QWidget* window = widget->window();
        FocusRing* ring = FocusRing::existing(window);
        const bool showedRing = ring && ring->target() == widget;
        if (reason == Qt::ActiveWindowFocusReason) {
            if (widget->isVisible() && widget->isEnabled()) {
                leftBehind_.removeIf([](const auto& entry) { return !entry.value().window; });
                leftBehind_.insert(window, LeftBehind{window, widget, ancestorsOf(widget), showedRing});
            }
            break;
        }
        if (reason == Qt::PopupFocusReason) break;
        // The toolkit moves the focus off a control as it is disabled or hidden (it is
        // so already when the focus leaves).
        if (!widget->isEnabled() || !widget->isVisible()) {
            Parked* parked = parkedIn(window);
            if (parked && widget == parked->standIn) {
                // A row of controls disabled one after the other hands the focus along:
                // it still belongs to the first of them.
                parked->standIn = nullptr;
            } else {
                park(widget, window, ancestorsOf(widget), showedRing);
            }
        }
        break;
    }
    case QEvent::EnabledChange:
        returnFocus(qobject_cast<QWidget*>(watched));
        break;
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
    case QEvent::Hide:
        if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) dialogClosed(dialog);
        break;
    case QEvent::Wheel:
        if (QAbstractScrollArea* box = readOnlyTextBoxOf(watched)) {
            if (forwardWheel(box, static_cast<QWheelEvent*>(event))) return true;
        }
        break;
    case QEvent::Show:
        returnFocus(qobject_cast<QWidget*>(watched));
        if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow() && dialog->parentWidget()) {
            rememberOpener(dialog, dialog->parentWidget()->window());
        }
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
