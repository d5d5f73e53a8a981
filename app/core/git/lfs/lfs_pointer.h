#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace zorvik {

// A large-file pointer: the SHA-256 of the content (64 lower-case hex digits) and
// its length in bytes.
struct LfsPointer {
    QString oid;
    qint64 size = 0;

    // Parses pointer text; none when the bytes are no valid pointer.
    static std::optional<LfsPointer> tryParse(const QByteArray& bytes);
    // The canonical pointer text: version line, oid line, size line, each ended by "\n".
    QByteArray toText() const;
    QByteArray format() const { return toText(); }

    // The first line of every pointer text (version 1 of the pointer format).
    static QByteArray versionLine();
    // Pointer texts are never longer than this.
    static constexpr qint64 maxSize = 1024;

    friend bool operator==(const LfsPointer&, const LfsPointer&) = default;
};

inline size_t qHash(const LfsPointer& p, size_t seed = 0) {
    return qHashMulti(seed, p.oid, p.size);
}

// The old and new pointer of a changed large file (none on the side where the file
// does not exist).
struct LfsDiff {
    std::optional<LfsPointer> oldPointer;
    std::optional<LfsPointer> newPointer;

    friend bool operator==(const LfsDiff&, const LfsDiff&) = default;
};

}  // namespace zorvik
