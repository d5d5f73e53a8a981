#include "core/git/index_refresh.h"

#include "core/git/fs_support.h"
#include "core/git/write_lane.h"

#include <git2/sys/repository.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace zorvik::git {

namespace {

// The last 20 bytes of an index file: the hash of everything before them, so
// equal bytes mean an equal file. Empty when the file cannot be read.
QByteArray trailingChecksum(const QString& file) {
    constexpr qint64 kChecksumSize = 20;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() < kChecksumSize || !f.seek(f.size() - kChecksumSize)) return {};
    const QByteArray bytes = f.read(kChecksumSize);
    return bytes.size() == kChecksumSize ? bytes : QByteArray();
}

QString indexFileOf(git_repository* repo) {
    git_buf buf = GIT_BUF_INIT;
    if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX) < 0) {
        git_error_clear();
        return {};
    }
    const QString path = QString::fromUtf8(buf.ptr);
    git_buf_dispose(&buf);
    return path;
}

// libgit2 stores a refreshed entry as the working tree sees it, which drops the
// extended flags and the assume-valid bit, and a conflicted path would lose its
// stages; such indexes are not refreshed.
bool refreshable(git_index* index) {
    if (git_index_has_conflicts(index)) return false;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry && (entry->flags_extended != 0 || (entry->flags & GIT_INDEX_ENTRY_VALID))) return false;
    }
    return true;
}

QString uniqueCopyName(const QString& indexFile) {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("%1.zorvik-refresh-%2-%3")
        .arg(indexFile)
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetch_add(1));
}

void removeQuietly(const QString& file) {
    std::error_code ec;
    std::filesystem::remove(toFsPath(file), ec);
}

}  // namespace

std::unique_ptr<IndexRefresh> IndexRefresh::attach(git_repository* repo) {
    const QString indexFile = indexFileOf(repo);
    // A lock held now would most likely still be held at the end.
    if (indexFile.isEmpty() || !QFileInfo::exists(indexFile) || QFileInfo::exists(indexFile + QStringLiteral(".lock"))) {
        return nullptr;
    }
    const QString copyFile = uniqueCopyName(indexFile);
    std::error_code ec;
    std::filesystem::create_hard_link(toFsPath(indexFile), toFsPath(copyFile), ec);
    if (ec) return nullptr;
    std::unique_ptr<IndexRefresh> refresh(
        new IndexRefresh(repo, indexFile, copyFile, trailingChecksum(copyFile)));
    if (refresh->_loadedChecksum.isEmpty()) return nullptr;

    git_index* raw = nullptr;
    if (git_index_open(&raw, copyFile.toUtf8().constData()) < 0) {
        git_error_clear();
        return nullptr;  // the status reads the index itself and reports what is wrong with it
    }
    const Index index(raw);
    if (!refreshable(index.get()) || git_repository_set_index(repo, index.get()) < 0) {
        git_error_clear();
        return nullptr;
    }
    // An index handed over this way does not take core.filemode, core.symlinks and
    // core.ignorecase from its owner by itself.
    if (git_index_set_caps(index.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
        git_error_clear();
        git_repository_set_index(repo, nullptr);
        return nullptr;
    }
    return refresh;
}

IndexRefresh::IndexRefresh(git_repository* repo, QString indexFile, QString copyFile, QByteArray loadedChecksum)
    : _repo(repo),
      _indexFile(std::move(indexFile)),
      _copyFile(std::move(copyFile)),
      _loadedChecksum(std::move(loadedChecksum)) {}

IndexRefresh::~IndexRefresh() { removeQuietly(_copyFile); }

void IndexRefresh::publish() {
    const QByteArray written = trailingChecksum(_copyFile);
    if (written.isEmpty() || written == _loadedChecksum) return;  // nothing was refreshed

    const WriteLaneAttempt lane(_repo);
    if (!lane.held()) return;
    QFile lock(_indexFile + QStringLiteral(".lock"));
    if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;  // somebody else holds it
    // Under the lock nobody changes the index; it must still be the file the
    // status read, or the copy would undo somebody's change.
    if (trailingChecksum(_indexFile) == _loadedChecksum) {
        std::error_code ec;
        std::filesystem::rename(toFsPath(_copyFile), toFsPath(_indexFile), ec);
    }
    lock.close();
    lock.remove();
}

}  // namespace zorvik::git
