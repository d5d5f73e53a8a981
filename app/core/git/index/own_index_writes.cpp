#include "core/git/index/own_index_writes.h"

#include "core/git/worktree/fs_support.h"

#include <QFile>

#include <algorithm>
#include <deque>
#include <mutex>

namespace zorvik::git {

namespace {

struct Note {
    IndexIdentity written;
    QByteArray replaced;
};

// Shared by the status workers that write and the watchers that look, across
// every repository of the process. A watcher looks within moments of a write, so
// the last few writes are enough; an identity that fell out only costs one more
// status.
constexpr size_t kKept = 64;

std::mutex& notesLock() {
    static std::mutex lock;
    return lock;
}

std::deque<Note>& notes() {
    static std::deque<Note> kept;
    return kept;
}

}  // namespace

std::optional<IndexIdentity> readIndexIdentity(const QString& file) {
    constexpr qint64 kHashSize = 20;
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(toFsPath(file), ec);
    if (ec) return std::nullopt;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = f.size();
    if (size < 12 + kHashSize || !f.seek(size - kHashSize)) return std::nullopt;
    QByteArray checksum = f.read(kHashSize);
    if (checksum.size() != kHashSize || checksum.count('\0') == kHashSize) return std::nullopt;
    return IndexIdentity{size, qint64(modified.time_since_epoch().count()), std::move(checksum)};
}

void OwnIndexWrites::note(const IndexIdentity& written, const QByteArray& replaced) {
    const std::lock_guard hold(notesLock());
    notes().push_back({written, replaced});
    if (notes().size() > kKept) notes().pop_front();
}

void OwnIndexWrites::forget(const IndexIdentity& written) {
    const std::lock_guard hold(notesLock());
    std::erase_if(notes(), [&](const Note& n) { return n.written == written; });
}

bool OwnIndexWrites::onlyRefreshedSince(const IndexIdentity& now, const IndexIdentity& before) {
    const std::lock_guard hold(notesLock());
    const std::deque<Note>& kept = notes();
    // The newest note first: a file written again with the same bytes is the later write.
    auto found = std::find_if(kept.rbegin(), kept.rend(), [&](const Note& n) { return n.written == now; });
    // Back through the refreshes that followed each other; the steps are bounded so
    // that a cycle of equal contents cannot hold the walk.
    for (size_t step = 0; found != kept.rend() && step < kKept; ++step) {
        if (found->replaced == before.checksum) return true;
        const QByteArray& earlier = found->replaced;
        found = std::find_if(kept.rbegin(), kept.rend(), [&](const Note& n) { return n.written.checksum == earlier; });
    }
    return false;
}

}  // namespace zorvik::git
