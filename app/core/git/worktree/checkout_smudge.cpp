#include "core/git/worktree/checkout_smudge.h"

#include "core/git/libgit2_support.h"
#include "core/git/worktree/fs_support.h"

#include <filesystem>

namespace zorvik::git {

namespace {

// The size libgit2's walk of the working tree gives `full`: a link's is its
// target's length. 0 when there is nothing (any size then differs).
uint64_t workingSize(const QString& full) {
    std::error_code ec;
    const std::filesystem::path path = toFsPath(full);
    switch (std::filesystem::symlink_status(path, ec).type()) {
    case std::filesystem::file_type::symlink: {
        const auto target = std::filesystem::read_symlink(path, ec);
        return ec ? 0 : target.native().size();
    }
    case std::filesystem::file_type::regular: {
        const auto size = std::filesystem::file_size(path, ec);
        return ec ? 0 : size;
    }
    default: return 0;
    }
}

bool sameRecord(const git_index_entry& a, const git_index_entry& b) {
    return a.ctime.seconds == b.ctime.seconds && a.ctime.nanoseconds == b.ctime.nanoseconds &&
           a.mtime.seconds == b.mtime.seconds && a.mtime.nanoseconds == b.mtime.nanoseconds && a.dev == b.dev &&
           a.ino == b.ino && a.uid == b.uid && a.gid == b.gid && a.file_size == b.file_size && a.mode == b.mode &&
           git_oid_equal(&a.id, &b.id);
}

}  // namespace

CheckoutSmudge::CheckoutSmudge(git_index* index, const QString& workdir, const QStringList& paths) : _index(index) {
    _smudged.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        Smudged s;
        s.path = path.toUtf8();
        const git_index_entry* e = git_index_get_bypath(index, s.path.constData(), 0);
        if (!e || e->mode == GIT_FILEMODE_COMMIT || e->mode == GIT_FILEMODE_TREE) continue;
        s.entry = *e;
        s.entry.path = s.path.constData();
        s.size = e->file_size;
        // The index holds 32 bits of the size: one more than the file's, cut the
        // same way, is never the file's.
        s.entry.file_size = uint32_t(workingSize(workdir + path) + 1);
        check(git_index_add(index, &s.entry));
        _smudged.push_back(std::move(s));
    }
}

void CheckoutSmudge::restoreUntouched() {
    for (Smudged& s : _smudged) {
        s.entry.path = s.path.constData();
        const git_index_entry* now = git_index_get_bypath(_index, s.path.constData(), 0);
        // A file the checkout wrote has its entry made anew from the written file.
        if (!now || !sameRecord(*now, s.entry)) continue;
        git_index_entry entry = *now;
        entry.file_size = s.size;
        check(git_index_add(_index, &entry));
    }
}

}  // namespace zorvik::git
