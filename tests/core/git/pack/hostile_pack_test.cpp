// The indexer against packs a hostile server sends to cost the client as much as
// it can: a blob of a gigabyte that compresses to a megabyte, and a chain of
// deltas with a side branch on every link. Each pack is served over git:// by a
// server of the test's own and cloned both by the engine (without checkout, which
// is not the indexer's) and by `git clone --no-checkout`, in the same run: the
// engine's time and peak memory are held against git's, and its index against
// the one git wrote for the same pack. Below, the same indexer on packs made to
// make its rebuilding of delta bases slow, and a cancel in the middle of one.
#include "core/git/fetch/clone_steps.h"
#include "core/git/pack/pack_indexer.h"

#include "costly_packs.h"
#include "hand_pack.h"
#include "pack_server.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <git2.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <exception>

using namespace zorvik;
using namespace zorvik::test;
using git::PackIndexer;

namespace {

// ---- Measuring a clone ----

struct Measured {
    double seconds = 0;
    long peakMb = 0;
    std::string failure;
};

// The peak resident memory of this process since the last reset, in MB (Linux:
// the kernel's high-water mark, which writing "5" to clear_refs resets).
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

long peakMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    }
    return -1;
}

// The engine's clone in this process, as the application makes it before its checkout.
Measured engineClone(const QString& url, const QString& path) {
    Measured m;
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    try {
        git::cloneRepository(url, path, options);
    } catch (const std::exception& e) {
        m.failure = e.what();
    }
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.peakMb = peakMb();
    return m;
}

// git's clone as a process of its own under GNU time, which reports the largest
// peak of the processes it waited for (git clone and its index-pack).
Measured gitClone(const QString& url, const QString& path) {
    Measured m;
    const QString report = path + QStringLiteral(".peak");
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/usr/bin/time"), {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), report,
                                                    QStringLiteral("git"), QStringLiteral("clone"), QStringLiteral("-q"),
                                                    QStringLiteral("--no-checkout"), url, path});
    process.waitForFinished(-1);
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m.failure = process.readAllStandardError().toStdString();
    }
    m.peakMb = readAll(report).trimmed().toLong() / 1024;
    return m;
}

// `pack` served with "main" at `head` and cloned by git, then by the engine, into
// "theirs" and "mine" below `root`; both sides' figures printed.
void cloneBoth(const QByteArray& pack, const QByteArray& head, const TempDir& root, const char* what, Measured& mine,
               Measured& theirs) {
    PackServer server(pack, head);
    ASSERT_TRUE(server.isListening());
    theirs = gitClone(server.url(), root.file(QStringLiteral("theirs")));
    ASSERT_EQ(theirs.failure, "");
    mine = engineClone(server.url(), root.file(QStringLiteral("mine")));
    ASSERT_EQ(mine.failure, "");
    std::printf("%s: engine %.2f s, %ld MB; git %.2f s, %ld MB\n", what, mine.seconds, mine.peakMb, theirs.seconds, theirs.peakMb);
}

QString onlyFile(const QString& folder, const QString& pattern) {
    const QStringList found = QDir(folder).entryList({pattern}, QDir::Files);
    return found.size() == 1 ? QDir(folder).filePath(found[0]) : QString();
}

// Both clones hold the pack the server sent and the same index for it, and git
// finds the engine's clone whole.
void expectSameIndex(const QString& mine, const QString& theirs) {
    const QString myIndex = onlyFile(mine + QStringLiteral("/.git/objects/pack"), QStringLiteral("*.idx"));
    const QString theirIndex = onlyFile(theirs + QStringLiteral("/.git/objects/pack"), QStringLiteral("*.idx"));
    ASSERT_FALSE(myIndex.isEmpty());
    ASSERT_FALSE(theirIndex.isEmpty());
    EXPECT_EQ(QFileInfo(myIndex).fileName(), QFileInfo(theirIndex).fileName());
    EXPECT_TRUE(readAll(myIndex) == readAll(theirIndex));
    EXPECT_EQ(QDir(mine + QStringLiteral("/.git/objects/pack")).entryList(QDir::Files).size(), 2);
}

// ---- The packs ----

QByteArray hexOf(const QByteArray& id) { return id.toHex(); }

// A commit whose tree holds the blob `blobId` as "file"; its id in hex.
struct Top {
    QByteArray commit;
    QByteArray tree;
    QByteArray head;
};

