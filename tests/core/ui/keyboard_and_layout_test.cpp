// Shared mechanics of every screen: the focus ring, Enter and Escape, dialogs that
// fit their content, the wrapping row of buttons, the wheel over read-only text and
// menus inside their window. Real widgets on the offscreen platform, themed as the
// application themes them.
#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_bar.h"
#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "core/ui/flow_layout.h"
#include "core/ui/focus_place.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "support/async_helpers.h"
#include "support/focus_walk.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

// Every test of this fixture runs once per theme: the parameter is false for light and true for
// dark, as the instantiation at the end names them.
class Themed : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { AppTheme::apply(*qApp, AppTheme::cached(GetParam())); }
    // Restores the light theme after each test, so the next test starts from the same state
    // whatever the parameter was.
    void TearDown() override { AppTheme::apply(*qApp, AppTheme::cached(false)); }
    // The theme's primary colour is the colour showsFocus expects the focus ring to use.
    QColor primary() const { return AppTheme::cached(GetParam()).scheme.primary; }

    // Focus and the focus ring only behave as in use once the window is active, so tests wait for
    // activation and not just for showing.
    static void showActive(QWidget* window) {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
};

// The object name is the button's text, so findChild and failure messages can name it; the variant
// property is set only when one is given, so nullptr leaves a plain button.
QPushButton* button(const QString& text, const char* variant, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(text);
    if (variant) b->setProperty("variant", QString::fromLatin1(variant));
    return b;
}

// ---- focus ring ---------------------------------------------------------------------

TEST_P(Themed, TabReachesEveryControlAndEachShowsItsRing) {
    // Every kind of control the screens use, one per line. tabWalk must visit them in the order
    // they were added, each exactly once, and each must draw a ring in the primary colour.
    QWidget window;
    window.resize(520, 420);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(12, 12, 12, 12);
    // The list doubles as the expected Tab order, because each control is added to the column in
    // the same order.
    QList<QWidget*> controls;
    controls << new QLineEdit(&window);
    controls << button("filled", nullptr, &window) << button("tonal", "tonal", &window) << button("text", "text", &window)
             << button("outlined", "outlined", &window) << button("danger", "danger", &window);
    // A chip is an ordinary button with the chip property set.
    auto* chip = button("chip", nullptr, &window);
    chip->setProperty("chip", true);
    controls << chip;
    auto* icon = new QToolButton(&window);
    icon->setText("i");
    controls << icon;
    // A tool button with the filled variant, checked alongside the plain one.
    auto* filledIcon = new QToolButton(&window);
    filledIcon->setProperty("variant", QStringLiteral("filled"));
    controls << filledIcon;
    controls << new QCheckBox("check", &window) << new QRadioButton("radio", &window);
    // A multi-line box lets Tab move on instead of typing a tab.
    controls << new QPlainTextEdit(&window);
    for (QWidget* w : controls) column->addWidget(w);
    showActive(&window);
    // The Tab reason matters: the ring appears for keyboard focus, not mouse focus.
    controls.first()->setFocus(Qt::TabFocusReason);

    // tabWalk records the focus widget at each Tab, starting from the current focus.
    const QList<QWidget*> walked = tabWalk();
    EXPECT_EQ(walked, controls) << "in layout order, each once";
    // Each control is focused by Tab in turn; `why` carries the reason a ring check failed.
    for (QWidget* control : controls) {
        control->setFocus(Qt::TabFocusReason);
        QString why;
        EXPECT_TRUE(showsFocus(control, primary(), &why))
            << control->metaObject()->className() << " " << control->objectName().toStdString() << ": " << why.toStdString();
    }
}

// The ring radius follows the control's shape. A 40 by 40 tool button gets 20, half its side. A
// chip gets half its height, capped at 16. A plain button gets 8.
TEST_P(Themed, RingFollowsTheShapeAndGoesAwayOnAClick) {
    QWidget window;
    window.resize(300, 200);
    auto* column = new QVBoxLayout(&window);
    auto* round = new QToolButton(&window);
    round->setFixedSize(40, 40);
    auto* chip = button("chip", nullptr, &window);
    chip->setProperty("chip", true);
    auto* plain = button("plain", nullptr, &window);
    column->addWidget(round);
    column->addWidget(chip);
    column->addWidget(plain);
    showActive(&window);

    struct Case {
        QWidget* control;
        qreal radius;
    };
    // The chip's expected radius is computed from its actual height, which the layout decides.
    const Case cases[] = {{round, 20}, {chip, std::min<qreal>(16, chip->height() / 2.0)}, {plain, 8}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(FocusRing::radiusFor(c.control), c.radius) << c.control->objectName().toStdString();
    }

    // Keyboard focus creates or reveals the window's single ring, found through
    // FocusRing::existing.
    plain->setFocus(Qt::TabFocusReason);
    FocusRing* ring = FocusRing::existing(&window);
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    // A click moves the focus by mouse: no ring.
    QTest::mouseClick(chip, Qt::LeftButton);
    // Focus moved by a mouse click: the ring hides even though a control is focused.
    EXPECT_EQ(QApplication::focusWidget(), chip);
    EXPECT_FALSE(ring->isVisible());
    // Tab from the chip reaches the plain button next in the layout, and the ring comes back.
    QTest::keyClick(chip, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), plain);
    EXPECT_TRUE(ring->isVisible());
    // The ring goes with its control.
    const QRectF before = ring->ringRect();
    // Moving the target by (7, 3) shifts ringRect by the same amount, so the ring tracks its
    // target's geometry.
    plain->move(plain->pos() + QPoint(7, 3));
    EXPECT_EQ(ring->ringRect(), before.translated(7, 3));
    // Hidden with the focus: the focus moves on, and the ring with it.
    plain->hide();
    // Hiding the focused widget makes the toolkit move focus on, and the ring must follow the new
    // focus widget.
    EXPECT_NE(ring->target(), plain);
    EXPECT_EQ(ring->target(), QApplication::focusWidget());
    // Taken away: no ring left behind.
    delete QApplication::focusWidget();
    // After the focused widget is deleted, the ring is either hidden or on whatever holds focus
    // now, never on the deleted widget.
    EXPECT_TRUE(!ring->isVisible() || ring->target() == QApplication::focusWidget());
}

TEST_P(Themed, AfterADialogOpenedByMouseNoRingIsLeftBehind) {
    // The toolkit hands the focus back to the window (or to its first control) as the
    // window becomes active again: that is no keyboard focus.
    struct Case {
        const char* name;
        bool byKeyboard;
        bool ringOnBack;
    };
    // Only the keyboard case expects a ring on "back" once the window is active again.
    const Case cases[] = {{"opened and closed by mouse", false, false}, {"opened by keyboard", true, true}};
    for (const Case& c : cases) {
        QWidget window;
        window.resize(300, 200);
        auto* column = new QVBoxLayout(&window);
        // "back" opens the dialog; "add" gives the window a second control the returning focus
        // could land on.
        auto* back = new QToolButton(&window);  // takes no focus from a click
        back->setObjectName("back");
        auto* add = new QToolButton(&window);
        add->setObjectName("add");
        column->addWidget(back);
        column->addWidget(add);
        showActive(&window);
        // QPointer becomes null when the dialog, deleted on close, goes away; waitUntil below
        // watches for that.
        QPointer<QDialog> dialog;
        // The click handler builds a new window-modal dialog each time, with a Close button that
        // rejects it.
        QObject::connect(back, &QToolButton::clicked, &window, [&] {
            dialog = new QDialog(&window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            auto* close = new QPushButton("Close", dialog);
            QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
            (new QVBoxLayout(dialog))->addWidget(close);
            dialog->open();
        });
        // Keyboard path: focus by Tab reason and press Return. Mouse path: a plain click.
        if (c.byKeyboard) {
            back->setFocus(Qt::TabFocusReason);
            QTest::keyClick(back, Qt::Key_Return);
        } else {
            QTest::mouseClick(back, Qt::LeftButton);
        }
        ASSERT_TRUE(dialog) << c.name;
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog)) << c.name;
        // The keyboard case closes the dialog with Escape; the mouse case clicks its Close button.
        if (c.byKeyboard) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return !dialog; })) << c.name;
        // The window manager activates the window again.
        showActive(&window);
        // Ring state is read after reactivation, because that is when the toolkit hands focus
        // back.
        FocusRing* ring = FocusRing::existing(&window);
        const bool ringShown = ring && ring->isVisible() && ring->target();
        EXPECT_EQ(ringShown, c.ringOnBack) << c.name;
        // After keyboard use, the ring returns to the button that opened the dialog.
        if (c.ringOnBack) EXPECT_EQ(ring->target(), back) << c.name;
    }
}

