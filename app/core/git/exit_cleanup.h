#pragma once

// What the engine must not leave behind when the program ends in the middle of its
// work: git's lock files, temporary files, the folder of a clone that is not
// complete yet, links set aside for a moment, and the filter drivers it runs. As
// git's own list of lock and temporary files, the entries listed when the program
// is ended by a signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE) or exits are
// removed (or put back), the drivers ended with their children, and the signal
// then takes the course it had before.
// The platform seam: exit_cleanup_posix.cpp does it in the signal handler itself
// (only calls that are safe there); exit_cleanup_other.cpp at exit.
//
// Only what this process made goes: an entry names one file by its whole name,
// never by a prefix, and a file listed once it existed is removed only while the
// same file (not another one made under its name since) is there.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvik::git {

class ExitCleanup {
public:
    enum class Kind {
        file,            // removed
        folder,          // removed with everything in it
        folderContents,  // emptied, the folder itself kept
        processGroup,    // ended with SIGKILL
        // a link set aside under `path` for a moment: renamed back to `to`, where
        // it came from, once it is there (listed before it is moved, so that no
        // moment is missed)
        putBack,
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
    // For putBack: `path` is where the link lies now, `to` where it goes back.
    ExitCleanup(Kind kind, const std::string& path, const std::string& to);
    // Kind::undo: `call(context)` runs before the files and folders listed go.
    ExitCleanup(UndoCall call, const void* context);
    ExitCleanup() = default;
    ~ExitCleanup() { release(); }
    ExitCleanup(ExitCleanup&& other) noexcept : _slot(other._slot) { other._slot = -1; }
    ExitCleanup& operator=(ExitCleanup&& other) noexcept;
    ExitCleanup(const ExitCleanup&) = delete;
    ExitCleanup& operator=(const ExitCleanup&) = delete;

    // Kind::processGroup for the group `start` makes (it answers the group's
    // number, or a negative one when it made none). The entry is listed before
    // `start` runs, so that a signal that comes while the process starts waits
    // for the number instead of missing a process that is already running.
    static ExitCleanup forProcessGroup(const std::function<std::intptr_t()>& start);

    // Takes the entry off the list (the file was renamed into place, say).
    void release() noexcept;

    // Runs `step`, which gives the listed name away (renames the file into place,
    // removes it), and takes the entry off the list in the same moment: a signal
    // meanwhile waits for both, so that the clean-up never meets the name once it
    // may be someone else's. A clean-up already under way keeps the entry and
    // `step` does not run; false then.
    bool releaseAfter(const std::function<void()>& step);

    // Where a thread would go on writing once the clean-up of a signal has begun
    // (a driver the clean-up ended wakes the operation waiting on it): it waits
    // here until the signal has ended the program, and returns at once otherwise.
    // What the clean-up put back then stays as it left it.
    static void holdWhileEnding() noexcept;

    // A stretch of work that a signal's clean-up must not meet half-done: a file
    // taken away whose successor is not written yet. While a step lives on a
    // thread the signals are held off there, and a signal's clean-up on another
    // thread waits for every step in flight before it undoes anything; a step
    // that would begin once the clean-up has begun holds as holdWhileEnding does.
    // Steps nest; a step ends on the thread that began it.
    class Step {
    public:
        Step() noexcept;
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        // Between two pieces of a long step: the clean-up of a signal may act here
        // (and the step then holds).
        static void between() noexcept;
    };

    // Within a step, a wait on another process (a filter driver), which the
    // clean-up ends only after its undo: the wait is left out of the step, and
    // the step goes on after it unless the clean-up has begun meanwhile.
    class Waiting {
    public:
        Waiting() noexcept;
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        bool _paused = false;
    };

    // The files in `folder` whose names start with `prefix` and that this process
    // holds open: the temporary files a library call made there, by their whole
    // names. Empty where that cannot be told.
    static std::vector<std::string> openHere(const std::string& folder, const std::string& prefix);

private:
    int _slot = -1;
};

}  // namespace zorvik::git
