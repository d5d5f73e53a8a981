// Pane divider, adaptive toolbar, shortcuts and icons.
#include "core/theme/app_theme.h"
#include "core/ui/adaptive_actions.h"
#include "core/ui/app_shortcuts.h"
#include "core/ui/material_icons.h"
#include "core/ui/pane_divider.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace zorvik;

// Each row feeds clampPaneWidth a proposed width and the bounds, given maximum first. For example,
// 250 rises to the minimum 300 and 500 falls to the maximum 400. When the bounds cross, as in
// {100, 250, 300}, the result is the maximum 250 even though that is below the minimum.
TEST(PaneDivider, ClampTable) {
    struct Case {
        double width, maximum, minimum, expected;
    };
    const Case cases[] = {
        {500, 400, 300, 400}, {250, 400, 300, 300}, {350, 400, 300, 350},
        {500, 250, 300, 250},  // the maximum wins over the minimum
        {100, 250, 300, 250}, {300, 300, 300, 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clampPaneWidth(c.width, c.maximum, c.minimum), c.expected)
            << c.width << " in " << c.minimum << ".." << c.maximum;
    }
}

namespace {

// The local point is passed as both the local and the scene position, and the global point is
// derived from the target's current place on screen. sendEvent delivers the event synchronously,
// so the handler has run before this returns.
void sendMouse(QWidget* target, QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

}  // namespace

TEST(PaneDivider, DragReportsEachStepAndTheEnd) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* left = new QWidget;
    left->setFixedWidth(200);
    // The divider sits between a fixed-width left pane and a stretching right pane, with no
    // margins or spacing, so any change to the left width moves the divider by the same amount.
    auto* divider = new PaneDivider;
    layout->addWidget(left);
    layout->addWidget(divider);
    layout->addWidget(new QWidget, 1);
    QList<double> drags;
    int ends = 0;
    double paneWidth = 200;
    // The callback receives the pointer's step since the previous event, not the distance from the
    // press. The left width therefore follows as 200 + 30 + 20 - 15 = 235, staying inside
    // 120..400.
    divider->setOnDrag([&](double dx) {
        drags.append(dx);
        // The owner resizes the pane, which moves the divider under the pointer.
        paneWidth = clampPaneWidth(paneWidth + dx, 400, 120);
        left->setFixedWidth(int(paneWidth));
    });
    divider->setOnDragEnd([&] { ++ends; });
    window.resize(800, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* found = window.findChild<PaneDivider*>(QStringLiteral("PaneDivider"));
    ASSERT_EQ(found, divider);
    // The divider reports 9 pixels as its own width.
    EXPECT_EQ(divider->width(), 9);
    EXPECT_EQ(divider->cursor().shape(), Qt::SplitHCursor);

    // A press on the transparent edge of the 9 pixels counts too.
    const QPointF start(0.5, 100);
    sendMouse(divider, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    // Positions are taken on the screen: the divider has moved with the pane meanwhile.
    const QPointF origin = divider->mapToGlobal(start);
    const auto moveTo = [&](double globalX) {
        // The local coordinate is recomputed each time from the divider's current position.
        // Because the divider has shifted with the pane, equal global steps arrive as different
        // local x values; deltas of 30, 20 and -15 are only reported if the divider measures in
        // global terms.
        const QPointF local = divider->mapFromGlobal(QPointF(globalX, origin.y()));
        sendMouse(divider, QEvent::MouseMove, local, Qt::NoButton, Qt::LeftButton);
        QApplication::processEvents();
    };
    moveTo(origin.x() + 30);
    moveTo(origin.x() + 50);
    moveTo(origin.x() + 35);
    // Moves alone never fire the end callback; only the release does, once.
    EXPECT_EQ(ends, 0);
    sendMouse(divider, QEvent::MouseButtonRelease, divider->mapFromGlobal(QPointF(origin.x() + 35, origin.y())),
              Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(drags, (QList<double>{30, 20, -15}));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(left->width(), 235);

    // Moving without a press is no drag.
    sendMouse(divider, QEvent::MouseMove, QPointF(4, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(drags.size(), 3);
}

namespace {

// Builds five actions whose priorities are 1, 5, 3, 4 and 2, so the ranking from highest is
// indices 1, 3, 2, 4, 0. When a list is passed, each action records its own index on press.
QList<ToolbarAction> fiveActions(QList<int>* pressed = nullptr) {
    QList<ToolbarAction> actions;
    const int priorities[] = {1, 5, 3, 4, 2};
    const char* icons[] = {"refresh", "download", "upload", "merge", "delete"};
    for (int i = 0; i < 5; ++i) {
        ToolbarAction a;
        a.icon = QString::fromLatin1(icons[i]);
        a.label = QStringLiteral("Action %1").arg(i);
        a.priority = priorities[i];
        if (pressed) a.onPressed = [pressed, i] { pressed->append(i); };
        actions.append(a);
    }
    return actions;
}

// visibleIndices returns a set with no defined order, so it is sorted before comparing with the
// expected lists.
QList<int> sorted(const QSet<int>& set) {
    QList<int> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace

TEST(AdaptiveActions, VisibleIndicesTable) {
    const QList<ToolbarAction> five = fiveActions();
    QList<ToolbarAction> withMenuOnly = five;
    // The appended sixth action has priority 100, above all five, yet the rows below show index 5
    // is never among the visible indices.
    withMenuOnly.append({QStringLiteral("settings"), QStringLiteral("Settings"), {}, 100, true});
    QList<ToolbarAction> equalPriorities = five;
    for (auto& a : equalPriorities) a.priority = 7;

    struct Case {
        const char* what;
        const QList<ToolbarAction>* actions;
        double width;
        QList<int> expected;
    };
    // Slots are 48 pixels wide and the count is the width divided by 48, rounded down. If every
    // action fits, all become buttons. Otherwise one slot goes to the menu and the rest go to the
    // highest priorities. For example, 239 gives 4 slots, hence three buttons, indices 1, 3 and 2,
    // plus the menu.
    const Case cases[] = {
        {"five slots for five", &five, 240, {0, 1, 2, 3, 4}},
        {"four slots: three by priority and the menu", &five, 239, {1, 2, 3}},
        {"plenty of room", &five, 1000, {0, 1, 2, 3, 4}},
        {"menu-only still takes a slot", &withMenuOnly, 288, {0, 1, 2, 3, 4}},
        {"menu-only with exactly five slots", &withMenuOnly, 240, {1, 2, 3, 3 + 1}},
        {"two slots: one button and the menu", &five, 96, {1}},
        {"below 96 everything in the menu", &five, 95.9, {}},
        {"one slot", &five, 48, {}},
        {"no width", &five, 0, {}},
        {"negative width", &five, -10, {}},
        {"equal priorities keep list order", &equalPriorities, 144, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(AdaptiveActions::visibleIndices(*c.actions, c.width)), c.expected) << c.what;
    }
}

TEST(AdaptiveActions, NewActionsKeepTheKeyboardOnTheButtonInItsPlace) {
    QList<int> pressed;
    QWidget window;
    auto* toolbar = new AdaptiveActions(&window);
    toolbar->setActions(fiveActions(&pressed));
    toolbar->setAvailableWidth(240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* third = toolbar->findChild<QToolButton*>(QStringLiteral("toolbarAction3"));
    ASSERT_NE(third, nullptr);
    third->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window.focusWidget(), third);
    // The action opened a dialog, and the page's state changed the actions meanwhile.
    toolbar->setActions(fiveActions(&pressed));
    QWidget* now = window.focusWidget();
    ASSERT_NE(now, nullptr) << "the window kept a focused control";
    EXPECT_NE(now, third);
    EXPECT_EQ(now->objectName(), QStringLiteral("toolbarAction3"));
    EXPECT_TRUE(now->isVisibleTo(&window));
}

TEST(AdaptiveActions, ButtonsInListOrderAndTheRestInTheMenu) {
    QList<int> pressed;
    QList<ToolbarAction> actions = fiveActions(&pressed);
    // An action without a press handler is still listed, but its button or menu entry is disabled.
    actions[2].onPressed = {};  // shown disabled
    AdaptiveActions toolbar;
    toolbar.setOverflowTooltip(QStringLiteral("More"));
    toolbar.setActions(actions);
    toolbar.setAvailableWidth(240);
    toolbar.show();

    const auto buttons = [&] {
        QStringList names;
        for (auto* b : toolbar.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            if (b->isVisibleTo(&toolbar)) names.append(b->objectName());
        }
        return names;
    };
    QApplication::processEvents();
    // Flushes deferred deletions so that buttons scheduled for deleteLater no longer appear among
    // the toolbar's children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("toolbarAction0"), QStringLiteral("toolbarAction1"),
                                      QStringLiteral("toolbarAction2"), QStringLiteral("toolbarAction3"),
                                      QStringLiteral("toolbarAction4")}));
    // When every action has a button, no overflow button exists at all.
    EXPECT_EQ(toolbar.overflowButton(), nullptr);
    auto* first = toolbar.findChild<QToolButton*>(QStringLiteral("toolbarAction1"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->toolTip(), QStringLiteral("Action 1"));
    EXPECT_EQ(first->size(), QSize(48, 48));
    EXPECT_FALSE(toolbar.findChild<QToolButton*>(QStringLiteral("toolbarAction2"))->isEnabled());
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(pressed, QList<int>{1});
    // The size hint covers exactly the five 48-pixel buttons.
    EXPECT_EQ(toolbar.sizeHint().width(), 5 * 48);

    // A wider toolbar shows the same set: the buttons stay as they are.
    QPointer<QToolButton> kept = first;
    toolbar.setAvailableWidth(400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(kept.isNull());

    toolbar.setAvailableWidth(239);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // At 239 there are four slots: buttons for indices 1, 2 and 3, kept in list order rather than
    // priority order, followed by the overflow button.
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("toolbarAction1"), QStringLiteral("toolbarAction2"),
                                      QStringLiteral("toolbarAction3"), QStringLiteral("toolbarOverflow")}));
    QToolButton* overflow = toolbar.overflowButton();
    ASSERT_NE(overflow, nullptr);
    EXPECT_EQ(overflow->toolTip(), QStringLiteral("More"));
    QMenu* menu = overflow->menu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* a : menu->actions()) entries.append(a->text());
    // The menu holds the leftover actions, 0 and 4, in list order.
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Action 0"), QStringLiteral("Action 4")}));
    // Entry 1 is Action 4, so triggering it appends index 4 after the earlier click on index 1.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(pressed, (QList<int>{1, 4}));
    // Entries are 48 pixels high.
    EXPECT_EQ(menu->actionGeometry(menu->actions().at(0)).height(), 48);

    // 60 pixels give one slot, so only the overflow button remains and all five actions move to
    // the menu. The third entry stays disabled because its handler was cleared.
    toolbar.setAvailableWidth(60);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("toolbarOverflow")});
    entries.clear();
    QList<bool> enabled;
    for (QAction* a : toolbar.overflowButton()->menu()->actions()) {
        entries.append(a->text());
        enabled.append(a->isEnabled());
    }
    EXPECT_EQ(entries.size(), 5);
    EXPECT_EQ(enabled, (QList<bool>{true, true, false, true, true}));
}

