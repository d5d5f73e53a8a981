// A program ended by a signal in the middle of receiving a pack, beside git: git
// removes its half-made clone and its temporary pack files on SIGTERM; so does
// the engine. The server (git daemon) sends the first part of the pack and then
// waits, so the signal always comes while the pack is on its way in.
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/child_process.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <signal.h>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;
using test::TempDir;
using test::await;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

QStringList temporaries(const QString& packFolder) {
    // Ours and libgit2's indexer's.
    return QDir(packFolder).entryList({u"tmp_*"_s, u"pack_git2_*"_s}, QDir::Files);
}

QByteArray noise(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

}  // namespace

// The child side: one transfer that the parent ends with a signal.
TEST(EndedTransfer, Child) {
    const QString operation = qEnvironmentVariable("ZORVIK_ENDED_CHILD_OPERATION");
    if (operation.isEmpty()) GTEST_SKIP() << "started by EndedTransfer.* only";
    const QString url = qEnvironmentVariable("ZORVIK_ENDED_CHILD_URL");
    const QString path = qEnvironmentVariable("ZORVIK_ENDED_CHILD_PATH");
    if (operation == u"clone"_s) await(service.clone(nullptr, path, url), 600000);
    if (operation == u"fetch"_s) await(service.fetch(path, nullptr), 600000);
    ADD_FAILURE() << "the transfer ended";
}

TEST(EndedTransfer, BySignalLeavesNoCloneAndNoTemporaryPack) {
    const TempDir root;
    GitRepo seed;
    seed.commitFile(u"README.md"_s, "hello\n");
    const QString bare = root.file(u"served.git"_s);
    seed.git({u"clone"_s, u"-q"_s, u"--bare"_s, seed.path(), bare});
    // A working clone made before the served repository grows.
    const QString mine = root.file(u"mine"_s);
    seed.git({u"clone"_s, u"-q"_s, bare, mine});
    seed.write(u"noise.bin"_s, noise(1 << 20));
    seed.git({u"add"_s, u"."_s});
    seed.git({u"commit"_s, u"-qm"_s, u"noise"_s});
    seed.git({u"push"_s, u"-q"_s, bare, u"main"_s});
    // The server's pack-objects hands out its first part and stalls (upload-pack
    // takes the hook from the user's configuration only).
    const QString hook = root.file(u"stall.sh"_s);
    {
        QFile script(hook);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n\"$@\" | { head -c 60000; exec sleep 40; }\n");
    }
    QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    seed.git({u"config"_s, u"--global"_s, u"uploadpack.packObjectsHook"_s, hook});
    test::GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const QString url = daemon.url(u"served.git"_s);
    GitRepo(mine, false).git({u"remote"_s, u"set-url"_s, u"origin"_s, url});

    struct Case {
        const char* operation;
        int signal;
    };
    for (const Case c : {Case{"clone", SIGTERM}, Case{"clone", SIGINT}, Case{"fetch", SIGTERM}}) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.signal));
        const QString operation = QString::fromLatin1(c.operation);
        const QString path = operation == u"clone"_s ? root.file(u"clone"_s) : mine;
        const QString packs = path + u"/.git/objects/pack"_s;
        auto child = test::startThisProgram(u"EndedTransfer.Child"_s, {{u"ZORVIK_ENDED_CHILD_OPERATION"_s, operation},
                                                                      {u"ZORVIK_ENDED_CHILD_URL"_s, url},
                                                                      {u"ZORVIK_ENDED_CHILD_PATH"_s, path}});
        ASSERT_TRUE(child);
        bool receiving = false;
        for (int i = 0; i < 6000 && !receiving; ++i) {
            receiving = !temporaries(packs).isEmpty();
            if (!receiving) QTest::qWait(10);
        }
        ASSERT_TRUE(receiving);
        ::kill(pid_t(child->processId()), c.signal);
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
        if (operation == u"clone"_s) {
            EXPECT_FALSE(QFileInfo::exists(path));
        } else {
            EXPECT_EQ(temporaries(packs), QStringList());
        }
    }
    seed.git({u"config"_s, u"--global"_s, u"--unset"_s, u"uploadpack.packObjectsHook"_s});
}
