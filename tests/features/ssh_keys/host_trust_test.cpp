// The trust and passphrase prompts around a transfer. Host-key failures come from a
// scripted action (no server is needed to decide what the prompt does with them);
// passphrase failures come from the real key service over an encrypted key that
// ssh-keygen made in a temporary OpenSSH folder.

#include "core/async/task_future.h"
#include "core/async/worker.h"
#include "features/ssh_keys/host_trust.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "ssh_fixtures.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPromise>

#include <deque>
#include <variant>

namespace zorvik {
namespace {

using namespace test;

// Each run takes the next outcome: a value or a failure.
class ScriptedAction {
public:
    using Outcome = std::variant<int, std::exception_ptr>;
    // The script needs at least one outcome, since each run reads its front.
    explicit ScriptedAction(std::deque<Outcome> script) : script_(std::move(script)) {}
    std::function<QFuture<int>()> action() {
        return [this] {
            ++runs;
            Outcome next = script_.front();
            // The last outcome is never popped, so it repeats: {hostKey(false), 42} fails once and
            // then returns 42 on every later run.
            if (script_.size() > 1) script_.pop_front();
            // A value becomes an already finished future; a stored exception becomes a future
            // failed with it.
            if (auto* value = std::get_if<int>(&next)) return readyFuture(*value);
            return failedFuture<int>(std::get<std::exception_ptr>(next));
        };
    }
    // Counts calls of the action, so a test can see whether the retry wrapper ran it again.
    int runs = 0;

private:
    std::deque<Outcome> script_;
};

// changed=false stands for a first connection and true for a key that no longer matches; an empty
// fingerprint is passed in one test to see that no trust is offered.
std::exception_ptr hostKey(bool changed, const QString& fingerprint = QStringLiteral("SHA256:newKeyFingerprint")) {
    return std::make_exception_ptr(HostKeyException(QStringLiteral("git.example.org"), fingerprint, changed));
}

class HostTrustTest : public ::testing::Test {
protected:
    TempDir home;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    std::shared_ptr<SshKeyService> service = std::make_shared<SshKeyService>(storage, SystemSsh(home.path()));
    // The window's container overrides the key service, so retryWithHostTrust stores trust in this
    // test's in-memory storage.
    UiWindow ui{{sshKeyServiceProvider.overrideWithValue(service)}};
    // The navigator's top screen is the widget the prompts are raised for.
    QWidget* screen = ui.navigator->top();

