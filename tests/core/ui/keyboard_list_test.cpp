/*
 * Tests KeyboardList through the key events it accepts, the callbacks each key triggers and the
 * keys it ignores, which then travel on to the parent widget. It also checks the focus border
 * after a click and after a key, and the scrolling of the chosen row into view through
 * EnsureVisibleWhen. ListUnderTest drives a parentless list with QApplication::sendEvent and
 * records each callback in Calls. ScrolledList puts 100 fixed-height rows in a scroll area and
 * reads the scroll bar once each scroll has finished. EnsureVisibleWhen::targetOffset is also
 * checked on its own against a table of offsets.
 */
#include "core/ui/ensure_visible_when.h"
#include "core/ui/keyboard_list.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace zorvik;

namespace {

// What the list asked of its owner during one key event.
struct Calls {
    // An unset optional means that callback was not called during the event; a set one holds the
    // index it was given.
    std::optional<int> select, activate, space, del;
    // Left and right carry no index, so they count calls instead; the table expects at most 1.
    int left = 0, right = 0;
    // The defaulted comparison compares every field, so EXPECT_EQ can check a whole Calls against
    // the expected one in one step.
    bool operator==(const Calls&) const = default;
};

// googletest finds this PrintTo by argument-dependent lookup and uses it in failure messages; an
// unset optional prints as "-".
void PrintTo(const Calls& c, std::ostream* os) {
    // Turns an optional index into its digits, or into "-" when the callback was not called.
    const auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("-"); };
    *os << "{select " << opt(c.select) << ", activate " << opt(c.activate) << ", space " << opt(c.space)
        << ", delete " << opt(c.del) << ", left " << c.left << ", right " << c.right << "}";
}

// Holds one KeyboardList and the Calls its callbacks write into; the lambdas capture this, so they
// write into this object's calls field.
struct ListUnderTest {
    KeyboardList list;
    Calls calls;

    explicit ListUnderTest(bool withCallbacks = true) {
        // The select callback is installed even without the others, so movement keys can still be
        // checked when withCallbacks is false.
        list.setOnSelect([this](int i) { calls.select = i; });
        // Leaving the remaining callbacks unset lets KeysWithoutCallbacksAreNotHandled show that
        // their keys then go unhandled.
        if (!withCallbacks) return;
        list.setOnActivate([this](int i) { calls.activate = i; });
        list.setOnSpace([this](int i) { calls.space = i; });
        list.setOnDelete([this](int i) { calls.del = i; });
        list.setOnLeft([this] { ++calls.left; });
        list.setOnRight([this] { ++calls.right; });
    }

    // Delivers one event as the window system would and answers whether it was handled.
    bool send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        // The key table reuses one list, so the record is cleared before each event to show only
        // what this event asked for.
        calls = {};
        // The repeat flag marks an auto-repeated press, as when a key is held down.
        QKeyEvent event(type, key, modifiers, QString(), repeat);
        // sendEvent delivers the event at once, before it returns, and does not depend on focus.
        // The list here has no parent, so an ignored key goes nowhere.
        QApplication::sendEvent(&list, &event);
        // An accepted event means the list handled the key. An ignored one is what lets Qt pass
        // the key on to a parent, as UnhandledKeysReachTheScreen shows.
        return event.isAccepted();
    }
};

}  // namespace