Top topFor(const QByteArray& blobId) {
    Top top;
    top.tree = QByteArray("100644 file") + '\0' + blobId;
    top.commit = "tree " + hexOf(objectId("tree", top.tree)) +
                 "\nauthor A U Thor <author@example.com> 1700000000 +0000\ncommitter A U Thor <author@example.com> 1700000000 +0000\n\nserved\n";
    top.head = hexOf(objectId("commit", top.commit));
    return top;
}

// A blob of `size` zero bytes, deflated and hashed a piece at a time.
struct ZeroBlob {
    QByteArray zlibData;
    QByteArray id;
};

ZeroBlob zeroBlob(quint64 size) {
    ZeroBlob blob;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray("blob ") + QByteArray::number(size) + '\0');
    const QByteArray zeros(1 << 20, '\0');
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out(1 << 16, '\0');
    quint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        const uInt piece = uInt(std::min<quint64>(left, quint64(zeros.size())));
        hash.addData(QByteArrayView(zeros.constData(), piece));
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = piece;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            blob.zlibData.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    blob.id = hash.result();
    return blob;
}

// A blob of 1 MiB, a chain of `links` offset deltas on it (each changes the
// last 16 bytes of the one before), and then a leaf delta on every link. The
// links come first in the pack, so that a base's next link lies before its leaf.
QByteArray chainPack(int links, QByteArray* head) {
    constexpr int size = 1 << 20;
    QByteArray base;
    for (int line = 0; base.size() < size; ++line) base += "line " + QByteArray::number(line) + " of the served blob\n";
    base.truncate(size);
    const auto tag = [](const char* kind, int n) { return (QByteArray(kind) + ' ' + QByteArray::number(n)).leftJustified(16, '.'); };
    const auto delta = [&](const QByteArray& tagged) {
        return varint(size) + varint(size) + copyOp(0, size - 16) + insertOps(tagged);
    };
    const Top top = topFor(objectId("blob", base));
    HandPack p;
    p.object(1, top.commit);
    p.object(2, top.tree);
    QList<qsizetype> at = {p.object(3, base)};
    for (int k = 1; k <= links; ++k) at << p.ofsDelta(at.last(), delta(tag("link", k)));
    for (int k = 1; k <= links; ++k) p.ofsDelta(at[k], delta(tag("leaf", k)));
    *head = top.head;
    return p.bytes();
}

}  // namespace

