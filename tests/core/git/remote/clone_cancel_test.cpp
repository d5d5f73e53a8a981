// Cancel after the pack has arrived: while the clone checks its files out. The
// checkout is held at its first file by a smudge filter of the user's that waits
// for the test's word (a file), so the cancel lands there whatever the machine's
// speed; the clone then ends cancelled and its folder is gone, as in every
// earlier step.
#include "core/git/cancel_token.h"
#include "transfer_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// The filter driver "hold" in the user's configuration while it lives: its smudge
// says that it started (a file) and waits until the test releases it (another).
class HoldingFilter {
public:
    explicit HoldingFilter(const TempDir& dir)
        : started(dir.file(QStringLiteral("started"))), released(dir.file(QStringLiteral("released"))) {
        const QString command = QStringLiteral("touch '%1'; while [ ! -e '%2' ]; do sleep 0.02; done; cat")
                                    .arg(started, released);
        runGit(dir.path(), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("filter.hold.smudge"),
                            command});
    }
    ~HoldingFilter() {
        release();
        runGit(QDir::tempPath(), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("--remove-section"),
                                  QStringLiteral("filter.hold")});
    }
    void release() const {
        QFile file(released);
        file.open(QIODevice::WriteOnly);
    }

    const QString started;
    const QString released;
};

}  // namespace

TEST(CloneCancel, CancelDuringTheCheckoutRemovesTheClone) {
    TempDir root;
    GitRepo seed;
    seed.write(QStringLiteral(".gitattributes"), "*.txt filter=hold\n");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) seed.write(QString::fromLatin1(name), name + QByteArray("\n"));
    seed.git({QStringLiteral("add"), QStringLiteral(".")});
    seed.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("held")});
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(),
                         root.file(QStringLiteral("held.git"))});
    GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());

    const TempDir scratch;
    const HoldingFilter filter(scratch);
    const QString path = scratch.file(QStringLiteral("clone"));
    auto token = std::make_shared<CancelToken>();
    QFuture<void> clone = gitService().clone(nullptr, path, daemon.url(QStringLiteral("held.git")), token);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(filter.started) || clone.isFinished(); }, 60000));
    ASSERT_FALSE(clone.isFinished());
    token->cancel();
    filter.release();
    EXPECT_TRUE((failure<void, GitCancelledException>(clone)));
    EXPECT_FALSE(QFileInfo::exists(path));
}
