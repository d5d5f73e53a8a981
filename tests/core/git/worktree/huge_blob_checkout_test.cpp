// A blob far larger than every other file is written to the working tree without
// a second copy of it in memory: by the clone's own checkout and by later
// checkouts (libgit2's, followed by the rewrite under the tree's attributes). The
// peak resident size of the process during the operation is measured by the
// kernel's own mark, not sampled; git's clone writes the same bytes.
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/peak_resident.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <functional>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;
using test::TempDir;
using test::await;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

// Large enough that a copy stands out from everything else the process holds,
// small enough for the suite; it packs to a few KB.
constexpr qsizetype kBlobSize = qsizetype(64) << 20;

QByteArray hugeContent() {
    QByteArray block(4096, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    QByteArray content;
    content.reserve(kBlobSize);
    while (content.size() < kBlobSize) content.append(block);
    return content;
}

QByteArray digestOf(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&f);
    return hash.result().toHex();
}

// What the process held at most while `operation` ran, beyond what it held before.
std::size_t peakGrowthOf(const std::function<void()>& operation) {
    EXPECT_TRUE(test::resetPeakResident());
    const std::size_t before = test::resident().value_or(0);
    operation();
    const std::size_t peak = test::peakResident().value_or(0);
    return peak > before ? peak - before : 0;
}

}  // namespace

TEST(HugeBlobCheckout, WrittenWithoutASecondCopyInMemory) {
    if (!test::resetPeakResident() || !test::peakResident()) GTEST_SKIP() << "no peak resident size on this system";
    struct Case {
        const char* name;
        const char* branch;  // the origin's branch cloned
        const char* later;   // the branch switched to after the clone; none for the clone's own checkout
    };
    const std::vector<Case> cases = {
        {"clone, no attributes", "plain", nullptr},
        {"clone, attributes for other files", "attributes", nullptr},
        {"switch, attributes for other files", "attributes-before", "attributes"},
    };
    std::string expected;
    // One origin: the blob is hashed and stored once. "plain" holds it without
    // attribute files; "attributes" beside one, on top of "attributes-before".
    GitRepo origin;
    {
        const QByteArray content = hugeContent();
        expected = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().toStdString();
        origin.commitFile(u"small.txt"_s, "a line\n");
        origin.git({u"branch"_s, u"base"_s});
        origin.write(u"huge.bin"_s, content);
    }
    origin.git({u"add"_s, u"huge.bin"_s});
    origin.git({u"commit"_s, u"-q"_s, u"-m"_s, u"huge"_s});
    origin.git({u"branch"_s, u"plain"_s});
    origin.git({u"switch"_s, u"-q"_s, u"-c"_s, u"attributes-before"_s, u"base"_s});
    origin.commitFile(u".gitattributes"_s, "*.txt text eol=crlf\n");
    origin.git({u"switch"_s, u"-q"_s, u"-c"_s, u"attributes"_s});
    origin.git({u"checkout"_s, u"-q"_s, u"plain"_s, u"--"_s, u"huge.bin"_s});
    origin.git({u"commit"_s, u"-q"_s, u"-m"_s, u"huge"_s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        origin.git({u"symbolic-ref"_s, u"HEAD"_s, u"refs/heads/"_s + QString::fromLatin1(c.branch)});
        TempDir target;
        const QString ours = target.file(u"ours"_s);
        const QString theirs = target.file(u"theirs"_s);
        std::size_t growth = 0;
        if (c.later) {
            const QString later = QString::fromLatin1(c.later);
            await(service.clone(nullptr, ours, origin.path()));
            GitRepo(ours, false).git({u"branch"_s, u"-q"_s, later, u"origin/"_s + later});
            growth = peakGrowthOf([&] { await(service.switchBranch(ours, later)); });
            origin.git({u"clone"_s, u"-q"_s, u"-b"_s, later, origin.path(), theirs});
        } else {
            growth = peakGrowthOf([&] { await(service.clone(nullptr, ours, origin.path())); });
            origin.git({u"clone"_s, u"-q"_s, origin.path(), theirs});
        }
        EXPECT_EQ(digestOf(ours + u"/huge.bin"_s).toStdString(), expected);
        EXPECT_EQ(digestOf(theirs + u"/huge.bin"_s).toStdString(), expected);
        EXPECT_EQ(GitRepo(ours, false).git({u"status"_s, u"--porcelain"_s}), QString());
        // The blob once, and room for the rest of the operation: a copy of it
        // would pass the mark.
        EXPECT_LT(double(growth), 1.5 * double(kBlobSize)) << "grew " << growth / (1 << 20) << " MB";
    }
}
