// The indexer of the packs a clone receives: packs made by the git program are
// indexed exactly as `git index-pack` indexes them, a clone over git daemon is
// whole by git's own checks, and packs a hostile server could send are refused
// without leaving a file behind. The hostile packs are built here byte by byte and
// handed to the indexer directly: no real server sends them.
#include "core/git/pack/pack_indexer.h"

#include "core/git/libgit2_git_service.h"
#include "hand_pack.h"
#include "support/async_helpers.h"
#include "support/fast_import.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <git2.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace zorvik;
using namespace zorvik::test;
using git::PackIndexer;

namespace {

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// A history whose files change a little in each commit, so that packing it makes
// long chains of deltas; one large file and one empty file besides.
void fillHistory(const QString& repoPath) {
    FastImport import;
    QByteArray notes;
    QByteArray code;
    for (int line = 0; line < 400; ++line) code += "line " + QByteArray::number(line) + " of the program\n";
    int previous = 0;
    for (int i = 0; i < 120; ++i) {
        notes += "note " + QByteArray::number(i) + "\n";
        code.replace(QByteArray("line ") + QByteArray::number(i * 3) + " ", QByteArray("LINE ") + QByteArray::number(i) + " ");
        QList<FastImport::FileChange> changes = {{QStringLiteral("notes.txt"), notes},
                                                 {QStringLiteral("src/program.c"), code},
                                                 {QStringLiteral("dir%1/file.txt").arg(i % 7), code.left(200 + i)}};
        if (i == 0) {
            changes.append({QStringLiteral("empty"), QByteArray()});
            changes.append({QStringLiteral("large.bin"), QByteArray(300000, 'x') + QByteArray::number(i)});
        }
        previous = import.commit(QStringLiteral("refs/heads/main"), QStringLiteral("commit %1").arg(i), 1700000000 + i * 60,
                                 previous ? QList<int>{previous} : QList<int>{}, changes);
    }
    import.reset(QStringLiteral("refs/heads/side"), previous - 10);
    ASSERT_TRUE(import.run(repoPath));
}

struct Progress {
    unsigned calls = 0;
    git_indexer_progress last{};
};

int recordProgress(const git_indexer_progress* stats, void* payload) {
    auto* progress = static_cast<Progress*>(payload);
    ++progress->calls;
    progress->last = *stats;
    return 0;
}

// Feeds `pack` to an indexer in pieces of `piece` bytes; answers the first
// failure's message, empty on success.
std::string indexPack(const QString& folder, const QByteArray& pack, size_t piece, Progress* progress = nullptr,
                      PackIndexer::Limits limits = {}) {
    PackIndexer indexer(QFile::encodeName(folder).toStdString(), progress ? recordProgress : nullptr, progress, limits);
    git_indexer_progress stats{};
    for (qsizetype at = 0; at < pack.size(); at += qsizetype(piece)) {
        const size_t size = std::min<size_t>(piece, size_t(pack.size() - at));
        if (indexer.append(pack.constData() + at, size, &stats) < 0) return git_error_last()->message;
    }
    if (indexer.commit(&stats) < 0) return git_error_last()->message;
    return {};
}

const QByteArray baseText = QByteArray("the base of every delta in these packs, long enough to copy from\n").repeated(3);
const QByteArray changedText = baseText.left(100) + "and a changed ending\n";

}  // namespace