// The tool button takes no focus from a click, so focus stays on "field", yet the click still
// counts as mouse use and hides the ring until the next key.
TEST_P(Themed, AClickOnAControlThatTakesNoFocusStillHidesTheRing) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = button("field", nullptr, &window);
    auto* tool = new QToolButton(&window);
    column->addWidget(field);
    column->addWidget(tool);
    showActive(&window);
    field->setFocus(Qt::TabFocusReason);
    FocusRing* ring = FocusRing::existing(&window);
    ASSERT_TRUE(ring && ring->isVisible());
    QTest::mouseClick(tool, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), field) << "the tool button took no focus";
    EXPECT_FALSE(ring->isVisible());
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(ring->isVisible()) << "the keyboard brings it back";
}

TEST_P(Themed, ARowAsWideAsItsListGetsTheRingInside) {
    // Rows that fill a scrolling list: the list's edges would cut a ring outside them
    // (the first row's down to its bottom edge).
    QWidget window;
    window.resize(320, 240);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // No frame and zero margins make the rows touch the viewport's edges exactly, so a ring drawn
    // outside them would be clipped.
    auto* area = new QScrollArea(&window);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QList<QFrame*> made;
    for (int i = 0; i < 3; ++i) {
        auto* row = new QFrame(content);
        row->setObjectName(QStringLiteral("row%1").arg(i));
        // Plain frames take no focus by default; StrongFocus makes them reachable by Tab and
        // click.
        row->setFocusPolicy(Qt::StrongFocus);
        row->setFixedHeight(48);
        rows->addWidget(row);
        made << row;
    }
    // A narrow button centred in the list has room around it, used below as the contrast case.
    auto* small = button("small", nullptr, content);
    rows->addWidget(small, 0, Qt::AlignHCenter);
    rows->addStretch(1);
    area->setWidget(content);
    column->addWidget(area);
    showActive(&window);
    for (QFrame* row : made) {
        row->setFocus(Qt::TabFocusReason);
        FocusRing* ring = FocusRing::existing(&window);
        ASSERT_TRUE(ring && ring->isVisible()) << row->objectName().toStdString();
        EXPECT_TRUE(ring->isInside()) << row->objectName().toStdString();
        // The ring rectangle is in window coordinates, so the row is mapped to the window before
        // the containment check.
        const QRect inWindow(row->mapTo(&window, QPoint(0, 0)), row->size());
        EXPECT_TRUE(QRectF(inWindow).contains(ring->ringRect())) << row->objectName().toStdString();
        QString why;
        EXPECT_TRUE(showsFocus(row, primary(), &why)) << row->objectName().toStdString() << ": " << why.toStdString();
    }
    // A control with room around it keeps the ring outside.
    small->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(FocusRing::existing(&window)->isInside());
    QString why;
    EXPECT_TRUE(showsFocus(small, primary(), &why)) << why.toStdString();
}

// ---- Enter and Escape ---------------------------------------------------------------

TEST_P(Themed, EnterPressesTheFocusedButton) {
    // Return or Enter presses whichever button has focus. The disabled button is part of the
    // layout but is not among the cases.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* filled = button("filled", nullptr, &window);
    auto* text = button("text", "text", &window);
    auto* icon = new QToolButton(&window);
    auto* disabled = button("disabled", nullptr, &window);
    auto* check = new QCheckBox("check", &window);
    for (QWidget* w : QList<QWidget*>{filled, text, icon, disabled, check}) column->addWidget(w);
    showActive(&window);
    disabled->setEnabled(false);

    struct Case {
        QAbstractButton* control;
        Qt::Key key;
        int clicks;
    };
    // Key_Enter is sent with the keypad modifier, as the numeric keypad's Enter key arrives; a
    // check box gets no click from Return.
    const Case cases[] = {
        {filled, Qt::Key_Return, 1}, {text, Qt::Key_Enter, 1}, {icon, Qt::Key_Return, 1},
        {check, Qt::Key_Return, 0},  // a check box toggles with Space
    };
    for (const Case& c : cases) {
        int clicks = 0;
        // The lambda captures `clicks`, a local of this iteration, so the connection is removed
        // before that local goes away.
        auto connection = QObject::connect(c.control, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        c.control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.control, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(clicks, c.clicks) << c.control->objectName().toStdString();
        QObject::disconnect(connection);
    }
}

TEST_P(Themed, AButtonDisabledWhileItWorksGetsTheFocusBack) {
    // A Save button is disabled while it saves; the toolkit hands its focus to the next
    // control meanwhile, where a second Enter would press that one.
    enum class Meanwhile { nothing, userMovesOn, focusGoesNowhere, theNextIsDisabledToo };
    // Each case says how focus came to "save", what happens while it is disabled, and whether
    // focus and the ring must end up back on it.
    struct Case {
        const char* name;
        Qt::FocusReason reason;
        Meanwhile meanwhile;
        bool backOnTheButton;
        bool ring;
    };
    const Case cases[] = {
        {"by keyboard", Qt::TabFocusReason, Meanwhile::nothing, true, true},
        {"by mouse: no ring", Qt::MouseFocusReason, Meanwhile::nothing, true, false},
        {"nothing took the focus", Qt::TabFocusReason, Meanwhile::focusGoesNowhere, true, true},
        {"the user went on", Qt::TabFocusReason, Meanwhile::userMovesOn, false, false},
        {"a row disabled one after the other", Qt::TabFocusReason, Meanwhile::theNextIsDisabledToo, true, true},
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* save = button("save", nullptr, &window);
        auto* next = button("next", "text", &window);
        auto* field = new QLineEdit(&window);
        column->addWidget(save);
        column->addWidget(next);
        column->addWidget(field);
        showActive(&window);
        // The mouse case also clicks, so the press itself comes from the mouse, as in real use.
        save->setFocus(c.reason);
        if (c.reason == Qt::MouseFocusReason) QTest::mouseClick(save, Qt::LeftButton);
        // Disabling the focus widget makes the toolkit hand focus to another control, as the next
        // check requires.
        save->setEnabled(false);
        EXPECT_NE(QApplication::focusWidget(), save) << c.name;
        if (c.meanwhile == Meanwhile::userMovesOn) field->setFocus(Qt::TabFocusReason);
        if (c.meanwhile == Meanwhile::focusGoesNowhere) QApplication::focusWidget()->clearFocus();
        if (c.meanwhile == Meanwhile::theNextIsDisabledToo) next->setEnabled(false);
        // "next" is re-enabled in every case; for cases that never disabled it, this changes
        // nothing.
        save->setEnabled(true);
        next->setEnabled(true);
        // Focus returns to "save" unless the user moved on in the meantime.
        EXPECT_EQ(QApplication::focusWidget() == save, c.backOnTheButton) << c.name;
        FocusRing* ring = FocusRing::existing(&window);
        // The ring is on "save" only when focus came back and was first given by keyboard.
        EXPECT_EQ(ring && ring->target() == save, c.ring) << c.name;
        // Pressing Return on the restored focus must press "save" once, proving it is usable
        // again.
        if (c.backOnTheButton) {
            int clicks = 0;
            QObject::connect(save, &QPushButton::clicked, [&clicks] { ++clicks; });
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(clicks, 1) << c.name << ": Enter presses the button again";
        }
    }
}

TEST_P(Themed, AControlThatGoesHandsItsFocusOnAndGetsItBack) {
    // A control that is hidden or disabled under the focus (a clear button that hides
    // itself, a button disabled behind a dialog) hands the focus to the next one: the
    // ring shows there only when the user came by keyboard, and the focus returns
    // when the control can take it again, also when that happened behind a dialog.
    enum class Loss { hidden, disabled, disabledBehindADialog };
    struct Case {
        const char* name;
        Loss loss;
        bool byKeyboard;
    };
    // Every case ends with focus on "next"; only the ring depends on whether the user came by
    // keyboard.
    const Case cases[] = {
        {"hidden after a click", Loss::hidden, false},
        {"hidden after a key", Loss::hidden, true},
        {"disabled behind a dialog, by mouse", Loss::disabledBehindADialog, false},
        {"disabled behind a dialog, by keyboard", Loss::disabledBehindADialog, true},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(300, 200);
        auto* column = new QVBoxLayout(&window);
        auto* clear = button("clear", nullptr, &window);
        auto* next = button("next", "outlined", &window);
        column->addWidget(clear);
        column->addWidget(next);
        showActive(&window);
        QPointer<QDialog> dialog;
        // Pressing "clear" either hides it at once or opens a window-modal dialog, depending on
        // the case.
        QObject::connect(clear, &QPushButton::clicked, &window, [&] {
            if (c.loss == Loss::hidden) {
                clear->hide();
                return;
            }
            dialog = new QDialog(&window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            auto* close = new QPushButton("Close", dialog);
            QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
            (new QVBoxLayout(dialog))->addWidget(close);
            dialog->open();
        });
        if (c.byKeyboard) {
            // Come to it by Tab.
            next->setFocus(Qt::TabFocusReason);
            // Reaching "clear" with Backtab from "next" makes its focus a keyboard focus; Space
            // then presses it.
            QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
            ASSERT_EQ(QApplication::focusWidget(), clear) << c.name;
            QTest::keyClick(clear, Qt::Key_Space);
        } else {
            QTest::mouseClick(clear, Qt::LeftButton);
        }
        // The dialog must be open and active before "clear" is disabled behind it; Escape then
        // closes it, and the window is reactivated once the dialog is gone.
        if (c.loss == Loss::disabledBehindADialog) {
            ASSERT_TRUE(dialog) << c.name;
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog)) << c.name;
            clear->setEnabled(false);  // the page works behind its question
            QTest::keyClick(dialog, Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return !dialog; })) << c.name;
            showActive(&window);
        }
        // In every case, focus has moved on to "next".
        EXPECT_EQ(QApplication::focusWidget(), next) << c.name;
        FocusRing* ring = FocusRing::existing(&window);
        // The ring is shown on "next" only after keyboard use.
        const bool ringShown = ring && ring->isVisible() && ring->target() == next;
        EXPECT_EQ(ringShown, c.byKeyboard) << c.name << ": a ring where the user did not go";
        // Back as it can take the focus again, unless the user went on.
        if (c.loss == Loss::hidden) clear->show();
        else clear->setEnabled(true);
        // Polled, because focus may return to "clear" only after queued events have been
        // processed.
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == clear; })) << c.name;
    }
}

