#pragma once

// The index files that this process's status wrote only to refresh stat data.
// Such a write leaves every entry's content as it was, so it changes no status
// row; whoever watches the index for changes (the repository watcher) can tell it
// from a write that means something, such as the git program staging a file.
//
// A write is known by the file it left behind: its size, its modification time
// and the checksum an index file ends with, which covers every byte before it.
// A rename keeps all three, so the writer notes them before it renames its copy
// onto the index, and a watcher that looks at the index after the rename's event
// finds them already noted.

#include <QByteArray>
#include <QString>

#include <optional>

namespace zorvik::git {

struct IndexIdentity {
    qint64 size = 0;
    qint64 modified = 0;  // the file clock's ticks (nanoseconds where the system keeps them)
    QByteArray checksum;  // the trailing hash of the file
    friend bool operator==(const IndexIdentity&, const IndexIdentity&) = default;
};

// The identity of the index file at `file`; none when it cannot be read, or when
// it ends without a hash (git's index.skipHash writes zeros there), since equal
// identities must mean equal content.
std::optional<IndexIdentity> readIndexIdentity(const QString& file);

class OwnIndexWrites {
public:
    // Notes that the index file with identity `written` replaces, with nothing but
    // refreshed stat data, the index whose checksum is `replaced`.
    static void note(const IndexIdentity& written, const QByteArray& replaced);
    // Takes back a note whose write did not happen.
    static void forget(const IndexIdentity& written);
    // Whether the index `now` came from the index `before` through refreshes of
    // this process alone (one or several in a row).
    static bool onlyRefreshedSince(const IndexIdentity& now, const IndexIdentity& before);
};

}  // namespace zorvik::git