// Packs from `git pack-objects` with offset deltas, reference deltas and none, fed
// in odd small pieces and in one: the same pack and an index byte for byte equal to
// what `git index-pack` writes for it, under git's names.
TEST(PackIndexer, IndexesPacksAsGitDoes) {
    GitRepo source;
    fillHistory(source.path());
    struct Case {
        const char* name;
        QStringList options;
    };
    const Case cases[] = {
        {"offset deltas", {QStringLiteral("--delta-base-offset"), QStringLiteral("--depth=50"), QStringLiteral("--window=50")}},
        {"reference deltas", {QStringLiteral("--depth=50"), QStringLiteral("--window=50")}},
        {"no deltas", {QStringLiteral("--depth=0")}},
        {"no objects", {}},
    };
    const QByteArray allObjects = source.git({QStringLiteral("rev-list"), QStringLiteral("--objects"), QStringLiteral("--all")}).toUtf8() + '\n';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir made;
        const bool empty = std::string(c.name) == "no objects";
        const QString name = source.git(QStringList{QStringLiteral("pack-objects"), QStringLiteral("-q")} + c.options +
                                            QStringList{made.file(QStringLiteral("p"))},
                                        empty ? QByteArray() : allObjects);
        const QString packFile = made.file(QStringLiteral("p-%1.pack").arg(name));
        const QByteArray pack = readAll(packFile);
        ASSERT_FALSE(pack.isEmpty());
        runGit(made.path(), {QStringLiteral("index-pack"), QStringLiteral("-o"), made.file(QStringLiteral("git.idx")), packFile});
        const QByteArray gitIndex = readAll(made.file(QStringLiteral("git.idx")));
        ASSERT_FALSE(gitIndex.isEmpty());
        for (size_t piece : {size_t(7), size_t(1) << 20}) {
            TempDir folder;
            Progress progress;
            ASSERT_EQ(indexPack(folder.path(), pack, piece, &progress), "") << piece;
            EXPECT_EQ(filesIn(folder.path()),
                      QStringList({QStringLiteral("pack-%1.idx").arg(name), QStringLiteral("pack-%1.pack").arg(name)}));
            EXPECT_TRUE(readAll(folder.file(QStringLiteral("pack-%1.pack").arg(name))) == pack);
            EXPECT_TRUE(readAll(folder.file(QStringLiteral("pack-%1.idx").arg(name))) == gitIndex) << piece;
            EXPECT_EQ(progress.last.total_objects, progress.last.received_objects);
            EXPECT_EQ(progress.last.total_objects, progress.last.indexed_objects);
            EXPECT_EQ(progress.last.total_deltas, progress.last.indexed_deltas);
            if (!empty && std::string(c.name) != "no deltas") {
                EXPECT_GT(progress.last.total_deltas, 100u);
            }
        }
    }
}

// Deltas whose bases were evicted from the bounded cache are rebuilt from their
// ancestors, one thread does the same work as many, and objects above a small
// streaming threshold come out as they do from memory.
TEST(PackIndexer, SmallBaseCacheAndOneThreadGiveTheSameIndex) {
    GitRepo source;
    fillHistory(source.path());
    const QByteArray objects = source.git({QStringLiteral("rev-list"), QStringLiteral("--objects"), QStringLiteral("--all")}).toUtf8() + '\n';
    TempDir made;
    const QString name = source.git({QStringLiteral("pack-objects"), QStringLiteral("-q"), QStringLiteral("--delta-base-offset"),
                                     QStringLiteral("--depth=100"), made.file(QStringLiteral("p"))},
                                    objects);
    const QByteArray pack = readAll(made.file(QStringLiteral("p-%1.pack").arg(name)));
    const QByteArray gitIndex = readAll(made.file(QStringLiteral("p-%1.idx").arg(name)));
    for (const PackIndexer::Limits limits : {PackIndexer::Limits{1, 1000, uint64_t(1) << 30}, PackIndexer::Limits{3, 0, uint64_t(1) << 30},
                                             PackIndexer::Limits{2, 0, uint64_t(1) << 30, 1024}}) {
        TempDir folder;
        ASSERT_EQ(indexPack(folder.path(), pack, size_t(1) << 16, nullptr, limits), "");
        EXPECT_TRUE(readAll(folder.file(QStringLiteral("pack-%1.idx").arg(name))) == gitIndex) << limits.threads;
    }
}