TEST_P(Themed, AStandInDisabledBehindADialogKeepsTheFocusForTheFirstControl) {
    // A button disabled as it opens its question hands the focus to the next control;
    // the page, still working, disables that one too while the question is open, and
    // the toolkit moves the focus of the inactive window on without a focus event.
    // Once the button can take it again, the focus is back on it, whether the two come
    // back before or after the window is active again.
    struct Case {
        const char* name;
        bool buttonBackBehindTheDialog;
        bool nextBackBehindTheDialog;
    };
    const Case cases[] = {
        {"both back after the window", false, false},
        {"both back behind the dialog", true, true},
        {"the next back behind the dialog, the button after the window", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(300, 200);
        auto* column = new QVBoxLayout(&window);
        auto* discard = button("discard", nullptr, &window);
        auto* next = button("next", "outlined", &window);
        auto* last = button("last", "text", &window);
        column->addWidget(discard);
        column->addWidget(next);
        column->addWidget(last);
        showActive(&window);
        // Besides activation, the test waits until the toolkit reports this window as the active
        // one, so focus moves happen in the active window.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
        // Disabling the focused "discard" moves focus to "next", which the assertion then
        // requires.
        discard->setFocus(Qt::TabFocusReason);
        discard->setEnabled(false);
        ASSERT_EQ(QApplication::focusWidget(), next);
        // A stack dialog declared after the window is destroyed before the window at the end of
        // each iteration.
        QDialog dialog(&window);
        auto* close = new QPushButton("Close", &dialog);
        (new QVBoxLayout(&dialog))->addWidget(close);
        dialog.open();
        dialog.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &dialog; }));
        // While the dialog is active, the window's own focus widget moves from "next" to "last";
        // it is read through window.focusWidget() because the application's focus is in the
        // dialog.
        next->setEnabled(false);
        ASSERT_EQ(window.focusWidget(), last);
        // The dialog is hidden rather than rejected, so nothing closes it through the dialog's
        // result.
        dialog.hide();
        // The cases choose which controls come back before the window is active again; the rest
        // come back after, where setEnabled(true) on a control already enabled changes nothing.
        if (c.nextBackBehindTheDialog) next->setEnabled(true);
        if (c.buttonBackBehindTheDialog) discard->setEnabled(true);
        showActive(&window);
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
        next->setEnabled(true);
        discard->setEnabled(true);
        // In all three orders, focus must end on "discard", with the ring on it.
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == discard; }))
            << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        FocusRing* ring = FocusRing::existing(&window);
        EXPECT_TRUE(ring && ring->target() == discard);
    }
}

TEST_P(Themed, APagePushedByAClickShowsNoRingOnItsBack) {
    for (bool byKeyboard : {false, true}) {
        QWidget window;
        window.resize(400, 300);
        // The window has no layout, so the navigator is sized by hand to fill it.
        auto* navigator = new Navigator(&window);
        navigator->resize(400, 300);
        auto* root = new QWidget;
        auto* before = button("before", nullptr, root);
        auto* open = button("open", nullptr, root);
        auto* rootColumn = new QVBoxLayout(root);
        rootColumn->addWidget(before);
        rootColumn->addWidget(open);
        navigator->setRoot(root);
        showActive(&window);
        AppBar* bar = nullptr;
        // `bar` is assigned inside the handler, so the test can reach the pushed page's back
        // button after the press.
        QObject::connect(open, &QPushButton::clicked, navigator, [&] {
            auto* page = new QWidget;
            bar = new AppBar(u"Page"_s, page);
            auto* column = new QVBoxLayout(page);
            column->addWidget(bar);
            column->addWidget(new QLabel("text", page), 1);
            navigator->push(page);
        });
        // On showing, the navigator focuses the root page's first control.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == before; }));
        if (byKeyboard) {
            QTest::keyClick(before, Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), open);
            QTest::keyClick(open, Qt::Key_Return);
        } else {
            QTest::mouseClick(open, Qt::LeftButton);
        }
        ASSERT_TRUE(bar);
        // The pushed page gets focus on its bar's back button, whichever way it was opened; only
        // the ring differs.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == bar->backButton(); }));
        pump(20);
        FocusRing* ring = FocusRing::existing(&window);
        const bool ringShown = ring && ring->isVisible() && ring->target() == bar->backButton();
        EXPECT_EQ(ringShown, byKeyboard) << (byKeyboard ? "by keyboard" : "by click");
    }
}

