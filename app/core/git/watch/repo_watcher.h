#pragma once

// Tells an open repository's page that something in its working tree changed on
// disk, through our own operations or through other programs. Bursts of events are
// folded into one call after a quiet period; the call says whether git metadata
// (index, HEAD, refs, merge state) was among the changes. A new index that only our
// own status wrote, to refresh stat data, changes nothing the page shows and is not
// reported. Lives on the thread that starts it.

#include "core/git/watch/directory_watch.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace zorvik {

class RepoWatcher {
public:
    using ChangeCallback = std::function<void(bool gitChanged)>;

    RepoWatcher(QString root, ChangeCallback onChange,
                std::chrono::milliseconds debounce = std::chrono::milliseconds(400));
    ~RepoWatcher();
    RepoWatcher(const RepoWatcher&) = delete;
    RepoWatcher& operator=(const RepoWatcher&) = delete;

    // Watches the working tree and, where ".git" is a file (a submodule or a linked
    // worktree), the git folder it points to. A second call does nothing.
    void start();
    // Cancels the pending callback and every subscription; nothing is called after.
    void dispose();

    const QString& root() const { return _root; }
    std::chrono::milliseconds debounce() const { return _debounce; }
    // A callback is waiting for the quiet period to end.
    bool isPending() const;

private:
    struct Subscription {
        std::unique_ptr<DirectoryWatch> watch;
    };

    // What a watched folder is: the working tree, or a git folder outside it whose
    // events count as if they happened below "<root>/.git". Of the folder shared by
    // linked worktrees only the refs belong to this working tree.
    enum class Folder { workTree, gitDir, sharedGitDir };

    void _watch(const QString& folder, Folder kind = Folder::workTree);
    void _onEvent(const DirectoryEvent& event, const QString& base, Folder kind);
    static bool _isGitDataOfInterest(const QStringList& segments);
    bool _indexChangedInMeaning();
    void _fire();

    QString _root;
    ChangeCallback _onChange;
    std::chrono::milliseconds _debounce;
    std::vector<Subscription> _subscriptions;
    QSet<QString> _watched;
    QTimer* _timer = nullptr;
    bool _pendingGit = false;
    QString _indexFile;
    // The index as this watcher last looked at it (kept out of this header, which
    // callers include beside names of their own).
    struct KnownIndex;
    std::unique_ptr<KnownIndex> _knownIndex;
    bool _disposed = false;
};

}  // namespace zorvik
