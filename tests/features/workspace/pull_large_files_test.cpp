// The large-file step after a pull, against real peers: sshd on loopback serves the
// repository and answers git-lfs-authenticate with the address of the in-process LFS
// server; another clone made with the git program pushes commits with LFS pointers.
#include "core/async/guarded.h"
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/lfs/lfs_support.h"
#include "features/workspace/transfer_operations.h"
#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"
#include "workspace_fixture.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// One service instance shared by every test in this file; the tests hand it to pullWithLargeFiles
// only through its GitService interface.
const Libgit2GitService engine;
const GitService& service = engine;

QString s(const char* text) { return QString::fromUtf8(text); }

// Expected notices are compared as English text, so every pull here formats its messages with
// these English strings.
const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QLocale(QLocale::English));

// ASSERT_TRUE in a void helper only leaves the helper; the test continues and fails later when the
// script cannot run. Permissions are set after closing: owner read, write and execute, so sshd can
// run the file as a program.
void writeScript(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Builds the three-line pointer (version, oid, size) from pointerOf's values. pushLargeFiles
// commits this text in place of the content. The refused-download test compares the work file with
// it to show that the pointer was left unreplaced.
QByteArray pointerText(const QByteArray& content) {
    const LfsPointer pointer = pointerOf(content);
    return "version https://git-lfs.github.com/spec/v1\noid sha256:" + pointer.oid.toLatin1() + "\nsize " +
           QByteArray::number(pointer.size) + "\n";
}

class PullLargeFiles : public testing::Test {
protected:
    // The order matters. The LFS server starts first because the script embeds its endpoint. The
    // script is written before sshd starts because sshd's SetEnv puts bin first on PATH, which is
    // how the git-lfs-authenticate command finds the script.
    void SetUp() override {
        lfs = std::make_unique<LfsServer>(lfsTestCa());
        ASSERT_TRUE(lfs->isRunning());
        // %1 is replaced by QString::arg with the LFS endpoint; %s is left for printf, which fills
        // it with the script's second argument. The header therefore reads "RemoteAuth " followed
        // by that argument.
        writeScript(bin.file(s("git-lfs-authenticate")),
                    QStringLiteral("#!/bin/sh\n"
                                   "printf '{\"href\":\"%1/\",\"header\":{\"Authorization\":\"RemoteAuth %s\"},"
                                   "\"expires_in\":60}\\n' \"$2\"\n")
                        .arg(lfs->endpoint())
                        .toUtf8());
        sshd = std::make_unique<SshServer>(s("SetEnv PATH=%1:/usr/local/bin:/usr/bin:/bin\n").arg(bin.path()));
        ASSERT_TRUE(sshd->isRunning());
        const SshKeyPair key = makeSshKey(keys.path(), s("id"), s("ed25519"));
        sshd->authorize(key.publicKey);
        credentials = std::make_shared<SshKeyCredentials>(
            SshServer::user(), key.privateKey, key.publicKey, QString(), std::nullopt,
            SshCredentials::KnownHosts{{s("127.0.0.1"), sshd->hostKeyFingerprint()}});

        // .gitattributes is committed before any .bin file exists, so every later big<i>.bin falls
        // under the lfs filter.
        GitRepo seed;
        seed.commitFile(s(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n", s("track"));
        seed.commitFile(s("a.txt"), "a\n", s("initial"));
        bare = root.file(s("repo.git"));
        runGit(root.path(), {s("clone"), s("-q"), s("--bare"), seed.path(), bare});
        // Both clones come from the bare repository by local path; only mine is switched to SSH
        // below, while other keeps pushing by path.
        runGit(clones.path(), {s("clone"), s("-q"), bare, clones.file(s("mine"))});
        runGit(clones.path(), {s("clone"), s("-q"), bare, clones.file(s("other"))});
        mine = std::make_unique<GitRepo>(clones.file(s("mine")), false);
        other = std::make_unique<GitRepo>(clones.file(s("other")), false);
        // This clone talks to the server over SSH, as the application's clones do.
        mine->git({s("remote"), s("set-url"), s("origin"), sshd->url(bare)});
    }

    // The other user pushes a commit with the large files (pointers, objects on the
    // LFS server).
    QString pushLargeFiles(const QList<QByteArray>& contents) {
        // Each content is stored on the LFS server, and its pointer is written as big<i>.bin. For
        // example, two contents give big0.bin and big1.bin, which the tests read back.
        for (int i = 0; i < contents.size(); ++i) {
            lfs->addObject(contents[i]);
            other->write(s("big%1.bin").arg(i), pointerText(contents[i]));
        }
        other->git({s("add"), s(".")});
        other->git({s("commit"), s("-q"), s("-m"), s("large files")});
        other->git({s("push"), s("-q"), s("origin"), s("main")});
        // The pushed commit's id is returned so tests can compare it with HEAD after a
        // fast-forward, or with MERGE_HEAD after a started merge.
        return other->head();
    }

    QCoro::Task<QString> pull(PullMode mode, CancelTokenPtr token) {
        // The pointer is copied into the lambda, so each call of the credential source yields the
        // same trusted credentials.
        const GitCredentialsPtr given = credentials;
        return pullWithLargeFiles(
            service, mine->path(), mode, std::nullopt,
            [given]() -> QCoro::Task<GitCredentialsPtr> { co_return given; }, std::move(token), {}, *english);
    }
    // The same key without any trusted server.
    GitCredentialsPtr untrusting() const {
        // The static_cast relies on SetUp having stored an SshKeyCredentials. The shorter
        // constructor leaves out the known-hosts list, which makes a host-key check fail.
        const auto& key = static_cast<const SshKeyCredentials&>(*credentials);
        return std::make_shared<SshKeyCredentials>(key.username(), key.privateKey(), key.publicKey(), QString());
    }

    TempDir root;
    TempDir clones;
    TempDir bin;
    TempDir keys;
    // These are declared after the TempDirs, so they are destroyed first: both servers stop before
    // the directories they serve from are removed.
    std::unique_ptr<LfsServer> lfs;
    std::unique_ptr<SshServer> sshd;
    GitCredentialsPtr credentials;
    QString bare;
    std::unique_ptr<GitRepo> mine;
    std::unique_ptr<GitRepo> other;
};

}  // namespace

// The local commit keeps the merge from being a fast-forward, so a merge-mode pull leaves a
// started merge. Both large files must still be replaced by their contents.
TEST_F(PullLargeFiles, AStartedMergeWithTwoFilesNamesBoth) {
    mine->commitFile(s("mine.txt"), "mine\n", s("mine"));
    const QString theirs = pushLargeFiles({QByteArray(70000, 'x'), QByteArray("second large file\n")});

    EXPECT_EQ(awaitTask(pull(PullMode::merge, std::make_shared<CancelToken>())),
              s("Merged. Please review and finish with “Finish merge”.\n2 LFS files loaded"));
    EXPECT_EQ(mine->revParse(s("MERGE_HEAD")), theirs);
    EXPECT_EQ(mine->read(s("big0.bin")), QByteArray(70000, 'x'));
    EXPECT_EQ(mine->read(s("big1.bin")), QByteArray("second large file\n"));
}

TEST_F(PullLargeFiles, ARefusedDownloadAfterAFastForwardKeepsTheIntegration) {
    // With no local commit the pull fast-forwards ("Updated").
    const QString theirs = pushLargeFiles({QByteArray("refused content\n")});
    LfsServer::Behaviour refusing;
    // The script sends "RemoteAuth " plus its second argument, never "nobody", so the server
    // refuses the download. The first line still reports the pull, HEAD stays at theirs, and
    // big0.bin keeps its pointer text.
    refusing.requiredAuthorization = s("RemoteAuth nobody");
    lfs->setBehaviour(refusing);

    const QString text = awaitTask(pull(PullMode::merge, std::make_shared<CancelToken>()));
    const QStringList lines = text.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_EQ(lines[0], s("Updated"));
    EXPECT_TRUE(lines[1].startsWith(s("Error: "))) << text.toStdString();
    EXPECT_EQ(mine->head(), theirs);
    EXPECT_EQ(mine->read(s("big0.bin")), pointerText("refused content\n"));
}

TEST_F(PullLargeFiles, CancellingTheDownloadKeepsTheIntegration) {
    const QString theirs = pushLargeFiles({QByteArray("held back\n")});
    // These are atomics because the server's hook and the test's wait both read and write them.
    std::atomic<bool> downloading = false;
    std::atomic<bool> released = false;
    LfsServer::Behaviour holding;
    holding.beforeDownload = [&](const QString&) {
        downloading = true;
        // The hook blocks for at most 2000 × 10 ms = 20 s. This bounds the wait if the test never
        // sets released.
        for (int i = 0; i < 2000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    lfs->setBehaviour(holding);

    const auto token = std::make_shared<CancelToken>();
    QCoro::Task<QString> pulling = pull(PullMode::rebase, token);
    ASSERT_TRUE(waitUntil([&] { return downloading.load(); }, 60000));
    // The test cancels before releasing the hook; releasing first could let the download finish
    // before the cancellation is seen. The rebase-mode pull has nothing local to replay, so HEAD
    // still reaches theirs and only the second line reports the cancellation.
    token->cancel();
    released = true;
    EXPECT_EQ(awaitTask(std::move(pulling)), s("Updated\nCancelled."));
    EXPECT_EQ(mine->head(), theirs);
}

// Wraps an existing pointer as the coroutine a CredentialsSource returns.
QCoro::Task<GitCredentialsPtr> given(GitCredentialsPtr credentials) {
    co_return credentials;
}

// The download asks a question the pull did not (here: its first credentials trust no
// server): only the download runs again, and the pull's outcome stands either way.
TEST_F(PullLargeFiles, AQuestionOfTheDownloadRepeatsOnlyTheDownload) {
    // Both rounds share one fixture. Each round aborts any merge left by the previous round
    // (tryGit tolerates there being none), resets to origin/main and commits a different mine.txt.
    // The merge therefore never fast-forwards, and each push carries new content.
    for (const bool trust : {true, false}) {
        SCOPED_TRACE(trust ? "trusted" : "declined");
        mine->tryGit({s("merge"), s("--abort")});
        mine->git({s("reset"), s("-q"), s("--hard"), s("origin/main")});
        mine->commitFile(s("mine.txt"), trust ? "trust\n" : "decline\n", s("mine"));
        const QString theirs = pushLargeFiles({trust ? QByteArray("asked about\n") : QByteArray("declined\n")});
        int built = 0;
        int asked = 0;
        // The calls run in this order: call 1 (the pull) gets trusted credentials, call 2 (the
        // download's first try) gets untrusting ones and meets HostKeyException, and call 3 (the
        // retry) is trusted again.
        CredentialsSource source = [&]() {
            ++built;
            return given(built == 2 ? untrusting() : credentials);
        };
        // Stands in for the page's trust question: it asks once and answers.
        StepRetry retry = [&asked, trust](std::function<QFuture<int>()> step) -> QCoro::Task<int> {
            // The exception is saved and handled after the catch block, because C++ forbids
            // co_await inside a handler. The second step() therefore has to run outside it.
            std::exception_ptr failure;
            try {
                QFuture<int> first = step();
                const int written = co_await first;
                co_return written;
            } catch (const HostKeyException&) {
                failure = std::current_exception();
            }
            ++asked;
            if (!trust) std::rethrow_exception(failure);
            QFuture<int> again = step();
            const int written = co_await again;
            co_return written;
        };
        const QString text = awaitTask(pullWithLargeFiles(service, mine->path(), PullMode::merge, std::nullopt, source,
                                                          std::make_shared<CancelToken>(), {}, *english, retry));
        const QStringList lines = text.split(u'\n');
        ASSERT_EQ(lines.size(), 2) << text.toStdString();
        EXPECT_EQ(lines[0], s("Merged. Please review and finish with “Finish merge”."));
        // In the trusted round, the retried download loads the file. In the declined round, the
        // rethrown failure becomes an error line and no third credentials are built. Both rounds
        // ask exactly once.
        if (trust) {
            EXPECT_EQ(lines[1], s("1 LFS file loaded"));
            EXPECT_EQ(built, 3) << "the pull once, the download twice";
        } else {
            EXPECT_TRUE(lines[1].startsWith(s("Error: "))) << text.toStdString();
            EXPECT_EQ(built, 2);
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(mine->revParse(s("MERGE_HEAD")), theirs);
    }
}

// The same on the workspace page: the server's key is trusted for the pull and no
// longer when the large files are fetched; the page asks, and the pull is not run
// again (a second pull would find the merge under way and fail).
TEST_F(PullLargeFiles, OnThePageATrustQuestionOfTheDownloadKeepsThePullsOutcome) {
    WorkspaceHarness h;
    // The key is generated, authorized, made the default and its host trusted through the
    // harness's own services, so the page builds the pull's credentials itself.
    const SshKey key = await(h.sshKeys->generate(s("test key"), s("")));
    sshd->authorize(key.publicKey());
    await(h.sshKeys->setDefault(key.id()));
    await(h.sshKeys->trustHost(s("127.0.0.1"), sshd->hostKeyFingerprint()));
    mine->git({s("config"), s("user.name"), s("Ada")});
    mine->git({s("config"), s("user.email"), s("ada@example.com")});
    mine->commitFile(s("mine.txt"), "mine\n", s("mine"));
    const QString theirs = pushLargeFiles({QByteArray("on the page\n")});
    h.open(WorkspaceHarness::entryFor(sshd->url(bare)), mine->path());

    // Parking the pull lets the test remove the host trust after the pull's credentials were built
    // but before the download builds its own.
    h.git->hold(s("pull"));
    runDetached(h.state()._pull(), "pull");
    ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("pull")) == 1; }, 60000));
    // The pull has its credentials; the download builds its own without the trust.
    await(h.secure->remove(SshKeyService::hostPrefix + s("127.0.0.1")));
    h.git->release(s("pull"));
    QDialog* dialog = waitForDialog(s("hostTrustDialog"));
    ASSERT_TRUE(dialog);
    // The page stays busy while the trust question is open, so no second operation can start under
    // it.
    EXPECT_TRUE(h.state().busy);
    click(dialog, s("hostTrustTrust"));
    ASSERT_TRUE(h.waitForLog(1));
    EXPECT_FALSE(h.log().first().isError) << h.log().first().text.toStdString();
    EXPECT_EQ(h.log().first().text, s("Merged. Please review and finish with “Finish merge”.\n1 LFS file loaded"));
    // Exactly one pull call proves the trust answer repeated only the download.
    EXPECT_EQ(h.git->calls(s("pull")), 1);
    EXPECT_EQ(mine->revParse(s("MERGE_HEAD")), theirs);
    EXPECT_EQ(mine->read(s("big0.bin")), QByteArray("on the page\n"));
    EXPECT_TRUE(h.waitIdle());
}
