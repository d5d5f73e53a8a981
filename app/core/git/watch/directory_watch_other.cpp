// Platforms without a DirectoryWatch of their own yet. Windows gets its
// implementation in a file beside the Linux one (ReadDirectoryChangesW with
// bWatchSubtree on an overlapped handle, completed through QWinEventNotifier);
// until then a watch cannot be set up there and the watcher stays silent.

#include "core/git/watch/directory_watch.h"

#include <QtGlobal>

#if !defined(Q_OS_LINUX)

namespace zorvik {

std::unique_ptr<DirectoryWatch> DirectoryWatch::start(const QString&, Listener) {
    return nullptr;
}

}  // namespace zorvik

#endif