// Each row gives the item count, the selected index, the key, its modifiers and repeat flag,
// whether the event is accepted and which callbacks fire.
TEST(KeyboardList, KeyTable) {
    struct Case {
        const char* what;
        // A selected index of -1 means nothing is selected.
        int count, selected, key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool handled;
        Calls expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // The page step is 10: from 20 page down selects 30, and from no selection it selects 9. Near
    // the ends it stops at the first or last row, so 95 goes to 99 and 3 goes to 0. Down on the
    // last row is still accepted but calls nothing. Enter needs a selection inside the count, so
    // index 5 of 5 is ignored. Shift only stops Delete; Ctrl, Alt and Meta let the key pass
    // through.
    const Case cases[] = {
        {"down in an empty list", 0, -1, Qt::Key_Down, none, false, false, {}},
        {"end in an empty list", 0, -1, Qt::Key_End, none, false, false, {}},
        {"down without selection", 5, -1, Qt::Key_Down, none, false, true, {.select = 0}},
        {"up without selection", 5, -1, Qt::Key_Up, none, false, true, {.select = 4}},
        {"down", 5, 2, Qt::Key_Down, none, false, true, {.select = 3}},
        {"down at the end stays", 5, 4, Qt::Key_Down, none, false, true, {}},
        {"up at the top stays", 5, 0, Qt::Key_Up, none, false, true, {}},
        {"held down keeps moving", 5, 1, Qt::Key_Down, none, true, true, {.select = 2}},
        {"page down near the end", 100, 95, Qt::Key_PageDown, none, false, true, {.select = 99}},
        {"page down", 100, 20, Qt::Key_PageDown, none, false, true, {.select = 30}},
        {"page up near the top", 100, 3, Qt::Key_PageUp, none, false, true, {.select = 0}},
        {"page down without selection", 100, -1, Qt::Key_PageDown, none, false, true, {.select = 9}},
        {"home", 10, 6, Qt::Key_Home, none, false, true, {.select = 0}},
        {"end", 10, 6, Qt::Key_End, none, false, true, {.select = 9}},
        {"shift+down still moves", 5, 0, Qt::Key_Down, Qt::ShiftModifier, false, true, {.select = 1}},
        {"ctrl+down passes through", 5, 0, Qt::Key_Down, Qt::ControlModifier, false, false, {}},
        {"alt+up passes through", 5, 2, Qt::Key_Up, Qt::AltModifier, false, false, {}},
        {"meta+enter passes through", 5, 2, Qt::Key_Return, Qt::MetaModifier, false, false, {}},
        {"left", 5, 2, Qt::Key_Left, none, false, true, {.left = 1}},
        {"right held", 5, 2, Qt::Key_Right, none, true, true, {.right = 1}},
        {"left without selection", 5, -1, Qt::Key_Left, none, false, true, {.left = 1}},
        {"enter", 5, 2, Qt::Key_Return, none, false, true, {.activate = 2}},
        {"keypad enter", 5, 2, Qt::Key_Enter, Qt::KeypadModifier, false, true, {.activate = 2}},
        {"enter without selection", 5, -1, Qt::Key_Return, none, false, false, {}},
        {"enter with a stale selection", 5, 5, Qt::Key_Return, none, false, false, {}},
        {"space", 5, 3, Qt::Key_Space, none, false, true, {.space = 3}},
        {"space held repeats nothing", 5, 3, Qt::Key_Space, none, true, false, {}},
        {"delete", 5, 1, Qt::Key_Delete, none, false, true, {.del = 1}},
        {"shift+delete is no delete key", 5, 1, Qt::Key_Delete, Qt::ShiftModifier, false, false, {}},
        {"backspace", 5, 1, Qt::Key_Backspace, none, false, false, {}},
        {"a letter", 5, 1, Qt::Key_A, none, false, false, {}},
    };
    // One list serves every case; its count and selection are set again before each press.
    ListUnderTest t;
    for (const Case& c : cases) {
        t.list.setItemCount(c.count);
        t.list.setSelectedIndex(c.selected);
        EXPECT_EQ(t.send(QEvent::KeyPress, c.key, c.modifiers, c.repeat), c.handled) << c.what;
        EXPECT_EQ(t.calls, c.expected) << c.what;
    }
}

// With only a select callback, Return, Space, Delete, Left and Right are not accepted, while Down
// still moves the selection from 1 to 2.
TEST(KeyboardList, KeysWithoutCallbacksAreNotHandled) {
    ListUnderTest t(false);
    t.list.setItemCount(5);
    t.list.setSelectedIndex(1);
    for (int key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right}) {
        EXPECT_FALSE(t.send(QEvent::KeyPress, key)) << key;
    }
    EXPECT_TRUE(t.send(QEvent::KeyPress, Qt::Key_Down));
    EXPECT_EQ(t.calls.select, 2);
}

// Only key presses are handled: releases of a movement key and of Enter are both ignored and
// trigger no callback.
TEST(KeyboardList, KeyReleaseIsNotHandled) {
    ListUnderTest t;
    t.list.setItemCount(5);
    t.list.setSelectedIndex(1);
    EXPECT_FALSE(t.send(QEvent::KeyRelease, Qt::Key_Down));
    EXPECT_FALSE(t.send(QEvent::KeyRelease, Qt::Key_Return));
    EXPECT_EQ(t.calls, Calls{});
}

namespace {

// A screen around the list that records the keys that reach it.
class Screen : public QWidget {
public:
    // Key combinations that the list left unhandled and that reached this widget, in the order
    // they arrived.
    QList<QKeyCombination> received;

protected:
    // Reached only for keys the list did not accept, because Qt passes an ignored key event on to
    // the parent.
    void keyPressEvent(QKeyEvent* event) override {
        // QTest presses the modifier keys themselves first; they are not of interest.
        if (event->key() != Qt::Key_Control) received.append(event->keyCombination());
    }
};

}  // namespace