    QFuture<int> start(std::function<QFuture<int>()> action) {
        return toFuture(retryWithHostTrust<int>(std::move(action), ui.container, screen));
    }
    std::optional<QString> trusted() {
        const auto entries = storage->entries();
        // Trusting a host writes its fingerprint under "ssh_host:<host>"; nullopt means nothing
        // was stored.
        const auto it = entries.find(QStringLiteral("ssh_host:git.example.org"));
        return it == entries.end() ? std::nullopt : std::optional<QString>(*it);
    }
};

template <typename E>
void expectFailure(QFuture<int> future) {
    // await rethrows the exception the future failed with, so the type check sees the original
    // error.
    EXPECT_THROW(await(future), E);
}

TEST_F(HostTrustTest, FirstConnectionTrustedOnceThenTheActionSucceeds) {
    // First run: unknown host; after Trust the retry returns 42.
    ScriptedAction script({hostKey(false), 42});
    QFuture<int> result = start(script.action());
    QDialog* dialog = waitForDialog(QStringLiteral("hostTrustDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labelText(dialog, "dialogTitle"), QStringLiteral("Unknown server"));
    EXPECT_TRUE(labelText(dialog, "hostTrustMessage").startsWith("You are connecting to git.example.org for the first time."));
    EXPECT_NE(dialog->findChild<QLabel*>("hostTrustMessage")->property("tone"), QVariant(QStringLiteral("error")));
    auto* fingerprint = dialog->findChild<QLabel*>("hostTrustFingerprint");
    EXPECT_EQ(fingerprint->text(), QStringLiteral("SHA256:newKeyFingerprint"));
    EXPECT_TRUE(fingerprint->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(dialog->findChild<QPushButton*>("hostTrustTrust")->text(), QStringLiteral("Trust"));
    click(dialog, "hostTrustTrust");

    EXPECT_EQ(await(result), 42);
    // Two runs: the failing one and exactly one retry after trusting.
    EXPECT_EQ(script.runs, 2);
    EXPECT_EQ(trusted(), QStringLiteral("SHA256:newKeyFingerprint"));
    // The retry succeeded, so no second trust prompt may be open.
    EXPECT_FALSE(visibleDialog("hostTrustDialog")) << "one dialog only";
}

TEST_F(HostTrustTest, ChangedKeyWarnsAndTrustingReplacesTheOldFingerprint) {
    // An old fingerprint is stored first so the test can see it replaced, not added beside it.
    await(service->trustHost("git.example.org", "SHA256:oldKeyFingerprint"));
    ScriptedAction script({hostKey(true), 7});
    QFuture<int> result = start(script.action());
    QDialog* dialog = waitForDialog(QStringLiteral("hostTrustDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labelText(dialog, "dialogTitle"), QStringLiteral("The server’s key has changed"));
    EXPECT_TRUE(labelText(dialog, "hostTrustMessage").startsWith("The key of git.example.org no longer matches"));
    EXPECT_EQ(dialog->findChild<QLabel*>("hostTrustMessage")->property("tone"), QVariant(QStringLiteral("error")));
    EXPECT_EQ(dialog->findChild<QPushButton*>("hostTrustTrust")->text(), QStringLiteral("Trust anyway"));
    click(dialog, "hostTrustTrust");
    EXPECT_EQ(await(result), 7);
    EXPECT_EQ(trusted(), QStringLiteral("SHA256:newKeyFingerprint"));
}

TEST_F(HostTrustTest, CancelAndEscapeRethrowTheHostKeyErrorAndStoreNothing) {
    // Cancel button on the first pass, Escape on the second, each with a fresh script and future.
    for (const bool escape : {false, true}) {
        ScriptedAction script({hostKey(false), 1});
        QFuture<int> result = start(script.action());
        QDialog* dialog = waitForDialog(QStringLiteral("hostTrustDialog"));
        ASSERT_TRUE(dialog);
        if (escape) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            click(dialog, "hostTrustCancel");
        }
        expectFailure<HostKeyException>(result);
        // Declining means no retry: the action ran once and nothing was stored.
        EXPECT_EQ(script.runs, 1);
        EXPECT_EQ(trusted(), std::nullopt);
    }
}

TEST_F(HostTrustTest, NoTrustOfferedForAKeyWithoutFingerprint) {
    // Without a fingerprint there is nothing to trust: the error is rethrown, no dialog appears
    // and the action is not rerun.
    ScriptedAction script({hostKey(false, QString()), 1});
    QFuture<int> result = start(script.action());
    expectFailure<HostKeyException>(result);
    EXPECT_FALSE(visibleDialog("hostTrustDialog"));
    EXPECT_EQ(script.runs, 1);
}

TEST_F(HostTrustTest, OtherFailuresPassThroughUnchanged) {
    // Neither a host-key nor a passphrase failure, so the wrapper rethrows it as is.
    ScriptedAction script({std::make_exception_ptr(GitCancelledException()), 1});
    QFuture<int> result = start(script.action());
    expectFailure<GitCancelledException>(result);
    EXPECT_EQ(script.runs, 1);
}

// Passphrases against the real service: an encrypted key of the OpenSSH folder is the
// default, so every credentials request needs its passphrase.
class PassphraseTest : public HostTrustTest {
protected:
    // An ed25519 key encrypted with "right horse" in the fake home's .ssh folder, so each
    // credentials request needs that passphrase.
    void SetUp() override { keygen(home.path() + "/.ssh/id_ed25519", "ed25519", "right horse"); }
    std::function<QFuture<int>()> connect() {
        return [this] {
            ++runs;
            // Once hostKeyAfter is set, runs beyond that count fail with an unknown-host error
            // instead of asking for credentials.
            if (hostKeyAfter && runs > *hostKeyAfter) return failedFuture<int>(hostKey(false));
            QFuture<std::shared_ptr<const SshCredentials>> credentials =
                service->credentials(QStringLiteral("git"), QStringLiteral("git.example.org"));
            // A missing or wrong passphrase fails the credentials future, which fails the run and
            // leads to a passphrase prompt.
            return credentials.then([](std::shared_ptr<const SshCredentials>) { return 1; });
        };
    }
    // Answers one passphrase prompt; whether it showed the "wrong" line.
    bool answer(const QString& passphrase) {
        QDialog* dialog = waitForDialog(QStringLiteral("passphraseDialog"));
        if (!dialog) throw std::runtime_error("no passphrase dialog");
        // The "wrong" label is present only when the previous passphrase was rejected.
        const bool wrong = dialog->findChild<QLabel*>("passphraseWrong") != nullptr;
        EXPECT_EQ(labelText(dialog, "dialogTitle"), QStringLiteral("Passphrase for ~/.ssh/id_ed25519"));
        auto* field = dialog->findChild<QLineEdit*>("passphraseField");
        EXPECT_TRUE(field->text().isEmpty()) << "a fresh field every time";
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, passphrase);
        // Each typed character shows as one U+2022 bullet: "wrong 1" shows 7 bullets.
        EXPECT_EQ(field->displayText(), QString(passphrase.size(), QChar(0x2022))) << "obscured with bullets";
        click(dialog, "passphraseUnlock");
        // Waits for the dialog to close so the next answer call finds the following prompt, not
        // this one.
        waitUntil([] { return !visibleDialog("passphraseDialog"); });
        return wrong;
    }
    int runs = 0;
    std::optional<int> hostKeyAfter;
};

TEST_F(PassphraseTest, RightPassphraseUnlocksTheKey) {
    QFuture<int> result = start(connect());
    EXPECT_FALSE(answer("right horse"));
    EXPECT_EQ(await(result), 1);
    // Run 1 needed the passphrase, run 2 used the right one and returned 1.
    EXPECT_EQ(runs, 2);
}

TEST_F(PassphraseTest, ThreeWrongPassphrasesThenTheFailureIsRethrown) {
    QFuture<int> result = start(connect());
    EXPECT_FALSE(answer("wrong 1"));
    EXPECT_TRUE(answer("wrong 2"));
    // The third prompt still says "wrong", since "wrong 2" was rejected; its empty answer fails
    // too.
    EXPECT_TRUE(answer("")) << "an empty passphrase is remembered too, and fails";
    try {
        await(result);
        FAIL() << "the fourth failure is rethrown";
    } catch (const SshPassphraseRequiredException& e) {
        EXPECT_TRUE(e.wrong());
    }
    // Three prompts give four runs; the fourth failure is rethrown instead of prompting again.
    EXPECT_EQ(runs, 4);
    EXPECT_FALSE(visibleDialog("passphraseDialog"));
}

TEST_F(PassphraseTest, CancelRethrows) {
    QFuture<int> result = start(connect());
    QDialog* dialog = waitForDialog(QStringLiteral("passphraseDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, "passphraseCancel");
    expectFailure<SshPassphraseRequiredException>(result);
    // Cancel rethrows at once, so the action is not run again.
    EXPECT_EQ(runs, 1);
}

TEST_F(PassphraseTest, NoTrustPromptAfterTwoAcceptedPrompts) {
    hostKeyAfter = 2;
    QFuture<int> result = start(connect());
    EXPECT_FALSE(answer("wrong 1"));
    EXPECT_TRUE(answer("right horse"));
    expectFailure<HostKeyException>(result);
    // Trace: run 1 asks for the passphrase, run 2 gets the wrong one, and run 3 fails on the host
    // key; after the two accepted prompts that failure is rethrown with no trust dialog.
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(visibleDialog("hostTrustDialog"));
}

TEST_F(HostTrustTest, ScreenClosedDuringTheRunRethrowsWithoutADialog) {
    // Covers both failure kinds that normally lead to a prompt: a host-key failure and a
    // passphrase request.
    for (auto failure : {hostKey(false), std::make_exception_ptr(SshPassphraseRequiredException("k", "key", false))}) {
        // A child of the window that serves as the screen the prompt would be raised for.
        auto* closing = new QWidget(ui.window.get());
        QPromise<int> pending;
        pending.start();
        int runs = 0;
        QFuture<int> result = toFuture(retryWithHostTrust<int>(
            [&] {
                ++runs;
                return pending.future();
            },
            ui.container, closing));
        // The screen is deleted while the run is pending, so when it fails there is no screen to
        // prompt on.
        delete closing;
        pending.setException(failure);
        // setException then finish settles the pending future as failed, which the wrapper then
        // handles.
        pending.finish();
        EXPECT_ANY_THROW(await(result));
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(visibleDialog("hostTrustDialog"));
        EXPECT_FALSE(visibleDialog("passphraseDialog"));
    }
}

}  // namespace
}  // namespace zorvik