// Objects above the streaming threshold (made small here) take the ways that
// never hold them whole: a large blob as the base of offset and reference deltas
// (and of a reference delta alone), a large delta result that is itself a base,
// deltas whose instructions are large, a large tree, and blobs at the threshold
// and one byte above it. The index is git's whatever the threads and the cache,
// and no file is left beside the pack.
TEST(PackIndexer, LargeObjectsTakeStreamedWaysToGitsIndex) {
    constexpr quint32 threshold = 4096;
    QByteArray large;
    for (int i = 0; large.size() < 10000; ++i) large += "large line " + QByteArray::number(i) + "\n";
    const QByteArray largeChanged = large.left(9000) + "a new ending for the large blob\n";
    const QByteArray small = large.left(300) + "small\n";
    QByteArray literal;
    for (int i = 0; literal.size() < 8000; ++i) literal += QByteArray::number(i * 104729 % 65537) + ',';
    const QByteArray seed = QByteArray("the seed of a delta with large instructions\n").repeated(4);
    QByteArray tree;
    for (int i = 0; tree.size() < 6000; ++i) {
        tree += "100644 file" + QByteArray::number(100000 + i) + '\0' + objectId("blob", QByteArray::number(i));
    }
    const QByteArray treeChanged = tree.left(5000) + "100644 last" + '\0' + objectId("blob", "last");
    HandPack p;
    const qsizetype largeAt = p.object(3, large);
    const qsizetype changedAt = p.ofsDelta(largeAt, deltaCopying(large, largeChanged, 9000));
    p.ofsDelta(changedAt, deltaCopying(largeChanged, small + "from the changed one\n", 300));
    p.refDelta(objectId("blob", large), deltaCopying(large, small + "by reference\n", 300));
    p.refDelta(objectId("blob", largeChanged), deltaCopying(largeChanged, largeChanged + "grown by reference\n", 9000));
    // A large base that only a reference delta names: read again from the pack when needed.
    const QByteArray lone = large + "on its own\n";
    p.object(3, lone);
    p.refDelta(objectId("blob", lone), deltaCopying(lone, small + "on a lone base\n", 300));
    const qsizetype seedAt = p.object(3, seed);
    const QByteArray grown = seed.left(100) + literal;
    const qsizetype grownAt = p.ofsDelta(seedAt, deltaCopying(seed, grown, 100));
    p.ofsDelta(grownAt, deltaCopying(grown, grown.left(50) + "shrunk\n", 50));
    p.ofsDelta(seedAt, deltaCopying(seed, literal + "inserted only\n", 0));
    for (const quint32 size : {threshold, threshold + 1}) {
        const QByteArray edge = large.left(size);
        const qsizetype edgeAt = p.object(3, edge);
        p.ofsDelta(edgeAt, deltaCopying(edge, edge.left(size - 1) + "!", size - 1));
    }
    const qsizetype treeAt = p.object(2, tree);
    p.ofsDelta(treeAt, deltaCopying(tree, treeChanged, 5000));
    const QByteArray pack = p.bytes();

    TempDir made;
    QFile file(made.file(QStringLiteral("hand.pack")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pack);
    file.close();
    runGit(made.path(), {QStringLiteral("index-pack"), QStringLiteral("-o"), made.file(QStringLiteral("git.idx")), file.fileName()});
    const QByteArray gitIndex = readAll(made.file(QStringLiteral("git.idx")));
    ASSERT_FALSE(gitIndex.isEmpty());
    const PackIndexer::Limits variants[] = {{1, 0, uint64_t(1) << 30, threshold},
                                            {3, size_t(64) << 20, uint64_t(1) << 30, threshold},
                                            {2, 0, uint64_t(1) << 30, 16},
                                            {0, size_t(64) << 20, uint64_t(1) << 30, 0}};
    for (const PackIndexer::Limits& limits : variants) {
        SCOPED_TRACE(limits.streamBytes);
        TempDir folder;
        Progress progress;
        ASSERT_EQ(indexPack(folder.path(), pack, size_t(1) << 20, &progress, limits), "");
        const QStringList files = filesIn(folder.path());
        ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
        EXPECT_TRUE(readAll(folder.file(files[0])) == gitIndex);
        EXPECT_EQ(progress.last.indexed_objects, unsigned(p.count));
    }
}

// Every fault a server could put into a pack is refused with its own message, and
// the pack folder is left as it was.
TEST(PackIndexer, RefusesDamagedAndHostilePacks) {
    const QByteArray baseId = objectId("blob", baseText);
    const auto valid = [&] {
        HandPack p;
        const qsizetype base = p.object(3, baseText);
        p.ofsDelta(base, deltaOf(baseText, changedText, 100, quint64(changedText.size())));
        return p;
    };
    struct Case {
        const char* name;
        std::function<QByteArray()> pack;
        const char* message;
        PackIndexer::Limits limits = {};
    };
    const std::vector<Case> cases = {
        {"not a pack", [] { return QByteArray("HTTP/1.1 200 OK\r\n\r\n<html>"); }, "wrong signature"},
        {"unknown version",
         [&] {
             QByteArray b = valid().bytes();
             b[7] = 9;
             return b;
         },
         "version 9"},
        {"ends in the header", [] { return QByteArray("PACK\0\0", 6); }, "before its header"},
        {"ends inside an object", [&] { return valid().bytes().left(40); }, "ended after 0 of its 2 objects"},
        {"ends before the checksum", [&] { return valid().bytes().chopped(20); }, "before its checksum"},
        {"wrong checksum",
         [&] {
             QByteArray b = valid().bytes();
             b[b.size() - 1] = char(b[b.size() - 1] ^ 1);
             return b;
         },
         "checksum does not match"},
        {"more objects declared than sent", [&] { return valid().bytes(3); }, ""},  // its checksum is read as an object
        {"fewer objects declared than sent", [&] { return valid().bytes(1); }, "more data than its pack holds"},
        {"damaged zlib data",
         [&] {
             HandPack p;
             p.add(entryHeader(3, 10), QByteArray("\x78\x9c\xff\xff\xff\xff\xff\xff", 8));
             return p.bytes();
         },
         "damaged zlib data"},
        {"object larger than declared",
         [&] {
             HandPack p;
             p.add(entryHeader(3, 10), deflated(baseText));
             return p.bytes();
         },
         "inflates to more than its 10 bytes"},
        {"object smaller than declared",
         [&] {
             HandPack p;
             p.add(entryHeader(3, quint64(baseText.size()) + 5), deflated(baseText));
             return p.bytes();
         },
         "not the"},
        {"huge declared size",
         [&] {
             HandPack p;
             p.add(entryHeader(3, quint64(1) << 50), deflated(baseText));
             return p.bytes();
         },
         "larger (1125899906842624 bytes) than allowed"},
        {"unknown object type",
         [&] {
             HandPack p;
             p.add(entryHeader(5, quint64(baseText.size())), deflated(baseText));
             return p.bytes();
         },
         "unknown type 5"},
        {"delta result larger than its header says",
         [&] {
             HandPack p;
             const qsizetype base = p.object(3, baseText);
             p.ofsDelta(base, deltaOf(baseText, changedText, 100, quint64(changedText.size()) - 1));
             return p.bytes();
         },
         "another size than its header says"},
        {"delta result smaller than its header says",
         [&] {
             HandPack p;
             const qsizetype base = p.object(3, baseText);
             p.ofsDelta(base, deltaOf(baseText, changedText, 100, quint64(changedText.size()) + 1));
             return p.bytes();
         },
         "another size than its header says"},
        {"delta expects another base size",
         [&] {
             HandPack p;
             const qsizetype base = p.object(3, baseText);
             p.ofsDelta(base, deltaOf(baseText + "more", changedText, 100, quint64(changedText.size())));
             return p.bytes();
         },
         "expects a base of"},
        {"delta copies beyond its base",
         [&] {
             HandPack p;
             const qsizetype base = p.object(3, baseText);
             QByteArray delta = varint(quint64(baseText.size())) + varint(300);
             delta += char(0x80 | 0x01 | 0x20);
             delta += char(0x10);
             delta += char(0x01);  // 256 bytes from offset 16 of a 195-byte base
             p.ofsDelta(base, delta);
             return p.bytes();
         },
         "copies from outside its base"},
        {"base offset before the pack",
         [&] {
             HandPack p;
             p.object(3, baseText);
             const qsizetype start = 12 + p.body.size();
             p.add(entryHeader(6, 4) + ofsDistance(quint64(start) + 100), deflated("abcd"));
             return p.bytes();
         },
         "names a base outside the pack"},
        {"base offset inside an object",
         [&] {
             HandPack p;
             const qsizetype base = p.object(3, baseText);
             p.ofsDelta(base + 2, deltaOf(baseText, changedText, 100, quint64(changedText.size())));
             return p.bytes();
         },
         "where no object starts"},
        {"reference delta without its base",
         [&] {
             HandPack p;
             p.object(3, changedText);
             p.refDelta(baseId, deltaOf(baseText, changedText, 100, quint64(changedText.size())));
             return p.bytes();
         },
         "1 deltas of the pack have no base in it"},
        {"reference deltas on each other only",
         [&] {
             // Each names the other's would-be id; a true cycle would need a
             // fixed point of SHA-1, so this is as close as a pack can come.
             HandPack p;
             const QByteArray first = deltaOf(baseText, changedText, 100, quint64(changedText.size()));
             const QByteArray second = deltaOf(changedText, baseText, 100, quint64(baseText.size()));
             p.refDelta(objectId("blob", baseText), first);
             p.refDelta(objectId("blob", changedText), second);
             return p.bytes();
         },
         "2 deltas of the pack have no base in it"},
        {"the same object twice",
         [&] {
             HandPack p;
             p.object(3, baseText);
             p.object(3, changedText);
             p.object(3, baseText);
             return p.bytes();
         },
         "duplicate object"},
        {"a reference delta on a duplicated base",
         [&] {
             HandPack p;
             p.object(3, baseText);
             p.object(3, baseText);
             p.refDelta(baseId, deltaOf(baseText, changedText, 100, quint64(changedText.size())));
             return p.bytes();
         },
         "duplicate object"},
        {"damaged zlib data inside a large object",
         [&] {
             HandPack p;
             QByteArray large;
             for (int i = 0; large.size() < 200000; ++i) large += QByteArray::number(i * 7919 % 100003) + ' ';
             QByteArray data = deflated(large);
             for (qsizetype i = data.size() / 2; i < data.size() / 2 + 64; ++i) data[i] = char(data[i] ^ 0x5a);
             p.add(entryHeader(3, quint64(large.size())), data);
             return p.bytes();
         },
         "the object at offset 12 "},
        {"object over the size limit",
         [&] { return valid().bytes(); },
         "bytes) than allowed",
         PackIndexer::Limits{0, size_t(64) << 20, 100}},
        {"delta result over the size limit",
         [&] {
             HandPack p;
             const QByteArray big = baseText + baseText;
             const qsizetype base = p.object(3, baseText.left(150));
             p.ofsDelta(base, deltaOf(baseText.left(150), big, 100, quint64(big.size())));
             return p.bytes();
         },
         "makes an object larger than allowed",
         PackIndexer::Limits{0, size_t(64) << 20, 350}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also with every object but the smallest above the streaming threshold:
        // the large objects' ways find the same faults and leave no file either.
        for (const uint64_t streamBytes : {uint64_t(0), uint64_t(16)}) {
            PackIndexer::Limits limits = c.limits;
            limits.streamBytes = streamBytes;
            for (size_t piece : {size_t(5), size_t(1) << 20}) {
                TempDir folder;
                const std::string message = indexPack(folder.path(), c.pack(), piece, nullptr, limits);
                EXPECT_FALSE(message.empty()) << streamBytes;
                EXPECT_NE(message.find(c.message), std::string::npos) << message << " " << streamBytes;
                EXPECT_EQ(filesIn(folder.path()), QStringList()) << streamBytes;
            }
        }
    }
    // The valid pack itself passes, so each case fails for its own fault.
    TempDir folder;
    EXPECT_EQ(indexPack(folder.path(), valid().bytes(), 5), "");
    EXPECT_EQ(filesIn(folder.path()).size(), 2);
}

// An indexer dropped before its commit (a failed or cancelled transfer) leaves
// nothing; a progress callback's stop is passed on as it came.
TEST(PackIndexer, LeavesNothingWhenDroppedOrStopped) {
    HandPack p;
    p.object(3, baseText);
    p.object(3, changedText);
    const QByteArray pack = p.bytes();
    TempDir folder;
    {
        PackIndexer indexer(QFile::encodeName(folder.path()).toStdString(), nullptr, nullptr);
        git_indexer_progress stats{};
        ASSERT_EQ(indexer.append(pack.constData(), 30, &stats), 0);
        EXPECT_EQ(filesIn(folder.path()).size(), 1);
    }
    EXPECT_EQ(filesIn(folder.path()), QStringList());
    {
        const auto stop = [](const git_indexer_progress* stats, void*) { return stats->received_objects == 1 ? GIT_EUSER : 0; };
        PackIndexer indexer(QFile::encodeName(folder.path()).toStdString(), stop, nullptr);
        git_indexer_progress stats{};
        EXPECT_EQ(indexer.append(pack.constData(), size_t(pack.size()), &stats), GIT_EUSER);
        EXPECT_LT(indexer.commit(&stats), 0);
    }
    EXPECT_EQ(filesIn(folder.path()), QStringList());
}

// A clone over git daemon of a history packed with deep delta chains: git's own
// checks find the clone whole, its index is the one `git index-pack` writes, and
// the checkout is git's.
TEST(PackIndexer, CloneOverDaemonIsWholeByGitsChecks) {
    TempDir root;
    GitRepo source;
    fillHistory(source.path());
    const QString served = root.file(QStringLiteral("served.git"));
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), source.path(), served});
    GitRepo bare(served, false);
    bare.git({QStringLiteral("repack"), QStringLiteral("-adf"), QStringLiteral("--depth=50"), QStringLiteral("--window=50")});
    GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const QString url = daemon.url(QStringLiteral("served.git"));

    const QString mine = root.file(QStringLiteral("mine"));
    const Libgit2GitService service;
    await(service.clone(nullptr, mine, url, nullptr, {}));
    const QString theirs = root.file(QStringLiteral("theirs"));
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, theirs});

    GitRepo clone(mine, false);
    expectFsckClean(clone);
    expectSameOutcome(clone, GitRepo(theirs, false));
    EXPECT_EQ(clone.git({QStringLiteral("rev-parse"), QStringLiteral("origin/side")}), bare.revParse(QStringLiteral("side")));
    const QString packFolder = clone.file(QStringLiteral(".git/objects/pack"));
    const QStringList packs = QDir(packFolder).entryList({QStringLiteral("*.pack")});
    ASSERT_EQ(packs.size(), 1);
    EXPECT_EQ(filesIn(packFolder).size(), 2);
    const QString pack = QDir(packFolder).filePath(packs[0]);
    const GitResult verified = clone.tryGit({QStringLiteral("verify-pack"), QStringLiteral("-v"), pack});
    EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains(QStringLiteral("chain length = 10"))) << "no deep chains in the pack";
    runGit(root.path(), {QStringLiteral("index-pack"), QStringLiteral("-o"), root.file(QStringLiteral("git.idx")), pack});
    const QString index = pack.chopped(4) + QStringLiteral("idx");
    EXPECT_TRUE(readAll(index) == readAll(root.file(QStringLiteral("git.idx"))));
    EXPECT_FALSE(QFileInfo(index).permissions() & QFile::WriteOwner);
}
