/*
 * Tests the in-app notice path: showAppMessage records each message in the log held by the
 * window's container and shows one NoticeOverlay, while showPlainNotice shows a notice without
 * logging it. Window builds a top-level widget with its container, localization scope and
 * navigator, and Page pushes a MessageLogPage onto such a window. The Notices fixture saves
 * NoticeOverlay::defaultDurationMs, a static that cases shorten, and restores it afterwards so a
 * changed display time does not carry into later tests. The cases cover log capacity and order,
 * replacement of the shown notice, timeout versus persistent errors, the copy and close buttons,
 * plain-text display, and the log page's listing, copying and clearing.
 */
#include "core/state/provider_container.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "features/messages/message_log.h"
#include "features/messages/message_log_page.h"
#include "features/messages/show_app_message.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace zorvik;
using namespace Qt::StringLiterals;

namespace {

// A window with its own container and language, as the root component sets it up.
struct Window {
    ProviderContainer container;
    QWidget window;
    Navigator* navigator;

    explicit Window(const char* language = "en") {
        // The container is attached to the window, so code handed &window (showAppMessage, the log
        // page) reaches this container, and log() reads from the same one.
        container.attachTo(&window);
        // Parented to the window; the language chooses the strings, so "de" makes the error action
        // read "Kopieren" in ErrorCopyAndClose.
        new LocalizationScope(&window, QLocale(QString::fromLatin1(language)));
        navigator = new Navigator(&window);
        // An empty root, so a pushed page such as MessageLogPage sits above it as the top page.
        navigator->setRoot(new QWidget);
        window.resize(900, 600);
        navigator->resize(900, 600);
        window.show();
        // Cleared so clipboard checks see only what the current case copied.
        QGuiApplication::clipboard()->clear();
    }
    QList<LogEntry> log() { return container.read(messageLogProvider); }
    // Null when no notice is shown; the cases use that to see a notice has gone.
    NoticeOverlay* notice() { return NoticeOverlay::current(&window); }
};

class Notices : public ::testing::Test {
protected:
    void SetUp() override { saved_ = NoticeOverlay::defaultDurationMs; }
    void TearDown() override { NoticeOverlay::defaultDurationMs = saved_; }
    int saved_ = 0;
};

// 51 messages where even numbers are errors; with newest first and a capacity of 50, "notice 1"
// drops out, the first entry is 51 (odd, information) and the last is 2 (even, error).
TEST_F(Notices, LogKeepsTheNewestFifty) {
    Window w;
    for (int i = 1; i <= 51; ++i) showAppMessage(&w.window, u"notice %1"_s.arg(i), i % 2 == 0);
    const QList<LogEntry> log = w.log();
    ASSERT_EQ(log.size(), MessageLog::capacity);
    EXPECT_EQ(log.first().text, u"notice 51"_s);
    EXPECT_FALSE(log.first().isError);
    EXPECT_EQ(log.last().text, u"notice 2"_s);
    EXPECT_TRUE(log.last().isError);
}

TEST_F(Notices, NextNoticeReplacesTheShownOne) {
    Window w;
    showAppMessage(&w.window, u"first"_s, true);
    QPointer<NoticeOverlay> first = w.notice();
    ASSERT_TRUE(first);
    showAppMessage(&w.window, u"second"_s);
    // Accepts either state, since the replaced overlay is hidden at once but only deleted later.
    EXPECT_TRUE(!first || first->isHidden()) << "the first notice is hidden at once";
    ASSERT_TRUE(w.notice());
    EXPECT_EQ(w.notice()->text(), u"second"_s);
    const QList<LogEntry> log = w.log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].text, u"second"_s);
    EXPECT_EQ(log[1].text, u"first"_s);
    // Runs the pending deferred deletes so the QPointer to the replaced overlay becomes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "and deleted";
}

TEST_F(Notices, InformationGoesAwayErrorStays) {
    // 30 ms makes the information notice expire quickly; TearDown restores the saved value.
    NoticeOverlay::defaultDurationMs = 30;
    Window w;
    showAppMessage(&w.window, u"saved"_s);
    ASSERT_TRUE(w.notice());
    // Information notices carry neither a close button nor an action button.
    EXPECT_FALSE(w.notice()->findChild<QToolButton*>(u"noticeClose"_s));
    EXPECT_FALSE(w.notice()->findChild<QPushButton*>(u"noticeAction"_s));
    QPointer<NoticeOverlay> info = w.notice();
    while (info && info->isVisible()) test::pump(5);
    EXPECT_FALSE(w.notice());

    showAppMessage(&w.window, u"push failed"_s, true);
    QPointer<NoticeOverlay> error = w.notice();
    // 200 ms is several times the 30 ms set above, yet the error stays because it is persistent.
    test::pump(200);  // many standard display times
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->persistent());
}

