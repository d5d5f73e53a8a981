#pragma once

// Packs of a few kilobytes that make the indexer of a clone hold or redo much:
// chains of large delta results, deltas of many small copies from a large base,
// and chains whose every link stays a base while the links below it are resolved.
// Shared by the tests and the benchmark of the indexer's bounds; sizes are the
// caller's, so that a benchmark can run them at full size.

#include "hand_pack.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace zorvik::test {

struct CostlyPack {
    QByteArray bytes;
    QByteArray head;  // hex id of the commit "main" names
    int deltas = 0;
};

// 64 KiB of text lines: the seed every large object here is made of.
inline QByteArray seedBlock() {
    QByteArray seed;
    for (int line = 0; seed.size() < (1 << 16); ++line) seed += "line " + QByteArray::number(line) + " of the seed block\n";
    seed.truncate(1 << 16);
    return seed;
}

// The id of a blob of `size` bytes made of the seed repeated, its last 16 bytes
// replaced by `tail` (none: the seed repeated only), hashed a piece at a time.
inline QByteArray repeatedSeedId(quint64 size, const QByteArray& tail) {
    const QByteArray seed = seedBlock();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray("blob ") + QByteArray::number(size) + '\0');
    const quint64 body = tail.isEmpty() ? size : size - quint64(tail.size());
    for (quint64 at = 0; at < body;) {
        const quint64 piece = std::min<quint64>(quint64(seed.size()), body - at);
        hash.addData(QByteArrayView(seed.constData(), qsizetype(piece)));
        at += piece;
    }
    hash.addData(tail);
    return hash.result();
}

// The commit and tree that name `blobId` as "file", added to `p` first.
inline QByteArray addTop(HandPack& p, const QByteArray& blobId) {
    const QByteArray tree = QByteArray("100644 file") + '\0' + blobId;
    const QByteArray commit = "tree " + objectId("tree", tree).toHex() +
                              "\nauthor A U Thor <author@example.com> 1700000000 +0000\n"
                              "committer A U Thor <author@example.com> 1700000000 +0000\n\nserved\n";
    p.object(1, commit);
    p.object(2, tree);
    return objectId("commit", commit).toHex();
}

// Copies of [from, from + length) of a base in instructions of at most 8 MiB.
inline QByteArray copyRange(quint64 from, quint64 length) {
    QByteArray out;
    while (length > 0) {
        const quint64 piece = std::min<quint64>(length, quint64(8) << 20);
        out += copyOp(quint32(from), quint32(piece));
        from += piece;
        length -= piece;
    }
    return out;
}

// The seed block, then a chain of `links` offset deltas on it of `size` bytes
// each (a multiple of 64 KiB): the seed repeated, with the link's number in its
// last 16 bytes. Every link also has a reference delta of a few kilobytes on it,
// which comes after its offset deltas: each link thus stays a base while the whole
// chain below it is resolved.
inline CostlyPack chainWithLeaves(int links, quint64 size) {
    const QByteArray seed = seedBlock();
    const auto tag = [](const char* kind, int n) { return (QByteArray(kind) + ' ' + QByteArray::number(n)).leftJustified(16, '.'); };
    CostlyPack out;
    HandPack p;
    out.head = addTop(p, objectId("blob", seed));
    qsizetype previous = p.object(3, seed);
    QList<QByteArray> ids;
    for (int k = 1; k <= links; ++k) {
        QByteArray delta;
        if (k == 1) {
            delta = varint(quint64(seed.size())) + varint(size);
            for (quint64 at = 0; at + quint64(seed.size()) < size; at += quint64(seed.size())) delta += copyOp(0, quint32(seed.size()));
            delta += copyOp(0, quint32(seed.size() - 16));
        } else {
            delta = varint(size) + varint(size) + copyRange(0, size - 16);
        }
        delta += insertOps(tag("link", k));
        previous = p.ofsDelta(previous, delta);
        ids << repeatedSeedId(size, tag("link", k));
    }
    for (int k = 1; k <= links; ++k) {
        const QByteArray leaf = varint(size) + varint(4096 + 16) + copyOp(0, 4096) + insertOps(tag("leaf", k));
        p.refDelta(ids[k - 1], leaf);
    }
    out.deltas = 2 * links;
    out.bytes = p.bytes();
    return out;
}

// A blob of `size` bytes (the seed repeated) and one delta on it made of
// `copies` copies of 8 bytes each, from offsets that move on by 37 bytes (back to
// the start at the end of the blob): from one place, or by turns from the start
// and the middle of the blob.
inline CostlyPack smallCopies(quint64 size, int copies, bool twoPlaces) {
    const QByteArray seed = seedBlock();
    CostlyPack out;
    HandPack p;
    out.head = addTop(p, repeatedSeedId(size, {}));
    QByteArray base;
    base.reserve(qsizetype(size));
    while (quint64(base.size()) < size) base += seed;
    base.truncate(qsizetype(size));
    const qsizetype at = p.object(3, base);
    QByteArray instructions;
    for (int i = 0; i < copies; ++i) {
        const quint64 walked = (quint64(i / (twoPlaces ? 2 : 1)) * 37) % (size / 2 - 8);
        const quint64 from = walked + (twoPlaces && i % 2 ? size / 2 : 0);
        instructions += copyOp(quint32(from), 8);
    }
    p.ofsDelta(at, varint(size) + varint(quint64(copies) * 8) + instructions);
    out.deltas = 1;
    out.bytes = p.bytes();
    return out;
}

}  // namespace zorvik::test
