/*
 * Tests UpdateNotice, the banner that offers a newer version for download. Screen wires a loopback
 * HTTPS server in as the update source and a DesktopLauncher that only records program starts,
 * both through ProviderContainer overrides. It places the notice in a localized window and waits
 * until availableUpdateProvider has resolved, so each test sees the settled result. The tests
 * cover the localized texts, staying hidden without a newer version, opening the download page
 * through the launcher, and turning a launch failure into a plain notice through setShowNotice.
 */
#include "core/platform/desktop_launcher.h"
#include "core/platform/platform_errors.h"
#include "core/state/provider_container.h"
#include "features/update/update_notice.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"
#include "support/loopback_https_server.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace zorvik;
using Response = test::LoopbackHttpsServer::Response;

namespace {

// One program start as the launcher received it.
struct Started {
    QString executable;
    QStringList arguments;
};

// The repository list's top area: the notice in a window with a language and a
// container whose update source is the loopback server.
struct Screen {
    // Declared before the launcher's starter uses it and before the container, so it outlives
    // both.
    test::LoopbackHttpsServer server;
    std::vector<Started> started;
    // Read when the starter runs, not when Screen is built, so a test may set it afterwards.
    bool browserFails = false;
    // Every text the notice passes to its show-notice callback.
    QStringList notices;
    std::unique_ptr<ProviderContainer> container;
    // Declared after container, so the window, and the notice the layout reparents into it, is
    // destroyed before the container the notice was built with.
    QWidget window;
    UpdateNotice* notice = nullptr;

    Screen(Response response, const char* language)
        : server([response](const QByteArray&, const QByteArray&) { return response; }) {
        UpdateSource source;
        source.webHost = server.authority();
        // Shorter only where the server stays silent; even then a loaded machine needs
        // a while for the handshake and the request on loopback.
        source.timeoutMs = response.silent ? 2000 : 10000;
        source.sslConfiguration = server.clientConfiguration();
        // Starting a real browser is not possible here: the launcher gets a starter
        // that records the program instead.
        auto launcher = std::make_shared<DesktopLauncher>(
            QStringLiteral("linux"),
            [this](const QString& executable, const QStringList& arguments, const std::optional<QString>&,
                   DesktopLauncher::StartMode) -> QFuture<void> {
                // Recorded before the future is settled, so a failing start is still visible to
                // the test.
                started.push_back({executable, arguments});
                QPromise<void> promise;
                QFuture<void> future = promise.future();
                // The future is finished before it is returned; when browserFails is set, it
                // carries a ProcessException whose message is "nicht gefunden".
                promise.start();
                if (browserFails) {
                    promise.setException(std::make_exception_ptr(
                        ProcessException(executable, arguments, QStringLiteral("nicht gefunden"))));
                }
                promise.finish();
                return future;
            });
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            updateSourceProvider.overrideWithValue(source), desktopLauncherProvider.overrideWithValue(launcher)});
        // Parented to the window, so widgets inside it take this locale's texts.
        new LocalizationScope(&window, QLocale(QString::fromLatin1(language)));
        auto* layout = new QVBoxLayout(&window);
        notice = new UpdateNotice(*container);
        notice->setShowNotice([this](const QString& text) { notices.append(text); });
        layout->addWidget(notice);
        layout->addWidget(new QLabel(QStringLiteral("repositories")), 1);
        window.resize(500, 300);
        window.show();
        // The check runs once; its result is what the notice shows.
        test::await(container->future(availableUpdateProvider));
        test::pump(20);
    }
};

}  // namespace

TEST(UpdateNotice, ShowsANewerVersionInTheWindowsLanguage) {
    struct Case {
        const char* language;
        const char* text;
        const char* button;
    };
    const Case cases[] = {
        {"en", "Version 0.2.0 is available", "Download"},
        {"de", "Version 0.2.0 ist verfügbar", "Herunterladen"},
        {"it", "È disponibile la versione 0.2.0", "Scarica"},
    };
    for (const Case& c : cases) {
        Screen screen(Response{200, "{\"version\": \"0.2.0\"}"}, c.language);
        // Looking the notice up by object name shows that UpdateNotice sets that name itself.
        auto* notice = screen.window.findChild<UpdateNotice*>(QStringLiteral("UpdateNotice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return notice->isVisible(); })) << c.language;
        EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("updateNoticeText"))->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(notice->findChild<QPushButton*>(QStringLiteral("updateNoticeDownload"))->text(),
                  QString::fromUtf8(c.button));
    }
}

TEST(UpdateNotice, NothingShownWithoutANewerVersion) {
    Response silent;
    silent.silent = true;
    // A same version, a 404, an array, a numeric version and a silent server all leave the notice
    // hidden.
    const Response responses[] = {{200, "{\"version\": \"0.1.3\"}"}, {404, "{\"version\": \"0.2.0\"}"},
                                  {200, "[\"0.2.0\"]"}, {200, "{\"version\": 2}"}, silent};
    for (const Response& response : responses) {
        Screen screen(response, "en");
        EXPECT_FALSE(screen.notice->isVisible()) << response.body.toStdString();
        // It takes no space: the list below starts at the top.
        EXPECT_EQ(screen.notice->height() == 0 || screen.notice->isHidden(), true);
        // Exactly one request per Screen, the silent case included.
        EXPECT_EQ(screen.server.requestedPaths().size(), 1);
    }
}

TEST(UpdateNotice, DownloadOpensTheDownloadPage) {
    Screen screen(Response{200, "{\"version\": \"1.0\"}"}, "en");
    ASSERT_TRUE(test::waitUntil([&] { return screen.notice->isVisible(); }));
    QTest::mouseClick(screen.notice->findChild<QPushButton*>(QStringLiteral("updateNoticeDownload")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.started.empty(); }));
    ASSERT_EQ(screen.started.size(), 1u);
    // The URL is the last argument of the recorded start and matches downloadPageUrl with its
    // default host.
    EXPECT_EQ(screen.started[0].arguments.last(), downloadPageUrl().toString());
    EXPECT_TRUE(downloadPageUrl().toString().endsWith(QStringLiteral("/#download")));
    // A successful start produces no notice.
    EXPECT_TRUE(screen.notices.isEmpty());
    // The check is not repeated.
    EXPECT_EQ(screen.server.requestedPaths().size(), 1);
}

TEST(UpdateNotice, BrowserFailureIsAPlainNotice) {
    Screen screen(Response{200, "{\"version\": \"1.0\"}"}, "de");
    screen.browserFails = true;
    // _open is called directly, without a click; the starter then sees browserFails as true.
    screen.notice->_open();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.notices.isEmpty(); }));
    ASSERT_EQ(screen.notices.size(), 1);
    // In German the notice is "Fehler: " followed by the exception's message.
    EXPECT_TRUE(screen.notices[0].startsWith(QStringLiteral("Fehler: "))) << screen.notices[0].toStdString();
    EXPECT_TRUE(screen.notices[0].contains(QStringLiteral("nicht gefunden")));
}