// A blob of 1 GiB of zeros in a pack of about a megabyte: git streams it through
// its hash and holds a few megabytes; the engine must not hold the blob either.
TEST(HostilePackServer, GigabyteBlobIsHashedAsItStreams) {
    const ZeroBlob blob = zeroBlob(quint64(1) << 30);
    const Top top = topFor(blob.id);
    HandPack p;
    p.object(1, top.commit);
    p.object(2, top.tree);
    p.add(entryHeader(3, quint64(1) << 30), blob.zlibData);
    TempDir root;
    Measured mine;
    Measured theirs;
    cloneBoth(p.bytes(), top.head, root, "1 GiB zero blob", mine, theirs);
    if (HasFatalFailure()) return;
    EXPECT_LT(mine.peakMb, 300);
    EXPECT_LT(mine.peakMb, theirs.peakMb + 250);
    EXPECT_LT(mine.seconds, 3 * theirs.seconds + 5);
    expectSameIndex(root.file(QStringLiteral("mine")), root.file(QStringLiteral("theirs")));
    GitRepo clone(root.file(QStringLiteral("mine")), false);
    EXPECT_EQ(clone.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD:file")}), QString::fromLatin1(hexOf(blob.id)));
    expectFsckClean(clone);
    EXPECT_EQ(QDir(root.file(QStringLiteral("mine/.git/objects/pack"))).entryList({QStringLiteral("tmp_*")}, QDir::Files),
              QStringList());
}

// A 1 MiB blob and a chain of 1,000 offset deltas with a leaf on every link:
// resolved in time linear in the pack's objects, as git resolves it.
TEST(HostilePackServer, DeltaChainWithALeafOnEveryLinkTakesGitsTime) {
    QByteArray head;
    const QByteArray pack = chainPack(1000, &head);
    TempDir root;
    Measured mine;
    Measured theirs;
    cloneBoth(pack, head, root, "chain of 1,000 deltas with leaves", mine, theirs);
    if (HasFatalFailure()) return;
    EXPECT_LT(mine.seconds, 2 * theirs.seconds + 1);
    EXPECT_LT(mine.peakMb, theirs.peakMb + 250);
    expectSameIndex(root.file(QStringLiteral("mine")), root.file(QStringLiteral("theirs")));
    expectFsckClean(GitRepo(root.file(QStringLiteral("mine")), false));
}

namespace {

struct Timed {
    int stopAt = -1;  // the indexed deltas at which the callback stops the indexer; -1: never
    unsigned trigger = 0;
    std::chrono::steady_clock::time_point reached{};
    bool seen = false;
};

int timedProgress(const git_indexer_progress* stats, void* payload) {
    auto* timed = static_cast<Timed*>(payload);
    if (!timed->seen && stats->indexed_deltas >= timed->trigger) {
        timed->seen = true;
        timed->reached = std::chrono::steady_clock::now();
        if (timed->stopAt >= 0) return GIT_EUSER;
    }
    return 0;
}

}  // namespace

// A base far down a chain of deltas with two side trees, with no memory for
// bases: after the first side tree the base is rebuilt from the chain's root, a
// long rebuild. A cancel (the progress callback's stop) in the middle of it ends
// the indexing at once, where the rebuild alone takes seconds, and leaves nothing.
TEST(PackIndexer, CancelStopsALongRebuild) {
    // Each link is 128 KiB made by 131,056 one-byte copies: applying a link
    // costs more than hashing it, so the rebuild is about as long as the chain's
    // resolution.
    constexpr int size = 1 << 17;
    constexpr int links = 800;
    const QByteArray copies = varint(size) + varint(size) + copyOp(0, 1).repeated(size - 16);
    const auto link = [&](const QByteArray& tagged) { return copies + insertOps(tagged); };
    const auto tag = [](const char* kind, int n) { return (QByteArray(kind) + ' ' + QByteArray::number(n)).leftJustified(16, '.'); };
    HandPack p;
    QList<qsizetype> at = {p.object(3, QByteArray(size, 'r'))};
    for (int k = 1; k <= links; ++k) at << p.ofsDelta(at.last(), link(tag("link", k)));
    // Two side trees on the last link: one of two deltas below it, one of one.
    const qsizetype heavy = p.ofsDelta(at.last(), link(tag("heavy", 0)));
    const qsizetype light = p.ofsDelta(at.last(), link(tag("light", 0)));
    p.ofsDelta(heavy, link(tag("heavy", 1)));
    p.ofsDelta(heavy, link(tag("heavy", 2)));
    p.ofsDelta(light, link(tag("light", 1)));
    const QByteArray pack = p.bytes();
    const PackIndexer::Limits noCache{1, 0, uint64_t(1) << 30};

    const auto run = [&](Timed& timed) {
        TempDir folder;
        {
            PackIndexer indexer(QFile::encodeName(folder.path()).toStdString(), timedProgress, &timed, noCache);
            git_indexer_progress stats{};
            EXPECT_EQ(indexer.append(pack.constData(), size_t(pack.size()), &stats), 0);
            const int rc = indexer.commit(&stats);
            EXPECT_EQ(rc, timed.stopAt >= 0 ? GIT_EUSER : 0);
        }
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_TRUE(timed.seen);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), timed.stopAt >= 0 ? 0 : 2);
        return std::chrono::duration<double>(ended - timed.reached).count();
    };
    // Past the chain and one side tree's first delta, the rest is mostly the rebuild.
    Timed whole;
    whole.trigger = links + 1;
    const double rest = run(whole);
    Timed cancelled;
    cancelled.trigger = links + 1;
    cancelled.stopAt = 1;
    const double afterCancel = run(cancelled);
    std::printf("rebuild after the first side tree: %.2f s; stopped %.3f s after the cancel\n", rest, afterCancel);
    EXPECT_GT(rest, 0.8) << "the rebuild is too short to show anything";
    EXPECT_LT(afterCancel, rest / 4);
}

// ---- What a chain of large deltas holds and redoes ----
//
// Each pack below is served by a server of the test's own and cloned by git and
// by the engine (with the limits a clone has); the engine's clone must be git's,
// and the indexer's own counters tell what it held and did.