TEST(AppShortcuts, Combinations) {
    EXPECT_EQ(AppShortcuts::primary(Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(AppShortcuts::reload(), (QList<QKeySequence>{QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}));
    EXPECT_EQ(AppShortcuts::deleteKeys(), QList<QKeySequence>{QKeySequence(Qt::Key_Delete)});

    const auto press = [](int key, Qt::KeyboardModifiers m) { return QKeyEvent(QEvent::KeyPress, key, m); };
    EXPECT_TRUE(AppShortcuts::matches(press(Qt::Key_R, Qt::ControlModifier), AppShortcuts::reload()));
    EXPECT_TRUE(AppShortcuts::matches(press(Qt::Key_F5, Qt::NoModifier), AppShortcuts::reload()));
    // A match requires the listed modifiers exactly: a bare R and Shift+F5 both fail against
    // Ctrl+R and F5.
    EXPECT_FALSE(AppShortcuts::matches(press(Qt::Key_R, Qt::NoModifier), AppShortcuts::reload()));
    EXPECT_FALSE(AppShortcuts::matches(press(Qt::Key_F5, Qt::ShiftModifier), AppShortcuts::reload()));
    // The keypad modifier is not treated as a difference, so Delete from the keypad still matches.
    EXPECT_TRUE(AppShortcuts::matches(press(Qt::Key_Delete, Qt::KeypadModifier), AppShortcuts::deleteKeys()));
}

TEST(MaterialIcons, NamesGlyphsAndRendering) {
    EXPECT_EQ(MaterialIcons::codepoint(QStringLiteral("close")), char32_t(0xe5cd));
    EXPECT_EQ(MaterialIcons::codepoint(QStringLiteral("more_vert")), char32_t(0xe5d4));
    EXPECT_EQ(MaterialIcons::codepoint(QStringLiteral("update")), char32_t(0xe923));
    // An unknown name yields no codepoint, an empty glyph string and a null icon.
    EXPECT_EQ(MaterialIcons::codepoint(QStringLiteral("no_such_icon")), std::nullopt);
    EXPECT_TRUE(MaterialIcons::glyph(QStringLiteral("no_such_icon")).isEmpty());
    EXPECT_TRUE(MaterialIcons::icon(QStringLiteral("no_such_icon")).isNull());

    const QFont font = MaterialIcons::font(24);
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(0xe5cd));

    // Counts pixels whose alpha is above 128, so faint antialiased edges are not counted.
    const auto inkOf = [](const QIcon& icon, QIcon::Mode mode) {
        const QImage image = icon.pixmap(QSize(24, 24), mode).toImage();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ink += qAlpha(image.pixel(x, y)) > 128;
        return ink;
    };
    const QIcon close = MaterialIcons::icon(QStringLiteral("close"), Qt::red);
    EXPECT_GT(inkOf(close, QIcon::Normal), 20);
    const QImage image = close.pixmap(QSize(24, 24)).toImage();
    // The alpha channel is masked off so that only the RGB of the centre pixel is compared with
    // red.
    EXPECT_EQ(QColor(image.pixel(12, 12)).rgb() & 0xffffff, QColor(Qt::red).rgb() & 0xffffff);
    // The disabled form is faded, not gone.
    EXPECT_EQ(inkOf(close, QIcon::Disabled), 0);
    EXPECT_GT(close.pixmap(QSize(24, 24), QIcon::Disabled).toImage().pixelColor(12, 12).alpha(), 0);
}

// A themed icon is drawn in its role's colour of the theme in force, also after a
// switch: nothing keeps the colour of the theme it was made under.
TEST(MaterialIcons, RolesFollowTheThemeInForce) {
    // Both the label and the icon are created while the light theme is in force. The loop then
    // switches to dark and back, so any colour fixed at creation would fail on the dark pass.
    AppTheme::apply(*qApp, AppTheme::cached(false));
    MaterialIconLabel label(QStringLiteral("chevron_right"), 24);
    label.setRole(IconRole::onSurfaceVariant);
    label.resize(24, 24);
    const QIcon icon = MaterialIcons::icon(QStringLiteral("delete_outline"), IconRole::error);
    // Despite its name, this returns the most opaque pixel, taking the first one found when alphas
    // tie.
    auto darkestOf = [](const QImage& image) {
        QColor best;
        int bestAlpha = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > bestAlpha) {
                    bestAlpha = image.pixelColor(x, y).alpha();
                    best = image.pixelColor(x, y);
                }
        return best;
    };
    for (bool isDark : {false, true, false}) {
        AppTheme::apply(*qApp, AppTheme::cached(isDark));
        const ColorScheme& s = AppTheme::cached(isDark).scheme;
        EXPECT_EQ(label.color(), s.onSurfaceVariant) << isDark;
        QImage painted(24, 24, QImage::Format_ARGB32);
        painted.fill(Qt::transparent);
        label.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor inked = darkestOf(painted);
        // Rendered ink may differ from the scheme colour by up to 12 in total across the red and
        // blue channels.
        EXPECT_LE(std::abs(inked.red() - s.onSurfaceVariant.red()) + std::abs(inked.blue() - s.onSurfaceVariant.blue()), 12)
            << isDark << " " << inked.name().toStdString();
        // The same icon object is reused on every pass, so its pixmap must be drawn in the error
        // colour of whichever theme is currently applied.
        const QColor iconInk = darkestOf(icon.pixmap(24, 24).toImage());
        EXPECT_LE(std::abs(iconInk.red() - s.error.red()) + std::abs(iconInk.green() - s.error.green()), 12)
            << isDark << " " << iconInk.name().toStdString();
    }
}
