#pragma once

// A window with its own provider container and language, set up the way the root
// component does it, and helpers to find the dialogs it opens.

#include "core/state/provider_container.h"
#include "core/ui/painted_button_key.h"
#include "core/ui/navigator.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>
#include <stdexcept>
#include <memory>
#include <vector>

namespace zorvik::test {

struct UiWindow {
    ProviderContainer container;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Navigator* navigator;

    explicit UiWindow(std::vector<Override> overrides, const char* language = "en")
        : container(std::move(overrides)) {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(QString::fromLatin1(language)));
        navigator = new Navigator(window.get());
        navigator->setRoot(new QWidget);
        window->resize(900, 700);
        navigator->resize(900, 700);
        window->show();
    }
};

// The buttons of `dialog` that look like a main action: shown, neither flat nor of the
// text variant. The keyboard's stand-ins for buttons a list paints in its rows paint
// nothing themselves: they are no button one sees.
inline QList<QPushButton*> mainButtons(QWidget* dialog) {
    QList<QPushButton*> found;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (qobject_cast<PaintedButtonKey*>(button)) continue;
        if (button->isVisible() && !button->isFlat() && button->property("variant").toString() != QStringLiteral("text")) {
            found << button;
        }
    }
    return found;
}

// The visible dialog with that object name, or null.
inline QDialog* visibleDialog(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->objectName() == objectName && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Waits for the dialog to open; null when it never does.
inline QDialog* waitForDialog(const QString& objectName) {
    QDialog* found = nullptr;
    waitUntil([&] { return (found = visibleDialog(objectName)) != nullptr; }, 10000);
    return found;
}

// A mouse click lands on whatever the window shows at that point. A control that
// was just shown still has the geometry of its hidden days until its layout has run:
// this waits until the control is what lies under its own centre (false if never).
inline bool waitLaidOut(QWidget* target) {
    const auto underItsCentre = [target] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* top = target->window();
        const QPoint centre = target->mapTo(top, target->rect().center());
        QWidget* hit = top->childAt(centre);
        while (hit && hit != target && hit->focusProxy() != target) hit = hit->parentWidget();
        return target->isVisible() && !target->rect().isEmpty() && hit == target;
    };
    return waitUntil(underItsCentre, 10000);
}

inline void clickLaidOut(QWidget* target) {
    waitLaidOut(target);
    QTest::mouseClick(target, Qt::LeftButton);
}

// A double-click as the window system delivers it: the second press follows the
// first by 100 ms on the events' clock, after `between` has let what the first click
// started finish. Each press goes to the window under the point at its moment.
inline void doubleClickAt(QWidget* firstWindow, const QPoint& global, const std::function<void()>& between) {
    const auto send = [&](QWidget* window, QEvent::Type type) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        qt_handleMouseEvent(window->windowHandle(), window->mapFromGlobal(global), global, held, Qt::LeftButton, type,
                            Qt::NoModifier, QTest::lastMouseTimestamp);
        QCoreApplication::processEvents();
    };
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    send(firstWindow, QEvent::MouseButtonPress);
    send(firstWindow, QEvent::MouseButtonRelease);
    between();
    QWidget* secondWindow = QApplication::topLevelAt(global);
    if (!secondWindow) throw std::runtime_error("no window under the second press");
    QTest::lastMouseTimestamp += 100;
    send(secondWindow, QEvent::MouseButtonPress);
    send(secondWindow, QEvent::MouseButtonRelease);
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}

inline void click(QWidget* parent, const QString& objectName) {
    auto* button = parent->findChild<QPushButton*>(objectName);
    if (!button) throw std::runtime_error(("no button " + objectName).toStdString());
    clickLaidOut(button);
}

inline QString labelText(QWidget* parent, const QString& objectName) {
    auto* label = parent->findChild<QLabel*>(objectName);
    return label ? label->text() : QString();
}

}  // namespace zorvik::test