// Ctrl+Down and F5 pass through the list to the screen, while plain Down is handled by the list
// and never reaches the screen.
TEST(KeyboardList, UnhandledKeysReachTheScreen) {
    Screen screen;
    // The screen owns the list as its parent, and it is the parent that an ignored key event
    // travels to.
    auto* list = new KeyboardList(&screen);
    auto* layout = new QVBoxLayout(&screen);
    layout->addWidget(list);
    int selected = -1;
    list->setItemCount(3);
    list->setOnSelect([&](int i) { selected = i; });
    screen.show();
    // The list takes the focus so that the key events arrive at it as real keyboard input would.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_F5);
    // Down with no selection selects the first row, so the one handled key leaves index 0.
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(screen.received, (QList<QKeyCombination>{QKeyCombination(Qt::ControlModifier, Qt::Key_Down),
                                                       QKeyCombination(Qt::Key_F5)}));
}

// Clicking a row moves the focus to the list but keeps the border hidden. The first key then shows
// the border over the whole list, and moving the focus elsewhere hides it again.
TEST(KeyboardList, PressOnTheRowsFocusesTheListAndShowsTheBorder) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // A second focusable widget, so the test can start with the focus outside the list and later
    // move it away.
    auto* other = new QListWidget(&window);
    other->setObjectName(QStringLiteral("other"));
    layout->addWidget(other);
    auto* list = new KeyboardList(&window);
    // This name is how findChild locates the list below.
    list->setObjectName(QStringLiteral("changes"));
    auto* rows = new QListWidget;
    rows->addItems({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    // The rows are a separate QListWidget handed to the list as its child view; the item count set
    // next matches its two items.
    list->setChild(rows);
    list->setItemCount(2);
    int selected = -1;
    list->setOnSelect([&](int i) { selected = i; });
    layout->addWidget(list);
    window.resize(300, 400);
    window.show();
    // hasFocus and focusWidget only report focus inside the active window, so the window must be
    // active before the focus checks.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();

    auto* found = window.findChild<KeyboardList*>(QStringLiteral("changes"));
    ASSERT_EQ(found, list);
    // The border is a child widget of the list, found by this object name.
    auto* border = list->findChild<QWidget*>(QStringLiteral("KeyboardListFocusBorder"));
    ASSERT_NE(border, nullptr);
    EXPECT_FALSE(list->hasListFocus());
    EXPECT_FALSE(border->isVisible());

    // A click takes the focus to the list but shows no outline: the click chose a row.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    // The point (20, 5) lies in the first row of the view, so the click lands on a row.
    EXPECT_TRUE(list->hasFocus());
    EXPECT_TRUE(list->hasListFocus());
    EXPECT_FALSE(border->isVisible());

    // Keys now go to the list, not to the view inside it, and the outline shows.
    ASSERT_EQ(QApplication::focusWidget(), list);
    // End selects the last of the two rows, index 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(border->isVisible());
    // The border covers the whole rectangle of the list.
    EXPECT_EQ(border->geometry(), list->rect());

    // Moving the focus elsewhere clears the list focus and hides the border again.
    other->setFocus();
    EXPECT_FALSE(list->hasListFocus());
    EXPECT_FALSE(border->isVisible());
}

namespace {

// With 30-pixel rows and a 150-pixel viewport, five rows show at once. The 100 rows are 3000
// pixels tall, which gives a greatest scroll offset of 2850.
constexpr int kRowHeight = 30;
constexpr int kViewportHeight = 150;

// A keyboard list over 100 rows in a scroll area, the rows wrapped in
// EnsureVisibleWhen, re-marked on every selection as a screen would do.
struct ScrolledList {
    // The window owns every widget built below through the layout and the parent chain.
    QWidget window;
    KeyboardList* list;
    QScrollArea* area;
    QList<EnsureVisibleWhen*> rows;

    // A duration of 0 makes each scroll jump at once; a larger duration makes it run as an
    // animation.
    explicit ScrolledList(int durationMs) {
        auto* layout = new QVBoxLayout(&window);
        // No margins here or around the column, and no spacing, so row r covers exactly r*30 to
        // r*30+30 in the content and the expected offsets hold.
        layout->setContentsMargins(0, 0, 0, 0);
        list = new KeyboardList(&window);
        area = new QScrollArea;
        // Without a frame the viewport gets the full window height, which the check below relies
        // on.
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (int i = 0; i < 100; ++i) {
            auto* label = new QLabel(QStringLiteral("row %1").arg(i));
            label->setFixedHeight(kRowHeight);
            // Each label is wrapped so that marking its row scrolls it into view.
            auto* row = new EnsureVisibleWhen(label);
            row->setScrollDurationMs(durationMs);
            column->addWidget(row);
            rows.append(row);
        }
        area->setWidget(content);
        list->setChild(area);
        list->setItemCount(100);
        // The chosen index is fed back with setSelectedIndex, as the key table does before each
        // case, so the next key moves from the new row.
        list->setOnSelect([this](int i) {
            list->setSelectedIndex(i);
            // Exactly one row, the selected one, is marked at a time; the test expects the scroll
            // to follow that mark.
            for (int r = 0; r < rows.size(); ++r) rows[r]->setVisibleWhen(r == i);
        });
        layout->addWidget(list);
        window.resize(200, kViewportHeight);
        window.show();
        // Waits until the window is on screen so that the layout and viewport sizes are real when
        // checked.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(area->viewport()->height(), kViewportHeight);
    }

    // The vertical scroll position in pixels from the top of the content.
    int offset() const { return area->verticalScrollBar()->value(); }

    // Presses a key and lets the scroll run to its end.
    int press(int key) {
        QTest::keyClick(list, Qt::Key(key));
        // One pump lets the reaction to the key begin.
        test::pump(1);
        // Then pumps in further rounds while a QPropertyAnimation is found under the scroll bar,
        // up to 500 rounds, so an animated scroll can finish before the offset is read.
        for (int i = 0; i < 500 && area->verticalScrollBar()->findChild<QPropertyAnimation*>(); ++i) test::pump(5);
        return offset();
    }
};

}  // namespace

// Traced with 30-pixel rows and a 150-pixel viewport. Page down selects row 10, whose bottom at
// 330 goes to the bottom edge: 330 - 150 = 180. Down then gives 360 - 150 = 210. Up returns to row
// 10 at 300..330, which is still whole inside 210..360, so nothing moves. End reaches 2850. Page
// up selects row 89, whose top at 2670 goes to the top edge.
TEST(KeyboardList, SelectedRowScrollsIntoView) {
    ScrolledList s(0);
    // 3000 - 150 = 2850, the greatest scroll offset.
    const int maximum = 100 * kRowHeight - kViewportHeight;
    EXPECT_EQ(s.press(Qt::Key_Down), 0);  // row 0 is shown already
    EXPECT_EQ(s.press(Qt::Key_PageDown), 11 * kRowHeight - kViewportHeight);  // row 10 at the bottom
    EXPECT_EQ(s.press(Qt::Key_Down), 12 * kRowHeight - kViewportHeight);
    EXPECT_EQ(s.press(Qt::Key_Up), 12 * kRowHeight - kViewportHeight);  // row 10 still whole
    EXPECT_EQ(s.press(Qt::Key_End), maximum);
    EXPECT_EQ(s.press(Qt::Key_PageUp), 89 * kRowHeight);  // row 89 at the top
    EXPECT_EQ(s.press(Qt::Key_Home), 0);
}

// With the default duration the scroll animates, but it still ends on the same extremes as the
// instant scroll.
TEST(KeyboardList, ScrollAnimatesToTheTarget) {
    ScrolledList s(EnsureVisibleWhen::defaultScrollDurationMs);
    EXPECT_EQ(s.press(Qt::Key_End), 100 * kRowHeight - kViewportHeight);
    EXPECT_EQ(s.press(Qt::Key_Home), 0);
}

// Arguments are the row's top and bottom, the viewport height, the current offset and the allowed
// range. A row already fully inside keeps the current offset; 150..180 seen from 60 covers
// 60..210, so it stays at 60. A row below puts its bottom at the viewport's bottom: 330 - 150 =
// 180. This also holds for a row taller than the viewport: 400 - 150 = 250. A row above goes to
// its top. Results outside the range are clamped, so 2950 becomes 2850 and -40 becomes 0.
TEST(EnsureVisibleWhen, TargetOffsetTable) {
    struct Case {
        int top, bottom, viewport, current, minimum, maximum, expected;
    };
    const Case cases[] = {
        {0, 30, 150, 0, 0, 2850, 0},          // shown
        {300, 330, 150, 0, 0, 2850, 180},     // below: bottom edge to the bottom
        {30, 60, 150, 200, 0, 2850, 30},      // above: top edge to the top
        {100, 400, 150, 0, 0, 2850, 250},     // taller than the viewport, below
        {2900, 2930, 150, 0, 0, 2850, 2780},
        {2900, 3100, 150, 0, 0, 2850, 2850},  // limited to the extent
        {-40, -10, 150, 0, 0, 2850, 0},
        {150, 180, 150, 60, 0, 2850, 60},     // exactly inside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EnsureVisibleWhen::targetOffset(c.top, c.bottom, c.viewport, c.current, c.minimum, c.maximum),
                  c.expected)
            << c.top << ".." << c.bottom << " at " << c.current;
    }
}