// A dialog as the screens build theirs: optional field, then the quiet button and
// the main one.
struct TestDialog {
    // The dialog deletes itself on close; `field` stays null when no field was requested.
    QDialog* dialog;
    QLineEdit* field = nullptr;
    QPushButton* cancel;
    QPushButton* confirm;
};

// Builds a label, an optional field, then a row with the cancel button (text variant) before the
// confirm button; cancel rejects and confirm accepts. confirmDefault makes confirm the QPushButton
// default button.
TestDialog makeDialog(QWidget* parent, bool withField, const char* confirmVariant, bool confirmDefault = false) {
    TestDialog d;
    d.dialog = new QDialog(parent);
    d.dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(d.dialog);
    column->addWidget(new QLabel("Question", d.dialog));
    if (withField) {
        d.field = new QLineEdit(d.dialog);
        column->addWidget(d.field);
    }
    auto* row = new QHBoxLayout;
    d.cancel = button("cancel", "text", d.dialog);
    d.confirm = button("confirm", confirmVariant, d.dialog);
    d.confirm->setDefault(confirmDefault);
    row->addWidget(d.cancel);
    row->addWidget(d.confirm);
    column->addLayout(row);
    QObject::connect(d.cancel, &QPushButton::clicked, d.dialog, &QDialog::reject);
    QObject::connect(d.confirm, &QPushButton::clicked, d.dialog, &QDialog::accept);
    return d;
}

TEST_P(Themed, EnterAndEscapeInDialogs) {
    QWidget window;
    window.resize(500, 400);
    showActive(&window);
    enum class Focus { field, cancel, confirm };
    struct Case {
        const char* name;
        bool field;
        const char* confirmVariant;
        bool confirmDefault;
        Focus focus;
        Qt::Key key;
        int result;
    };
    // A confirm button with the danger variant or the destructive property turns Enter from a
    // field into a rejection, even when confirm is the default button. Enter on a focused button
    // presses that button, so a focused cancel rejects and a focused danger button accepts.
    const Case cases[] = {
        {"one field, Enter submits", true, nullptr, false, Focus::field, Qt::Key_Return, QDialog::Accepted},
        {"one field, Escape cancels", true, nullptr, false, Focus::field, Qt::Key_Escape, QDialog::Rejected},
        {"destructive, Enter cancels", false, "danger", true, Focus::confirm, Qt::Key_Escape, QDialog::Rejected},
        {"destructive with a field, Enter cancels", true, "danger", true, Focus::field, Qt::Key_Return, QDialog::Rejected},
        {"marked destructive, Enter cancels", true, "destructive", false, Focus::field, Qt::Key_Return, QDialog::Rejected},
        {"focused cancel, Enter cancels", true, nullptr, false, Focus::cancel, Qt::Key_Return, QDialog::Rejected},
        {"focused destructive, Enter confirms it", false, "danger", false, Focus::confirm, Qt::Key_Return, QDialog::Accepted},
    };
    for (const Case& c : cases) {
        // "destructive" is not a variant: for such rows, confirm gets no variant and the
        // destructive property instead. The empty-string fallback keeps a null variant from
        // reaching QByteArray.
        const bool marked = QByteArray(c.confirmVariant ? c.confirmVariant : "") == "destructive";
        TestDialog d = makeDialog(&window, c.field, marked ? nullptr : c.confirmVariant, c.confirmDefault);
        if (marked) d.confirm->setProperty("destructive", true);
        // openDialog returns a future that settles with the dialog's result code; await waits for
        // it for up to 5000 ms.
        QFuture<int> answer = openDialog(d.dialog);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.dialog)) << c.name;
        d.dialog->activateWindow();
        // The key goes to whichever control the case focuses.
        QWidget* target = c.focus == Focus::field ? static_cast<QWidget*>(d.field)
                          : c.focus == Focus::cancel ? d.cancel
                                                     : d.confirm;
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(target, c.key);
        EXPECT_EQ(await(answer, 5000), c.result) << c.name;
    }
}

TEST_P(Themed, EscapeAndAltLeftGoBackAPageAndFocusFollows) {
    QWidget window;
    window.resize(400, 300);
    auto* navigator = new Navigator(&window);
    navigator->resize(400, 300);
    auto* root = new QWidget;
    auto* rootColumn = new QVBoxLayout(root);
    auto* first = button("first", nullptr, root);
    auto* second = button("second", nullptr, root);
    rootColumn->addWidget(new QLabel("root", root));
    rootColumn->addWidget(first);
    rootColumn->addWidget(second);
    navigator->setRoot(root);
    showActive(&window);
    // The navigator focuses the root's first control when the window shows, before the test moves
    // focus to "second".
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == first; })) << "the first control of the page";
    // "second" is the control every pop below must return focus to.
    second->setFocus(Qt::TabFocusReason);

    struct Case {
        QKeyCombination keys;
    };
    const Case cases[] = {{Qt::Key_Escape}, {QKeyCombination(Qt::AltModifier, Qt::Key_Left)}};
    for (const Case& c : cases) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* field = new QLineEdit(page);
        column->addWidget(field);
        navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
        // The key is sent to the field on the pushed page; popping must restore the focus that was
        // in place before the push.
        QTest::keyClick(field, c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_EQ(navigator->top(), root);
        EXPECT_EQ(QApplication::focusWidget(), second) << "the control that had it before";
    }
    // Escape on the root page pops nothing: the root is never removed.
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_EQ(navigator->top(), root) << "the root stays";
}

