#include "core/git/write_lane.h"

#include <QFileInfo>
#include <QHash>

namespace zorvik::git {

namespace {

// The common git folder as one text for every way of naming it (a linked
// worktree names it through its own git folder, a path may pass through links).
QString laneKey(git_repository* repo) {
    const QString common = fromUtf8(git_repository_commondir(repo));
    const QString canonical = QFileInfo(common).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(common).absoluteFilePath() : canonical;
}

std::shared_ptr<std::recursive_mutex> laneFor(const QString& key) {
    static std::mutex registryMutex;
    static QHash<QString, std::weak_ptr<std::recursive_mutex>> registry;
    const std::lock_guard guard(registryMutex);
    if (auto lane = registry.value(key).lock()) return lane;
    // Lanes nobody holds or waits for go, so the table stays as small as the
    // number of repositories being written at the moment.
    for (auto it = registry.begin(); it != registry.end();) {
        it = it->expired() ? registry.erase(it) : std::next(it);
    }
    auto lane = std::make_shared<std::recursive_mutex>();
    registry.insert(key, lane);
    return lane;
}

}  // namespace

WriteLane::WriteLane(git_repository* repo) : _lane(laneFor(laneKey(repo))), _hold(*_lane) {
    // The index may have been loaded before the lane was free; what the previous
    // writer stored is what this one must build on. An index that cannot be read
    // is left for the operation itself to report.
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) < 0) {
        git_error_clear();
        return;
    }
    const Index index(raw);
    check(git_index_read(index.get(), 0));
}

WriteLane::WriteLane(git_repository* repo, IndexNotLoaded) : _lane(laneFor(laneKey(repo))), _hold(*_lane) {}

WriteLane::~WriteLane() = default;

WriteLaneAttempt::WriteLaneAttempt(git_repository* repo)
    : _lane(laneFor(laneKey(repo))), _hold(*_lane, std::try_to_lock) {}

WriteLaneAttempt::~WriteLaneAttempt() = default;

}  // namespace zorvik::git