TEST_F(Notices, ErrorCopyAndClose) {
    // German strings: the message text is shown unchanged, only the button label is localized.
    Window w("de");
    showAppMessage(&w.window, u"Fehler: kaputt"_s, true);
    auto* copy = w.notice()->findChild<QPushButton*>(u"noticeAction"_s);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), u"Kopieren"_s);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Fehler: kaputt"_s);
    EXPECT_FALSE(w.notice()) << "Copy hides the notice";

    showAppMessage(&w.window, u"noch einer"_s, true);
    auto* close = w.notice()->findChild<QToolButton*>(u"noticeClose"_s);
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(w.notice());
    // The clipboard still holds the earlier copy, so the close button put nothing there.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Fehler: kaputt"_s) << "closing copies nothing";
}

TEST_F(Notices, PlainNoticesStayOutOfTheLog) {
    Window w;
    showPlainNotice(&w.window, u"Copied"_s);
    ASSERT_TRUE(w.notice());
    EXPECT_EQ(w.notice()->text(), u"Copied"_s);
    EXPECT_TRUE(w.log().isEmpty());
}

TEST_F(Notices, TextIsShownAsItIs) {
    Window w;
    showAppMessage(&w.window, u"<b>branch</b>"_s);
    auto* label = w.notice()->findChild<QLabel*>(u"noticeText"_s);
    ASSERT_TRUE(label);
    // PlainText means the markup is displayed literally rather than rendered bold.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

struct Page {
    Window w;
    // Created in the member initializer, which runs after w is built and before the constructor
    // body pushes it.
    MessageLogPage* page = new MessageLogPage;
    explicit Page(const char* language = "en") : w(language) {
        w.navigator->push(page);
        // One pump lets the pushed page show and read the log before the checks.
        test::pump(1);
    }
    QToolButton* button(const QString& name) { return page->findChild<QToolButton*>(name); }
    QLabel* empty() { return page->findChild<QLabel*>(u"messagesEmpty"_s); }
};

TEST_F(Notices, EmptyPage) {
    Page p;
    ASSERT_TRUE(p.button(u"messagesCopyAll"_s) && p.button(u"messagesClear"_s));
    EXPECT_FALSE(p.button(u"messagesCopyAll"_s)->isEnabled());
    EXPECT_FALSE(p.button(u"messagesClear"_s)->isEnabled());
    EXPECT_TRUE(p.empty()->isVisible());
    EXPECT_EQ(p.empty()->text(), u"No messages yet."_s);
    EXPECT_EQ(p.button(u"messagesCopyAll"_s)->toolTip(), u"Copy all"_s);
    EXPECT_EQ(p.button(u"messagesClear"_s)->toolTip(), u"Clear list"_s);
}

TEST_F(Notices, PageListsCopiesAndClears) {
    Page p;
    showAppMessage(&p.w.window, u"older"_s, true);
    showAppMessage(&p.w.window, u"newer"_s);
    test::pump(5);
    EXPECT_TRUE(p.button(u"messagesCopyAll"_s)->isEnabled());
    EXPECT_FALSE(p.empty()->isVisible());
    // Rows come newest first, matching the log's order.
    const auto rows = p.page->findChildren<QLabel*>(u"messageText"_s);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->text(), u"newer"_s);
    EXPECT_EQ(rows[1]->text(), u"older"_s);

    const QList<LogEntry> log = p.w.log();
    const AppLocalizationsEn en;
    // Copy-all joins the entries newest first, each as the formatted time, two spaces and the
    // text, separated by a blank line.
    const QString expected = formatDateTime(en, log[0].time) + u"  newer\n\n"_s + formatDateTime(en, log[1].time) + u"  older"_s;
    QTest::mouseClick(p.button(u"messagesCopyAll"_s), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    ASSERT_TRUE(p.w.notice());
    EXPECT_EQ(p.w.notice()->text(), u"Copied"_s);
    // The "Copied" notice goes through the plain path, so the log keeps its two entries.
    EXPECT_EQ(p.w.log().size(), 2) << "the copy notice is not logged";

    const auto copies = p.page->findChildren<QToolButton*>(u"messageCopy"_s);
    ASSERT_EQ(copies.size(), 2);
    // The second per-row copy button belongs to "older" and copies only that text.
    QTest::mouseClick(copies[1], Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"older"_s);

    QTest::mouseClick(p.button(u"messagesClear"_s), Qt::LeftButton);
    test::pump(5);
    EXPECT_TRUE(p.w.log().isEmpty());
    EXPECT_TRUE(p.empty()->isVisible());
    EXPECT_FALSE(p.button(u"messagesClear"_s)->isEnabled());
}

}  // namespace
