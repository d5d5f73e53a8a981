#pragma once

// Packs built byte by byte, for the cases no git program writes: damaged or
// hostile packs, and shapes of delta trees chosen for what they cost the indexer.

#include <zlib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>

namespace zorvik::test {

// A file's bytes (a pack or an index the test compares); empty when unreadable.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray deflated(const QByteArray& data) {
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 6);
    out.resize(qsizetype(size));
    return out;
}

inline QByteArray varint(quint64 value) {
    QByteArray out;
    do {
        char byte = char(value & 0x7f);
        value >>= 7;
        if (value) byte = char(byte | 0x80);
        out += byte;
    } while (value);
    return out;
}

inline QByteArray entryHeader(int type, quint64 size) {
    QByteArray out;
    char first = char((type << 4) | (size & 15));
    size >>= 4;
    if (size) first = char(first | 0x80);
    out += first;
    while (size) {
        char byte = char(size & 0x7f);
        size >>= 7;
        if (size) byte = char(byte | 0x80);
        out += byte;
    }
    return out;
}

inline QByteArray ofsDistance(quint64 distance) {
    QByteArray out;
    out.prepend(char(distance & 0x7f));
    while (distance >>= 7) {
        --distance;
        out.prepend(char(0x80 | (distance & 0x7f)));
    }
    return out;
}

inline QByteArray objectId(const char* type, const QByteArray& content) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(type) + ' ' + QByteArray::number(content.size()) + '\0');
    hash.addData(content);
    return hash.result();
}

// A delta's copy instruction: `length` (1 to 2^24 - 1) bytes of the base from `from`.
inline QByteArray copyOp(quint32 from, quint32 length) {
    QByteArray args;
    char op = char(0x80);
    for (int k = 0; k < 4; ++k) {
        if ((from >> (8 * k)) & 0xff) {
            op = char(op | (1 << k));
            args += char((from >> (8 * k)) & 0xff);
        }
    }
    for (int k = 0; k < 3; ++k) {
        if ((length >> (8 * k)) & 0xff) {
            op = char(op | (0x10 << k));
            args += char((length >> (8 * k)) & 0xff);
        }
    }
    return op + args;
}

// Insert instructions for `data`, 127 bytes at most each.
inline QByteArray insertOps(const QByteArray& data) {
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += 127) {
        const QByteArray part = data.mid(at, 127);
        out += char(part.size());
        out += part;
    }
    return out;
}

// A delta that makes `result` from `base`: a copy of the base's first `copied`
// bytes, then the rest inserted.
inline QByteArray deltaOf(const QByteArray& base, const QByteArray& result, int copied, quint64 declaredResult) {
    QByteArray out = varint(quint64(base.size())) + varint(declaredResult);
    out += char(0x80 | 0x01 | 0x10);
    out += char(0);
    out += char(copied);
    return out + insertOps(result.mid(copied));
}

// A delta that makes `result` from `base`: a copy of the base's first `copied`
// bytes (none when 0), then the rest of `result` inserted.
inline QByteArray deltaCopying(const QByteArray& base, const QByteArray& result, quint32 copied) {
    QByteArray out = varint(quint64(base.size())) + varint(quint64(result.size()));
    if (copied > 0) out += copyOp(0, copied);
    return out + insertOps(result.mid(copied));
}

struct HandPack {
    QByteArray body;
    QList<qsizetype> starts;
    int count = 0;

    qsizetype add(const QByteArray& header, const QByteArray& zlibData) {
        const qsizetype start = 12 + body.size();
        starts << start;
        body += header + zlibData;
        ++count;
        return start;
    }
    qsizetype object(int type, const QByteArray& content) { return add(entryHeader(type, quint64(content.size())), deflated(content)); }
    qsizetype ofsDelta(qsizetype base, const QByteArray& delta) {
        const qsizetype start = 12 + body.size();
        return add(entryHeader(6, quint64(delta.size())) + ofsDistance(quint64(start - base)), deflated(delta));
    }
    qsizetype refDelta(const QByteArray& baseId, const QByteArray& delta) {
        return add(entryHeader(7, quint64(delta.size())) + baseId, deflated(delta));
    }
    QByteArray bytes(int declaredCount = -1) const {
        QByteArray out("PACK\0\0\0\2", 8);
        const quint32 n = quint32(declaredCount < 0 ? count : declaredCount);
        out += char(n >> 24);
        out += char(n >> 16);
        out += char(n >> 8);
        out += char(n);
        out += body;
        return out + QCryptographicHash::hash(out, QCryptographicHash::Sha1);
    }
};

}  // namespace zorvik::test
