#pragma once

// What the engine must not leave behind when the program ends in the middle of its
// work: git's lock files, temporary files, the folder of a clone that is not
// complete yet, and the filter drivers it runs. As git's own list of lock and
// temporary files, the entries listed when the program is ended by a signal
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE) or exits are removed, the drivers
// ended with their children, and the signal then takes the course it had before.
// The platform seam: exit_cleanup_posix.cpp does it in the signal handler itself
// (only calls that are safe there); exit_cleanup_other.cpp at exit.

#include <cstdint>
#include <string>

namespace zorvik::git {

class ExitCleanup {
public:
    enum class Kind {
        file,            // removed
        folder,          // removed with everything in it
        folderContents,  // emptied, the folder itself kept
        // the temporary files a pack's indexer makes in this pack folder since the
        // entry was made: ours ("tmp_pack_", "tmp_idx_", "tmp_base_") and libgit2's
        // ("pack_git2_")
        packTemporaries,
        processGroup,  // ended with SIGKILL
        // a call that undoes work in progress (a checkout's journal puts the files
        // it replaced back); it must do only what is safe in a signal handler
        undo,
    };
    using UndoCall = void (*)(const void* context) noexcept;

    // Lists `path` (UTF-8, or a process group's number for processGroup) until
    // the object goes away or release() is called. A list that is full keeps the
    // entry out: the work goes on without the clean-up, as it did before.
    ExitCleanup(Kind kind, const std::string& path);
    ExitCleanup(Kind kind, std::intptr_t group);
    // Kind::undo: `call(context)` runs before the files and folders listed go.
    ExitCleanup(UndoCall call, const void* context);
    ExitCleanup() = default;
    ~ExitCleanup() { release(); }
    ExitCleanup(ExitCleanup&& other) noexcept : _slot(other._slot) { other._slot = -1; }
    ExitCleanup& operator=(ExitCleanup&& other) noexcept;
    ExitCleanup(const ExitCleanup&) = delete;
    ExitCleanup& operator=(const ExitCleanup&) = delete;

    // Takes the entry off the list (the file was renamed into place, say).
    void release() noexcept;

private:
    int _slot = -1;
};

}  // namespace zorvik::git
