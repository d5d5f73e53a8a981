/*
 * Drives the git spike page through its widgets against a local git daemon that serves a
 * repository with a commit and one without, and checks the text the page reports. SetUp builds
 * both repositories, starts the daemon over their folder and creates the page with the documents
 * temp folder as the root for clones. runWith fills the address, user and token fields, clicks the
 * clone button and waits for the run to end, while a ButtonStates filter records each enable
 * change so the busy state is checked even for a run that is over before the click returns.
 * Further tests check how the target folder is derived and that the sign-out button signs the
 * cloud user out.
 */
#include "core/cloud/cloud_providers.h"
#include "core/state/provider_container.h"
#include "features/spike/git_spike_page.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace zorvik;
using test::GitRepo;
using test::TempDir;

namespace {

// Records what the button shows at each of its enable changes. A run that ends
// before the click returns (a failure found at once) is over by the time the test
// looks, so the busy state is checked where it changes instead.
class ButtonStates : public QObject {
public:
    // One snapshot per enable change: the button's enabled flag, whether the page is running, and
    // the button's label at that moment.
    struct State {
        bool enabled;
        bool running;
        QString text;
    };
    ButtonStates(QPushButton* button, const GitSpikePage* page) : _button(button), _page(page) {
        // The filter only lives for one runWith call; Qt drops a destroyed filter from the button,
        // so it stops recording after that call.
        button->installEventFilter(this);
    }
    std::vector<State> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _button && event->type() == QEvent::EnabledChange) {
            seen.push_back({_button->isEnabled(), _page->running(), _button->text()});
        }
        // Returning false passes the event on to the button, so the filter only observes.
        return false;
    }

private:
    QPushButton* _button;
    const GitSpikePage* _page;
};

// A git daemon serving two repositories, one with a commit and one without.
class GitSpikePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The repository gets one committed file, so a clone of it has a branch and a HEAD commit.
        GitRepo full(served.file(QStringLiteral("demo.git")));
        full.commitFile(QStringLiteral("a.txt"), "a\n");
        // Left without commits; the cast to void keeps the otherwise unused variable from being
        // warned about.
        GitRepo empty(served.file(QStringLiteral("empty.git")));
        (void)empty;
        // Started only after both repositories exist, serving the whole served folder.
        daemon = std::make_unique<test::GitDaemon>(served.path());
        ASSERT_TRUE(daemon->isRunning());
        // The callable hands the page the documents folder; clones land under it in
        // zorvik_spike/<name>, as the first test expects.
        page = std::make_unique<GitSpikePage>(container, nullptr, [this] { return documents.path(); });
    }

    QString runWith(const QString& address, const QString& user = {}, const QString& token = {}) {
        page->findChild<QLineEdit*>(QStringLiteral("addressField"))->setText(address);
        page->findChild<QLineEdit*>(QStringLiteral("userField"))->setText(user);
        page->findChild<QLineEdit*>(QStringLiteral("tokenField"))->setText(token);
        auto* button = page->findChild<QPushButton*>(QStringLiteral("cloneButton"));
        ButtonStates states(button, page.get());
        QTest::mouseClick(button, Qt::LeftButton);
        // Only checked when the run is still going after the click; a run that failed at once has
        // already finished here.
        if (page->running()) {
            EXPECT_FALSE(button->isEnabled());
            EXPECT_EQ(button->text(), QStringLiteral("Läuft …"));
        }
        // Pumps events until the run ends; the button must then be enabled again with its idle
        // label.
        EXPECT_TRUE(test::waitUntil([this] { return !page->running(); }));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->text(), QStringLiteral("Klonen und Status lesen"));
        // Disabled when the run began; enabled again when it ended, until then
        // showing that it runs.
        EXPECT_EQ(states.seen.size(), 2u);
        // Guards the indexing below when a different number of changes was recorded.
        if (states.seen.size() == 2) {
            EXPECT_FALSE(states.seen[0].enabled);
            EXPECT_TRUE(states.seen[0].running);
            EXPECT_TRUE(states.seen[1].enabled);
            EXPECT_FALSE(states.seen[1].running);
            // The re-enable is seen while the busy label still shows, so the page must enable the
            // button before restoring its text; swapping those steps makes this fail.
            EXPECT_EQ(states.seen[1].text, QStringLiteral("Läuft …"));
        }
        return page->output();
    }

    TempDir served;
    TempDir documents;
    std::unique_ptr<test::GitDaemon> daemon;
    ProviderContainer container;
    std::unique_ptr<GitSpikePage> page;
};

}  // namespace