TEST_P(Themed, KeysAndClicksMeantForADialogOrAClosedPageReachNothingElse) {
    QWidget window;
    window.resize(500, 400);
    auto* navigator = new Navigator(&window);
    navigator->resize(500, 400);
    // The root page is one large button: whatever a stray press reaches, it counts.
    auto* root = new QWidget;
    // The button covers the whole root page, so any stray press that reaches the root is counted.
    auto* under = button("under", nullptr, root);
    under->setGeometry(0, 0, 500, 400);
    int underClicks = 0;
    QObject::connect(under, &QPushButton::clicked, [&] { ++underClicks; });
    navigator->setRoot(root);
    showActive(&window);

    // Keys: a dialog opened from a page loses activation to the window behind it
    // (a click outside it); Escape and Alt+Left there neither close the page nor the
    // dialog with it.
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::AltModifier, Qt::Key_Left)}) {
        // A new page for each key, with a dialog parented to that page.
        auto* page = new QWidget;
        new QVBoxLayout(page);
        page->layout()->addWidget(new QLabel("page", page));
        navigator->push(page);
        TestDialog d = makeDialog(page, true, nullptr);
        QFuture<int> answer = openDialog(d.dialog);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.dialog));
        // QPointer, because the dialog (and its field) may be deleted while the test still looks
        // at it.
        const QPointer<QLineEdit> field = d.field;
        // Half-typed text that must survive the stray key.
        QTest::keyClicks(field, "half typed");
        // Activating the main window leaves the dialog open but inactive; the key is then sent to
        // the window's handle, not to a widget.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
        QTest::keyClick(window.windowHandle(), keys.key(), keys.keyboardModifiers());
        // Gives a wrongly triggered pop or close 20 ms to happen before the checks.
        QTest::qWait(20);
        EXPECT_EQ(navigator->top(), page) << "the page under the dialog stays";
        EXPECT_FALSE(answer.isFinished()) << "the dialog stays open";
        // If the field is gone, the empty string makes this check fail rather than dereferencing
        // null.
        EXPECT_EQ(field ? field->text() : QString(), "half typed");
        // Once the dialog is answered, the keys go back a page again.
        if (field) d.dialog->reject();
        // Rejecting only when the dialog still exists, then waiting for the answer, makes sure the
        // dialog is closed before the same key is tried again.
        ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
        // If the page is already gone, the second half of this case has nothing to test.
        if (navigator->top() != page) continue;
        QApplication::setActiveWindow(&window);
        // With no dialog open, the same key now goes back a page.
        QTest::keyClick(window.windowHandle(), keys.key(), keys.keyboardModifiers());
        EXPECT_EQ(navigator->top(), root);
    }

    // Clicks: the second press of a double-click on a control that closes its page or
    // dialog reaches nothing; on a control that stays, it reaches that control.
    enum class Closes { page, dialog, nothing };
    // A control whose click closes its page or dialog must be counted once, even when
    // double-clicked; a control that stays gets both clicks.
    struct Case {
        const char* name;
        Closes closes;
        int expectedClicks;  // of the double-clicked control
    };
    const Case cases[] = {
        {"a page's button that closes the page (when its work is done)", Closes::page, 1},
        {"a dialog's button that closes the dialog", Closes::dialog, 1},
        {"a button that stays", Closes::nothing, 2},
    };
    for (const Case& c : cases) {
        underClicks = 0;
        int clicks = 0;
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* target = button("target", nullptr, page);
        column->addWidget(target);
        navigator->push(page);
        QPointer<QDialog> dialog;
        // The press goes to the page's button, or to the dialog's confirm button when the dialog
        // case is tested.
        QWidget* pressed = target;
        if (c.closes == Closes::dialog) {
            TestDialog d = makeDialog(page, false, nullptr);
            dialog = d.dialog;
            pressed = d.confirm;
            openDialog(d.dialog);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(d.dialog)) << c.name;
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pressed->window())) << c.name;
        // The page case pops on a zero-delay timer, so the page closes after the click handler
        // returns, between the two presses.
        QObject::connect(qobject_cast<QPushButton*>(pressed), &QPushButton::clicked, [&] {
            ++clicks;
            // The work a button starts ends a moment later, and its page goes with it.
            if (c.closes == Closes::page) QTimer::singleShot(0, navigator, [navigator] { navigator->pop(); });
        });
        // Geometry must be final before the button's centre is mapped to global coordinates.
        ASSERT_TRUE(waitLaidOut(pressed)) << c.name;
        const QPoint global = pressed->mapToGlobal(pressed->rect().center());
        // The point must land on the button's own window, or the presses would go to something
        // else.
        ASSERT_EQ(QApplication::topLevelAt(global), pressed->window()) << c.name;
        // The lambda waits until the page or dialog has gone, so the second press arrives after
        // the first one closed it.
        doubleClickAt(pressed->window(), global, [&] {
            if (c.closes == Closes::page) ASSERT_TRUE(waitUntil([&] { return navigator->top() == root; })) << c.name;
            if (c.closes == Closes::dialog) ASSERT_TRUE(waitUntil([&] { return !dialog; })) << c.name;
        });
        EXPECT_EQ(clicks, c.expectedClicks) << c.name;
        // The root's big button must not receive the second press in any case.
        EXPECT_EQ(underClicks, 0) << c.name << ": the control under the pointer";
        // Only the "stays" case leaves its page on the stack; it is popped so the next case starts
        // from the root.
        if (navigator->top() != root) navigator->pop();
    }
}

TEST_P(Themed, APageFormTakesTheFocusNobodyChose) {
    // A sign-in page: a bar with a settings button, then a form that comes later. Typing
    // at the start must reach the form's first field, not the bar's button that the
    // window focused first; a focus the user chose stays.
    struct Case {
        const char* name;
        bool userChoseTheButton;
    };
    const Case cases[] = {{"nobody chose", false}, {"the user chose the button", true}};
    for (const Case& c : cases) {
        QWidget window;
        window.resize(400, 300);
        auto* navigator = new Navigator(&window);
        navigator->resize(400, 300);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* settings = new QToolButton(page);
        auto* help = new QToolButton(page);
        column->addWidget(settings);
        column->addWidget(help);
        auto* form = new QWidget(page);
        auto* formColumn = new QVBoxLayout(form);
        auto* other = new QLineEdit(form);
        auto* email = new QLineEdit(form);
        // The firstFocus property marks the email field even though "other" comes before it in the
        // form.
        email->setProperty("firstFocus", true);
        formColumn->addWidget(other);
        formColumn->addWidget(email);
        column->addWidget(form);
        // With the form hidden, the window's first focus lands on the settings button.
        form->hide();
        navigator->setRoot(page);
        showActive(&window);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == settings; })) << c.name;
        // Tab then Backtab lands back on "settings", but now as a focus the user chose.
        if (c.userChoseTheButton) {
            QTest::keyClick(settings, Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), help) << c.name;
            QTest::keyClick(help, Qt::Key_Backtab);
            ASSERT_EQ(QApplication::focusWidget(), settings) << c.name;
        }
        form->show();
        // Called once the form is visible: it moves focus to the marked field only when nobody
        // chose a focus.
        Navigator::focusFirstControl(page);
        EXPECT_EQ(QApplication::focusWidget(), c.userChoseTheButton ? static_cast<QWidget*>(settings) : email) << c.name;
    }
}

TEST_P(Themed, ARebuiltListKeepsTheFocusInPlace) {
    // A list of cards whose rows are replaced by new ones: the focus goes to the same
    // control of the new rows, or to the one now where it stood.
    struct Case {
        const char* name;
        QStringList before;
        int focused;
        QStringList after;
        int expected;  // -1: nothing to focus
    };
    // Worked through the cases. Index 3 (the second row's delete) maps to index 1, the delete of
    // the only remaining row. Index 1 ("use") maps to whatever now stands at index 1. Index 2
    // ("more") maps to index 0, the only control left. An empty list gives -1, and restoreIn
    // reports false.
    const Case cases[] = {
        {"the same control of the same row", {"copy", "delete", "copy", "delete"}, 2, {"copy", "delete", "copy", "delete"}, 2},
        {"its action went: the control in its place", {"copy", "use", "delete"}, 1, {"agentUse", "copy", "delete"}, 1},
        {"a row went: the same control of the next row", {"copy", "delete", "copy", "delete"}, 3, {"copy", "delete"}, 1},
        {"the last row went: the control now last", {"copy", "use", "more"}, 2, {"copy"}, 0},
        {"nothing left", {"copy"}, 0, {}, -1},
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* back = button("back", "text", &window);
        column->addWidget(back);
        // Each region is added after "back" and shown explicitly, because the window is already
        // visible when the new rows are built.
        auto build = [&](const QStringList& names) {
            auto* region = new QWidget(&window);
            auto* row = new QVBoxLayout(region);
            for (const QString& name : names) row->addWidget(button(name, "text", region));
            column->addWidget(region);
            region->show();
            return region;
        };
        QWidget* old = build(c.before);
        showActive(&window);
        // findChildren lists the buttons in creation order, which is the order the names were
        // given.
        old->findChildren<QPushButton*>().at(c.focused)->setFocus(Qt::TabFocusReason);
        // The place is taken while the focused button still exists; the old rows are deleted right
        // after.
        const FocusPlace place = FocusPlace::of(old);
        ASSERT_FALSE(place.isEmpty()) << c.name;
        delete old;
        QWidget* fresh = build(c.after);
        // restoreIn returns whether it found a control to focus.
        EXPECT_EQ(place.restoreIn(fresh), c.expected >= 0) << c.name;
        if (c.expected >= 0) {
            EXPECT_EQ(QApplication::focusWidget(), fresh->findChildren<QPushButton*>().at(c.expected)) << c.name;
        }
    }
    // With focus outside the region, FocusPlace::of gives an empty place.
    QWidget elsewhere;
    auto* field = new QLineEdit(&elsewhere);
    auto* region = new QWidget(&elsewhere);
    new QPushButton("inside", region);
    showActive(&elsewhere);
    field->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(FocusPlace::of(region).isEmpty()) << "the focus is outside the region";
}

