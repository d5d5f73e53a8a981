// Which index files count as our own refresh of the index a watcher last saw, and
// the identity an index file is known by.
#include "core/git/index/own_index_writes.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <string>
#include <vector>

using namespace zorvik;
using git::IndexIdentity;
using git::OwnIndexWrites;

namespace {

// Identities no other test notes: the notes are shared by the whole process.
IndexIdentity identity(const std::string& name, qint64 modified = 1) {
    return {100, modified, QCryptographicHash::hash(QByteArray::fromStdString("own-index-writes " + name),
                                                    QCryptographicHash::Sha1)};
}

struct Step {
    std::string written;  // empty: nothing noted
    std::string replaced;
};

struct ChainCase {
    const char* name;
    std::vector<Step> notes;
    std::string forgotten;  // a note taken back, or empty
    std::string now;
    std::string before;
    bool onlyRefreshed;
};

void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.name;
}

class OwnIndexWritesChain : public testing::TestWithParam<ChainCase> {};

TEST_P(OwnIndexWritesChain, Table) {
    const ChainCase& c = GetParam();
    const std::string prefix = std::string(c.name) + "/";
    for (const Step& step : c.notes) {
        OwnIndexWrites::note(identity(prefix + step.written), identity(prefix + step.replaced).checksum);
    }
    if (!c.forgotten.empty()) OwnIndexWrites::forget(identity(prefix + c.forgotten));
    EXPECT_EQ(OwnIndexWrites::onlyRefreshedSince(identity(prefix + c.now), identity(prefix + c.before)),
              c.onlyRefreshed);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, OwnIndexWritesChain,
    testing::Values(
        ChainCase{"OneRefresh", {{"w1", "x"}}, "", "w1", "x", true},
        ChainCase{"TwoRefreshesInARow", {{"w1", "x"}, {"w2", "w1"}}, "", "w2", "x", true},
        // Somebody else's index (y) lies between what the watcher saw and ours.
        ChainCase{"OursOnTopOfAnother", {{"w1", "y"}}, "", "w1", "x", false},
        ChainCase{"ChainBrokenByAnother", {{"w1", "x"}, {"w2", "y"}}, "", "w2", "x", false},
        ChainCase{"NeverNoted", {}, "", "w1", "x", false},
        ChainCase{"TakenBack", {{"w1", "x"}}, "w1", "w1", "x", false}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST(OwnIndexWrites, AnotherTimeOrSizeIsAnotherFile) {
    const IndexIdentity written = identity("whole");
    OwnIndexWrites::note(written, identity("whole before").checksum);
    IndexIdentity later = written;
    later.modified += 1;
    IndexIdentity longer = written;
    longer.size += 1;
    EXPECT_TRUE(OwnIndexWrites::onlyRefreshedSince(written, identity("whole before")));
    EXPECT_FALSE(OwnIndexWrites::onlyRefreshedSince(later, identity("whole before")));
    EXPECT_FALSE(OwnIndexWrites::onlyRefreshedSince(longer, identity("whole before")));
}

// What readIndexIdentity makes of files: a real index, and files that cannot be
// told apart by their content.
TEST(OwnIndexWrites, IdentityOfIndexFiles) {
    test::GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    const QString index = repo.file(QStringLiteral(".git/index"));
    const auto first = git::readIndexIdentity(index);
    ASSERT_TRUE(first);
    QFile f(index);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    EXPECT_EQ(first->size, bytes.size());
    EXPECT_EQ(first->checksum, bytes.right(20));
    EXPECT_EQ(git::readIndexIdentity(index), first) << "read twice, the same";

    repo.git({QStringLiteral("add"), QStringLiteral("a.txt"), QStringLiteral("--chmod=+x")});
    EXPECT_NE(git::readIndexIdentity(index), first);

    // An index without its hash (git's index.skipHash leaves zeros) and a file too
    // short to be an index have no identity, so they never count as unchanged.
    QFile zeros(repo.file(QStringLiteral("zeros")));
    ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
    zeros.write(bytes.left(bytes.size() - 20) + QByteArray(20, '\0'));
    zeros.close();
    EXPECT_FALSE(git::readIndexIdentity(zeros.fileName()));
    repo.write(QStringLiteral("short"), "DIRC");
    EXPECT_FALSE(git::readIndexIdentity(repo.file(QStringLiteral("short"))));
    EXPECT_FALSE(git::readIndexIdentity(repo.file(QStringLiteral("absent"))));
}

}  // namespace