TEST_F(GitSpikePageTest, ClonesFromDaemonAndShowsStatusLines) {
    // The folder name comes from the last address segment without ".git": demo.git gives
    // zorvik_spike/demo.
    const QString target = documents.file(QStringLiteral("zorvik_spike/demo"));
    EXPECT_EQ(runWith(daemon->url(QStringLiteral("demo.git"))),
              QStringLiteral("Geklont nach ") + target + QStringLiteral("\nBranch: main\nÄnderungen: 0"));
    // rev-parse HEAD succeeding shows that the clone has a checked-out commit.
    EXPECT_EQ(test::runGit(target, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).exitCode, 0);

    // A second run into the same, now non-empty folder fails in the clone.
    EXPECT_TRUE(runWith(daemon->url(QStringLiteral("demo.git"))).startsWith(QStringLiteral("Fehler: ")));
}

// The empty repository has no commit to point HEAD at, so the page reports the branch as
// "(detached)".
TEST_F(GitSpikePageTest, RepositoryWithoutCommitsShowsDetached) {
    // A user name without a token still clones without credentials.
    EXPECT_EQ(runWith(daemon->url(QStringLiteral("empty.git")), QStringLiteral("someone")),
              QStringLiteral("Geklont nach ") + documents.file(QStringLiteral("zorvik_spike/empty")) +
                  QStringLiteral("\nBranch: (detached)\nÄnderungen: 0"));
}

// missing.git is not served, so the clone fails even with a user and token given.
TEST_F(GitSpikePageTest, FailureShowsErrorLine) {
    EXPECT_TRUE(runWith(daemon->url(QStringLiteral("missing.git")), QStringLiteral("u"), QStringLiteral("t"))
                    .startsWith(QStringLiteral("Fehler: ")));
}

TEST_F(GitSpikePageTest, FieldsAndTargetFolder) {
    EXPECT_EQ(page->findChild<QLineEdit*>(QStringLiteral("tokenField"))->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(page->findChild<QLineEdit*>(QStringLiteral("addressField"))->text().startsWith(QStringLiteral("https://")));
    EXPECT_EQ(page->findChild<QToolButton*>(QStringLiteral("signOutButton"))->toolTip(), QStringLiteral("Abmelden"));
    struct Case { const char* address; const char* folder; };
    // Traces: ".git" is stripped from an https address, surrounding spaces are trimmed and the
    // scp-style "host:team/tool.git" also gives "tool", and a path without a suffix keeps its last
    // segment.
    const Case cases[] = {
        {"https://example.com/team/tool.git", "/docs/zorvik_spike/tool"},
        {"  git@example.com:team/tool.git  ", "/docs/zorvik_spike/tool"},
        {"https://example.com/team/plain", "/docs/zorvik_spike/plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GitSpikePage::targetFolderFor(QStringLiteral("/docs"), QString::fromUtf8(c.address)),
                  QString::fromUtf8(c.folder));
    }
}

TEST(GitSpikePageSignOut, SignsTheUserOut) {
    test::CloudSandbox sandbox;
    auto app = sandbox.app();
    sandbox.createUser(QStringLiteral("ada@example.com"));
    test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.com"));
    // The container hands the page the sandbox app, so sign-out acts on the user signed in just
    // above.
    ProviderContainer container({cloudAppProvider.overrideWithValue(app.get())});
    GitSpikePage page(container);
    QTest::mouseClick(page.findChild<QToolButton*>(QStringLiteral("signOutButton")), Qt::LeftButton);
    // Sign-out completes asynchronously; the test waits until the app has no current user.
    EXPECT_TRUE(test::waitUntil([&] { return !app->auth()->currentUser().has_value(); }));
}