TEST_P(Themed, AControlFocusedUnderAFloatingButtonIsScrolledClearOfIt) {
    struct Case {
        const char* name;
        bool notice;
    };
    const Case cases[] = {{"under the add button", false}, {"under a notice", true}};
    for (const Case& c : cases) {
        QWidget window;
        window.resize(400, 300);
        auto* scroll = new QScrollArea(&window);
        scroll->setGeometry(window.rect());
        scroll->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        QList<QPushButton*> buttons;
        // Twelve right-aligned text buttons line up under the floating control in the window's
        // lower right.
        for (int i = 0; i < 12; ++i) buttons << button(QString("row %1").arg(i), "text", content);
        for (QPushButton* b : buttons) column->addWidget(b, 0, Qt::AlignRight);
        // The extra 96 pixels let the last row scroll above the floater.
        column->addSpacing(96);  // room under the last row, as pages with a floating button keep
        scroll->setWidget(content);
        showActive(&window);
        QWidget* floater = nullptr;
        if (c.notice) {
            // The notice is attached to the scroll area and returned, so its geometry can be
            // compared.
            floater = NoticeOverlay::show(scroll, Notice{QStringLiteral("Error: the server rejected the push")});
        } else {
            floater = button("add", "fab", &window);
            // In the 400 by 300 window, this puts the add button at x 240, y 228, 136 by 48.
            floater->setGeometry(window.width() - 160, window.height() - 72, 136, 48);
            floater->show();
        }
        ASSERT_TRUE(floater) << c.name;
        for (QPushButton* b : buttons) {
            b->setFocus(Qt::TabFocusReason);
            // ensureWidgetVisible with zero margins can leave a button under the floater; the
            // checks below expect the focused control to end up clear of it.
            scroll->ensureWidgetVisible(b, 0, 0);
            QRect covered;
            ASSERT_TRUE(waitUntil([&] {
                // The button's rectangle is recomputed on each poll, since scrolling may happen
                // after the focus change.
                covered = QRect(b->mapTo(&window, QPoint(0, 0)), b->size());
                return !covered.intersects(floater->geometry());
            })) << c.name << ": " << b->objectName().toStdString() << " at " << covered << " under " << floater->geometry();
            // Clear of the floater and also entirely inside the viewport, not just partly visible.
            EXPECT_TRUE(scroll->viewport()->rect().contains(QRect(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size())))
                << c.name << ": " << b->objectName().toStdString() << " shows whole";
        }
    }
}

// ---- dialogs fit their content ------------------------------------------------------