namespace {

// Megabytes of each large object; set ZORVIK_PACK_BOUNDS_MB to run at another size.
quint64 largeObjectBytes() {
    const int configured = qEnvironmentVariableIntValue("ZORVIK_PACK_BOUNDS_MB");
    return quint64(configured > 0 ? configured : 24) << 20;
}

// `pack` cloned by both; the clones are equal, and the engine's footprint is answered.
PackIndexer::Footprint cloneAndCompare(const CostlyPack& pack, const char* what) {
    TempDir root;
    Measured mine;
    Measured theirs;
    PackServer server(pack.bytes, pack.head);
    EXPECT_TRUE(server.isListening());
    theirs = gitClone(server.url(), root.file(QStringLiteral("theirs")));
    EXPECT_EQ(theirs.failure, "");
    PackIndexer::resetFootprint();
    mine = engineClone(server.url(), root.file(QStringLiteral("mine")));
    const PackIndexer::Footprint footprint = PackIndexer::footprint();
    EXPECT_EQ(mine.failure, "");
    if (!mine.failure.empty() || !theirs.failure.empty()) return footprint;
    std::printf("%s: %llu MB set aside at most, %llu deltas applied, %llu reads of what was set aside; engine %.2f s, git %.2f s\n",
                what, (unsigned long long)(footprint.peakSpilledBytes >> 20), (unsigned long long)footprint.deltasApplied,
                (unsigned long long)footprint.spillReads, mine.seconds, theirs.seconds);
    expectSameIndex(root.file(QStringLiteral("mine")), root.file(QStringLiteral("theirs")));
    GitRepo clone(root.file(QStringLiteral("mine")), false);
    expectFsckClean(clone);  // which verifies the pack against its index as well
    EXPECT_EQ(QDir(root.file(QStringLiteral("mine/.git/objects/pack"))).entryList({QStringLiteral("tmp_*")}, QDir::Files),
              QStringList());
    return footprint;
}

}  // namespace

// A chain of large delta results, each link kept a base while the rest of the
// chain is resolved: what the indexer sets aside in files at once is two objects
// (a base and its delta's result, as git holds in memory), however deep the chain.
TEST(HostilePackServer, DeepChainOfLargeObjectsSetsAsideTwoAtATime) {
    const quint64 size = largeObjectBytes();
    for (const int depth : {2, 6}) {
        SCOPED_TRACE(depth);
        const PackIndexer::Footprint footprint = cloneAndCompare(chainWithLeaves(depth, size), "chain of large objects");
        EXPECT_GT(footprint.peakSpilledBytes, size) << "nothing was set aside: the objects are too small to show anything";
        EXPECT_LE(footprint.peakSpilledBytes, 2 * size);
    }
}

// A delta of many small copies from a base set aside in a file: the file is read
// a block at a time, not once per copy, whether the copies walk one part of the
// base or alternate between two.
TEST(HostilePackServer, SmallCopiesFromABaseSetAsideReadItInBlocks) {
    constexpr int copies = 100000;
    for (const bool twoPlaces : {false, true}) {
        SCOPED_TRACE(twoPlaces);
        const PackIndexer::Footprint footprint = cloneAndCompare(smallCopies(largeObjectBytes(), copies, twoPlaces), "small copies");
        EXPECT_GT(footprint.peakSpilledBytes, 0u) << "the base was not set aside";
        EXPECT_LT(footprint.spillReads, uint64_t(copies) / 50);
    }
}

// A chain of deltas of a few megabytes each whose every link stays a base while
// the chain below it is resolved, longer than the cache of bases holds: the links
// dropped from the cache are rebuilt, and the deltas applied stay within a few
// times the pack's deltas however long the chain, where rebuilding each from the
// chain's root cost the chain's length squared.
TEST(HostilePackServer, EvictedChainIsRebuiltInBoundedWork) {
    constexpr quint64 size = quint64(4) << 20;
    for (const int links : {24, 72}) {
        SCOPED_TRACE(links);
        const CostlyPack pack = chainWithLeaves(links, size);
        const PackIndexer::Footprint footprint = cloneAndCompare(pack, "chain of evicted bases");
        EXPECT_GT(footprint.deltasApplied, uint64_t(pack.deltas)) << "nothing was rebuilt: the chain is too short to show anything";
        EXPECT_LE(footprint.deltasApplied, 3 * uint64_t(pack.deltas));
    }
}