TEST(AppBarLayout, AWidgetAfterTheTitleFollowsItAndTheFreeSpaceComesAfter) {
    AppBar bar(QStringLiteral("demo"));
    auto* modes = new QPushButton(QStringLiteral("Modes"));
    // The widget follows the title at a 24-pixel gap; the layout's spacing may add up to 8 more,
    // hence the 24 to 32 range below.
    bar.insertTitleTrailing(24, modes);
    auto* action = bar.addAction(QStringLiteral("sync"), QStringLiteral("Fetch"), QStringLiteral("fetch"));
    bar.resize(600, bar.height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    const auto* title = bar.findChild<QLabel*>(QStringLiteral("appBarTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_LT(title->x(), 40) << "the title starts the bar";
    EXPECT_GE(title->width(), title->sizeHint().width()) << "the title is whole";
    // right() is x + width - 1, so the -1 turns it into a count of empty pixels between the two.
    const int gap = modes->x() - title->geometry().right() - 1;
    EXPECT_TRUE(gap >= 24 && gap <= 32) << gap << ": the widget follows the title, 24 pixels and the spacing apart";
    // More than 200 pixels between the widget and the first action shows that the free space lies
    // after the widget, not between the title and the widget.
    EXPECT_GT(action->x() - modes->geometry().right(), 200) << "the free space lies before the actions";
}

TEST(DialogFit, SizeTable) {
    const QRect small(0, 0, 640, 480), large(0, 0, 1920, 1080);
    const QMargins frame(0, 30, 0, 0);
    // Height for a given width, in integer pixels: 120000 / 300 = 400, and 120000 / 640 = 187.
    auto hfw = [](int width) { return 120000 / width; };  // text that gets taller when narrow
    struct Case {
        const char* name;
        DialogWishes wishes;
        QRect available;
        QSize expected;
    };
    // DialogWishes holds the hint, the minimum, a fixed width (-1 for none) and a height-for-width
    // function. On the 640 by 480 screen with a 30-pixel top frame, the largest content is 640 by
    // 450. So a 900 by 700 hint becomes 640 by 450, and a 2000-wide hint becomes 640 with height
    // 187.
    const Case cases[] = {
        {"as its hint", {{400, 300}, {200, 100}}, large, {400, 300}},
        {"never below its minimum", {{150, 80}, {200, 100}}, large, {200, 100}},
        {"capped to the screen", {{900, 700}, {200, 100}}, small, {640, 450}},
        {"fixed width kept, height for it", {{400, 300}, {200, 100}, 300, hfw}, large, {300, 400}},
        {"height for the capped width", {{2000, 100}, {200, 50}, -1, hfw}, small, {640, 187}},
    };
    for (const Case& c : cases) EXPECT_EQ(fittedDialogSize(c.wishes, c.available, frame), c.expected) << c.name;
}

TEST_P(Themed, AScrollBarThatIsNoLongerNeededGoes) {
    // A bar shown while the content was too tall narrows it; wrapped text that fits at
    // the whole width is then taller at the narrow one, and the bar must not stay for
    // that alone.
    QWidget window;
    showActive(&window);
    auto* area = new FittingScrollArea(&window);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(content);
    text->setWordWrap(true);
    column->addWidget(text);
    area->setWidget(content);
    // The text is built to fill exactly one line at this width.
    const int width = 300;
    // Words that fill one line at the whole width, but not beside a scroll bar.
    QString line = "i";
    while (text->fontMetrics().horizontalAdvance(line + " i") <= width - 1) line += " i";
    text->setText(line);
    // Height of the content when laid out at the full width, with no bar.
    const int oneLine = content->heightForWidth(width);
    // The case only tests something if the text wraps to a second line beside a vertical bar.
    ASSERT_GT(content->heightForWidth(width - area->verticalScrollBar()->sizeHint().width()), oneLine)
        << "the case needs text that wraps beside a bar";
    // The area is exactly one line tall, so only the bar's own narrowing could make the content
    // too tall.
    area->resize(width, oneLine);
    area->show();
    // The long text forces the bar to appear first.
    text->setText(QString("a taller message ").repeated(30));
    ASSERT_TRUE(waitUntil([&] { return area->verticalScrollBar()->isVisible(); })) << "too tall: the bar shows";
    // Returning to the one-line text must remove the bar, and the label gets the full 300 pixels
    // back.
    text->setText(line);
    EXPECT_TRUE(waitUntil([&] { return !area->verticalScrollBar()->isVisible(); })) << "fits at the whole width: no bar";
    EXPECT_EQ(text->width(), width);
}

TEST_P(Themed, DialogGrowsWhenAnErrorAppearsAndShowsIt) {
    QWidget window;
    window.resize(600, 500);
    showActive(&window);
    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With a fixed width, only the height can grow to fit the error.
    dialog->setFixedWidth(420);
    auto* outer = new QVBoxLayout(dialog);
    auto* scroll = new FittingScrollArea(dialog);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    for (int i = 0; i < 4; ++i) column->addWidget(new QLineEdit(form));
    auto* error = new QLabel(form);
    error->setWordWrap(true);
    error->hide();
    column->addWidget(error);
    scroll->setWidget(form);
    outer->addWidget(scroll);
    outer->addWidget(new QPushButton("OK", dialog));
    QFuture<int> answer = openDialog(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    const int before = dialog->height();
    // A maximum of 0 means there is nothing to scroll.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "everything shows without scrolling";

    error->setText(QString("The key is encrypted: the passphrase is missing or wrong. ").repeated(4));
    error->show();
    // The dialog grows taller but keeps its 420-pixel width.
    ASSERT_TRUE(waitUntil([&] { return dialog->height() > before; }));
    EXPECT_EQ(dialog->width(), 420);
    // After growing, nothing is left to scroll: the error is reached without the scroll area.
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; }));
    const QRect inDialog(error->mapTo(dialog, QPoint(0, 0)), error->size());
    EXPECT_TRUE(dialog->rect().contains(inDialog)) << inDialog << " in " << dialog->rect();
    // The label gets at least the height its text needs at its width, so no line is clipped.
    EXPECT_GE(error->height(), error->heightForWidth(error->width())) << "not cut";

    error->hide();
    // Hiding the error brings the dialog back to exactly its earlier height.
    ASSERT_TRUE(waitUntil([&] { return dialog->height() == before; })) << "and shrinks back";
    dialog->reject();
    await(answer, 5000);
}

TEST_P(Themed, WrappedTextInNarrowerFixedWidthContentIsNotCut) {
    // Content of a fixed width in a wider area: its text wraps at the content's width,
    // so the dialog grows for the lines it takes there.
    QWidget window;
    window.resize(800, 700);
    showActive(&window);
    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(520);
    auto* outer = new QVBoxLayout(dialog);
    auto* scroll = new FittingScrollArea(dialog);
    auto* form = new QWidget;
    // The form is narrower than the area, so its text wraps at 300 and not at the area's width.
    form->setFixedWidth(300);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    auto* warning = new QLabel(QString("Changes that are not committed are lost afterwards. ").repeated(3), form);
    warning->setWordWrap(true);
    column->addWidget(warning);
    scroll->setWidget(form);
    outer->addWidget(scroll);
    outer->addWidget(new QPushButton("OK", dialog));
    // Precondition: the warning needs more lines at 300 than at 480.
    ASSERT_GT(warning->heightForWidth(300), warning->heightForWidth(480)) << "the case needs more lines at 300";
    QFuture<int> answer = openDialog(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The scroll area is wider than the form, so a height worked out at the area's width would be
    // too short.
    ASSERT_GT(scroll->width(), form->width());
    // Polled until the label is as tall as its text needs at its own width.
    EXPECT_TRUE(waitUntil([&] { return warning->height() >= warning->heightForWidth(warning->width()); }))
        << warning->height() << " for " << warning->heightForWidth(warning->width());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "everything shows without scrolling";
    dialog->reject();
    await(answer, 5000);
}

TEST_P(Themed, AScrollBarBesideFixedWidthContentCoversNothing) {
    // A form taller than the screen scrolls; its fields keep their right edge in view.
    QWidget window;
    showActive(&window);
    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(dialog);
    auto* scroll = new FittingScrollArea(dialog);
    auto* form = new QWidget;
    form->setFixedWidth(300);
    auto* column = new QVBoxLayout(form);
    QLineEdit* last = nullptr;
    // Forty line edits make the form taller than the screen; `last` keeps the final one for the
    // edge check.
    for (int i = 0; i < 40; ++i) column->addWidget(last = new QLineEdit(form));
    scroll->setWidget(form);
    outer->addWidget(scroll);
    outer->addWidget(new QPushButton("OK", dialog));
    QFuture<int> answer = openDialog(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->isVisible(); })) << "taller than the screen";
    // The viewport must be at least as wide as the fixed-width form, so the bar sits beside the
    // form, not over it.
    EXPECT_TRUE(waitUntil([&] { return scroll->viewport()->width() >= form->width(); }))
        << "viewport " << scroll->viewport()->width() << ", form " << form->width();
    const QRect field(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
    // The last field's right edge stays inside the viewport.
    EXPECT_LE(field.right(), scroll->viewport()->rect().right());
    dialog->reject();
    await(answer, 5000);
}

// ---- flow layout --------------------------------------------------------------------

TEST(FlowLayout, WrapsWhereTheWidthRunsOut) {
    QWidget holder;
    // From the numbers below, 8 is the gap between items in a row and 4 the gap between rows.
    auto* flow = new FlowLayout(&holder, 8, 4);
    QList<QWidget*> items;
    for (int width : {100, 120, 90}) {
        auto* w = new QWidget(&holder);
        w->setFixedSize(width, 30);
        flow->addWidget(w);
        items << w;
    }
    auto* trailing = new QWidget(&holder);
    trailing->setFixedSize(80, 30);
    // The trailing item is always aligned to the right end of its row.
    flow->addTrailing(trailing);
    items << trailing;

    struct Case {
        int width;
        int rows;
    };
    // 100 + 8 + 120 + 8 + 90 + 8 + 80 = 414 in one row.
    const Case cases[] = {{500, 1}, {414, 1}, {413, 2}, {240, 2}, {228, 2}, {200, 3}, {120, 4}};
    // Row counts traced. At 228, the first row holds 100 + 8 + 120 = 228 exactly, and 90 + 8 + 80
    // = 178 forms the second row. At 200, 100 and 120 cannot share a row, nor can 120 and 90, so
    // there are 3 rows. At 120, every item needs its own row.
    for (const Case& c : cases) {
        // Height is rows × 30 plus 4 between rows; for example, 2 rows give 64.
        EXPECT_EQ(flow->heightForWidth(c.width), c.rows * 30 + (c.rows - 1) * 4) << c.width;
        holder.resize(c.width, flow->heightForWidth(c.width));
        flow->setGeometry(QRect(0, 0, c.width, holder.height()));
        for (QWidget* w : items) {
            EXPECT_LE(w->geometry().right(), c.width - 1) << "nothing past the right edge at " << c.width;
            EXPECT_GE(w->x(), 0);
        }
        // At every width, the trailing item's right edge is the last pixel of the row.
        EXPECT_EQ(trailing->geometry().right(), c.width - 1) << "the trailing item ends the row at " << c.width;
    }
    // The minimum width is that of the widest item, 120.
    EXPECT_EQ(flow->minimumSize().width(), 120) << "as narrow as its widest item";
}

// ---- wheel over read-only text, menus ----------------------------------------------

TEST_P(Themed, WheelOverReadOnlyTextWithNothingToScrollScrollsThePage) {
    QScrollArea page;
    page.resize(300, 200);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* shortText = new QTextEdit(content);
    shortText->setReadOnly(true);
    // A single short line that fits in the box's 60 pixels, so the box has nothing to scroll.
    shortText->setPlainText("ssh-ed25519 AAAA comment");
    shortText->setFixedHeight(60);
    auto* longText = new QTextEdit(content);
    longText->setReadOnly(true);
    // Forty lines overflow 60 pixels, so this box can scroll itself.
    longText->setPlainText(QString("line\n").repeated(40));
    longText->setFixedHeight(60);
    auto* editable = new QTextEdit(content);
    editable->setFixedHeight(60);
    column->addWidget(shortText);
    column->addWidget(longText);
    column->addWidget(editable);
    // The spacing makes the page taller than its 200-pixel view, so the page itself can scroll.
    column->addSpacing(800);
    page.setWidget(content);
    showActive(&page);

    struct Case {
        const char* name;
        QTextEdit* box;
        bool pageScrolls;
    };
    const Case cases[] = {{"read-only, nothing to scroll", shortText, true},
                          {"read-only with more lines", longText, false},
                          {"editable", editable, false}};
    for (const Case& c : cases) {
        // The box is brought into view first, so the wheel event lands on it.
        page.ensureWidgetVisible(c.box, 0, 0);
        const int before = page.verticalScrollBar()->value();
        QWidget* viewport = c.box->viewport();
        const QPointF at(10, 10);
        // A -120 angle delta is one wheel notch toward the end; it is sent straight to the box's
        // viewport.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        // Only the read-only box with nothing to scroll passes the wheel on to the page.
        EXPECT_EQ(page.verticalScrollBar()->value() > before, c.pageScrolls) << c.name;
    }
}

TEST_P(Themed, MenuOpensInsideItsWindow) {
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    auto* anchor = new QPushButton("Add", &window);
    // The anchor sits near the window's lower right, where a menu opened below it would overflow.
    anchor->setGeometry(330, 250, 60, 36);
    showActive(&window);
    auto* menu = new QMenu(anchor);
    menu->addAction("Generate a new key with a long name");
    menu->addAction("Import");
    // Asked for at the anchor's left edge: the menu would pass the window's right and bottom.
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The window's rectangle in global coordinates, the same space as the menu's geometry.
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(area.contains(menu->geometry())) << menu->geometry() << " in " << area;
    menu->close();
}

TEST_P(Themed, AMenuOpenedByKeyboardMarksItsFirstItem) {
    QWidget window;
    window.resize(400, 300);
    auto* anchor = new QPushButton("Add", &window);
    anchor->setGeometry(20, 20, 80, 36);
    showActive(&window);
    struct Case {
        const char* name;
        bool byKeyboard;
    };
    const Case cases[] = {{"by keyboard", true}, {"by mouse", false}};
    for (const Case& c : cases) {
        auto* menu = new QMenu(anchor);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The first action is hidden, so the first item to mark is "Generate", not the first in
        // the list.
        QAction* hidden = menu->addAction("Hidden");
        hidden->setVisible(false);
        QAction* first = menu->addAction("Generate");
        menu->addAction("Import");
        // The menu is the connection's context object, so the connection goes when the menu is
        // deleted on close; it is also removed explicitly below.
        QObject::connect(anchor, &QPushButton::clicked, menu, [menu, anchor] { menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height()))); });
        anchor->setFocus(Qt::TabFocusReason);
        if (c.byKeyboard) QTest::keyClick(anchor, Qt::Key_Return);
        else QTest::mouseClick(anchor, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << c.name;
        // A keyboard open marks the first visible item; a mouse open marks none.
        EXPECT_EQ(menu->activeAction(), c.byKeyboard ? first : nullptr) << c.name;
        // Drops this case's connection before the next case connects a new menu to the same
        // anchor.
        QObject::disconnect(anchor, &QPushButton::clicked, menu, nullptr);
        menu->close();
    }
}

TEST_P(Themed, ADialogLargerThanTheScreenIsCappedToIt) {
    // A dialog the toolkit sizes itself (a file chooser) on a small screen.
    QWidget window;
    window.resize(300, 200);
    showActive(&window);
    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(new QLabel("Choose a file", dialog));
    // The available screen area, which excludes parts reserved by the system.
    const QRect available = window.screen()->availableGeometry();
    // A size larger than the screen in both directions, as a self-sizing dialog might request.
    dialog->resize(available.width() + 400, available.height() + 300);
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Once shown, the dialog's whole geometry lies within the available area.
    EXPECT_TRUE(available.contains(dialog->geometry())) << dialog->geometry() << " in " << available;
    dialog->close();
}

// ---- notices ------------------------------------------------------------------------

TEST_P(Themed, NoticeKeepsClearOfTheControlInUse) {
    QWidget window;
    window.resize(500, 400);
    auto* low = button("low", nullptr, &window);
    low->setGeometry(190, 330, 120, 40);
    auto* high = button("high", nullptr, &window);
    high->setGeometry(190, 20, 120, 40);
    showActive(&window);
    struct Case {
        QPushButton* control;
        bool atTheBottom;
    };
    // With the top button in use, the notice takes its usual place at the foot; with the bottom
    // one, it goes elsewhere.
    const Case cases[] = {{high, true}, {low, false}};
    for (const Case& c : cases) {
        // The click marks which control is in use for the placement.
        QTest::mouseClick(c.control, Qt::LeftButton);
        NoticeOverlay* notice = NoticeOverlay::show(c.control, Notice{QStringLiteral("Copied")});
        ASSERT_TRUE(notice);
        // The notice never overlaps the control in use, and its bottom lies within 30 pixels of
        // the window's bottom only in the usual case.
        EXPECT_FALSE(notice->geometry().intersects(c.control->geometry())) << c.control->objectName().toStdString();
        // The usual place is at the window's foot.
        EXPECT_EQ(notice->geometry().bottom() >= window.height() - 30, c.atTheBottom) << c.control->objectName().toStdString();
        EXPECT_TRUE(window.rect().contains(notice->geometry()));
        notice->dismiss();
    }
}

// The button that started an operation lost the focus to the tall list under it while
// it worked: the notice covers neither that button nor its neighbour, and keeps its
// margin from the window's edges.
TEST_P(Themed, NoticeCoversNotTheButtonJustUsedAboveAFocusedList) {
    QWidget window;
    window.resize(900, 600);
    auto* commit = button("Commit", nullptr, &window);
    commit->setGeometry(20, 150, 120, 36);
    auto* amend = new QCheckBox("Amend last commit", &window);
    amend->setGeometry(150, 150, 200, 36);
    auto* list = new QPlainTextEdit(&window);
    list->setGeometry(0, 200, 440, 400);
    showActive(&window);
    QTest::mouseClick(commit, Qt::LeftButton);
    // While the commit works, its button is disabled and focus moves to the list.
    commit->setEnabled(false);
    list->setFocus(Qt::OtherFocusReason);
    // The notice is anchored to the list, yet it must still avoid the button just used.
    NoticeOverlay* notice = NoticeOverlay::show(list, Notice{QStringLiteral("Commit 1234567 created")});
    ASSERT_TRUE(notice);
    const QRect placed = notice->geometry();
    // The 8-pixel margin means the notice stays clear of these controls, not merely off them.
    EXPECT_FALSE(placed.intersects(commit->geometry().adjusted(-8, -8, 8, 8))) << placed;
    EXPECT_FALSE(placed.intersects(amend->geometry().adjusted(-8, -8, 8, 8))) << placed;
    // The notice stays at least 16 pixels inside every edge of the window.
    EXPECT_TRUE(window.rect().adjusted(16, 16, -16, -16).contains(placed)) << placed;
    notice->dismiss();
}

// Where a notice goes, for a window, a notice size and the controls in use.
TEST(NoticePlace, Table) {
    struct Case {
        const char* name;
        QSize window;
        QList<QRect> controls;
        QRect expected;
    };
    // Every case uses a 300 by 40 notice.
    const QSize notice(300, 40);
    // Worked. In 800 by 600, the centre gives x (800 - 300) / 2 = 250, and y 600 - 40 - 24 = 536.
    // Bottom right is x 800 - 300 - 16 = 484. Above the centre button is 540 - 8 - 40 = 492. In
    // the 340 by 480 window, above the button is 420 - 8 - 40 = 372.
    const Case cases[] = {
        {"nothing in use: bottom centre, clear of the edge", {800, 600}, {}, {250, 536, 300, 40}},
        {"a button at the foot: bottom right", {800, 600}, {{300, 540, 120, 40}}, {484, 536, 300, 40}},
        {"buttons across the foot: above the centre one",
         {800, 600},
         {{300, 540, 120, 40}, {20, 540, 240, 40}, {600, 540, 180, 40}},
         {250, 492, 300, 40}},
        {"a tall list on the left: bottom right, clear of it", {1000, 600}, {{0, 100, 440, 500}}, {684, 536, 300, 40}},
        {"a tall list everywhere: the foot, clear of the small one",
         {400, 600},
         {{0, 60, 400, 540}, {20, 20, 120, 36}},
         {50, 536, 300, 40}},
        {"a button at the foot of a narrow window: above it, never flush on the edge",
         {340, 480},
         {{0, 420, 340, 48}},
         {20, 372, 300, 40}},
    };
    for (const Case& c : cases) {
        // _place is the placement rule on its own: window size, notice size and the rectangles in
        // use, with no widgets.
        EXPECT_EQ(NoticeOverlay::_place(c.window, notice, c.controls), c.expected) << c.name;
    }
}

// Instantiates every Themed test twice, named light for false and dark for true.
INSTANTIATE_TEST_SUITE_P(LightAndDark, Themed, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace zorvik
