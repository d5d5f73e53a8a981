#include "core/git/exit_cleanup.h"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace zorvik::git {

namespace {

// Fixed storage: the signal handler may neither allocate nor take a lock.
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;

// `busy`: a step that gives the name away runs (releaseAfter); `cleaning`: the
// clean-up has taken the entry; `cleaned`: it is done with it.
enum SlotState : int { freeSlot = 0, filling = 1, listed = 2, busy = 3, cleaning = 4, cleaned = 5 };

struct Slot {
    std::atomic<int> state{freeSlot};
    ExitCleanup::Kind kind = ExitCleanup::Kind::file;
    pid_t group = 0;
    // The file that was listed, where it existed then: another one made under the
    // same name later is not ours.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    ExitCleanup::UndoCall undo = nullptr;
    const void* undoContext = nullptr;
    char path[kPathBytes] = {};
    char to[kPathBytes] = {};
};

Slot gSlots[kSlots];

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
struct sigaction gPrevious[sizeof(kSignals) / sizeof(kSignals[0])];

// ---- Removal with calls that are safe in a signal handler ------------------------

struct LinuxDirent {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

bool isDots(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }


void removeEntry(int parent, const char* name, int depth);

// Every entry of the open folder `dir`; the listing is read again until a pass
// finds nothing left, since removing entries while reading may skip some.
void emptyFolder(int dir, int depth) {
    alignas(8) char buffer[2048];
    for (int pass = 0; pass < 16; ++pass) {
        bool found = false;
        ::lseek(dir, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
                at += entry->reclen;
                if (isDots(entry->name)) continue;
                found = true;
                removeEntry(dir, entry->name, depth + 1);
            }
        }
        if (!found) return;
    }
}

void removeEntry(int parent, const char* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
    // Deep enough for any folder a clone makes; a deeper one stays.
    if (depth > 48) return;
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    emptyFolder(dir, depth);
    ::close(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Whether `path` is still the file that was listed (or nothing was known of it).
bool stillOurs(const Slot& slot) {
    if (!slot.known) return true;
    struct stat st {};
    if (::lstat(slot.path, &st) != 0) return false;
    return st.st_dev == slot.device && st.st_ino == slot.inode;
}

void clean(Slot& slot) {
    switch (slot.kind) {
    case ExitCleanup::Kind::file:
        if (stillOurs(slot)) ::unlink(slot.path);
        break;
    case ExitCleanup::Kind::folder:
        if (stillOurs(slot)) removeEntry(AT_FDCWD, slot.path, 0);
        break;
    case ExitCleanup::Kind::folderContents: {
        if (!stillOurs(slot)) break;
        const int dir = ::open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir >= 0) {
            emptyFolder(dir, 0);
            ::close(dir);
        }
        break;
    }
    case ExitCleanup::Kind::putBack: {
        // Only once it is parked: before, the name holds the empty file that
        // reserved it, and the link is still where it belongs.
        struct stat st {};
        if (::lstat(slot.path, &st) == 0 && S_ISLNK(st.st_mode)) ::rename(slot.path, slot.to);
        break;
    }
    case ExitCleanup::Kind::processGroup:
    case ExitCleanup::Kind::undo: break;
    }
}

// Takes the entry for the clean-up; an entry whose name is being given away
// (releaseAfter, on another thread: that thread holds the signals off) is waited
// for, which takes no longer than a rename.
bool claim(Slot& slot) {
    for (;;) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == busy) {
            const struct timespec pause {0, 100000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        if (state != listed) return false;
        if (slot.state.compare_exchange_weak(state, cleaning, std::memory_order_acq_rel)) return true;
    }
}

// Unless the entry was released meanwhile: its slot is then free for another.
void finished(Slot& slot) {
    int state = cleaning;
    slot.state.compare_exchange_strong(state, cleaned, std::memory_order_acq_rel);
}

void cleanUp() {
    // Work in progress is undone before anything else goes: what it puts back may
    // lie in a folder listed for removal.
    for (Slot& slot : gSlots) {
        if (slot.kind != ExitCleanup::Kind::undo || !claim(slot)) continue;
        slot.undo(slot.undoContext);
        finished(slot);
    }
    // Files first: the operation waiting on a driver writes nothing meanwhile; a
    // driver ended first would wake it to write on while its files are removed.
    for (Slot& slot : gSlots) {
        if (slot.kind == ExitCleanup::Kind::processGroup || slot.kind == ExitCleanup::Kind::undo ||
            slot.state.load(std::memory_order_acquire) == freeSlot) {
            continue;
        }
        if (!claim(slot)) continue;
        clean(slot);
        finished(slot);
    }
    for (Slot& slot : gSlots) {
        if (slot.kind != ExitCleanup::Kind::processGroup || !claim(slot)) continue;
        // Never 0: that would end this program's own group.
        if (slot.group > 0) ::kill(-slot.group, SIGKILL);
        finished(slot);
    }
}

// Set while a signal's clean-up runs and the signal has not yet taken its course.
std::atomic<bool> gEnding{false};
// The steps in flight (ExitCleanup::Step) on all threads. With gEnding, a Dekker
// pair: a step counts itself and then looks at gEnding, the clean-up sets gEnding
// and then looks at the count (both sequentially consistent), so one of the two
// always sees the other.
std::atomic<int> gStepsInFlight{0};

// A step runs in a moment (one file); one held up far longer (a disk that hangs)
// does not keep the signal from ending the program.
void awaitSteps() {
    for (int waited = 0; gStepsInFlight.load() > 0 && waited < 100000; ++waited) {
        const struct timespec pause {0, 100000};
        ::nanosleep(&pause, nullptr);
    }
}

void onSignal(int signal) {
    const int savedErrno = errno;
    gEnding.store(true);
    awaitSteps();
    cleanUp();
    // The signal's course as it was before ours: the default ends the program.
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        if (kSignals[i] == signal) ::sigaction(signal, &gPrevious[i], nullptr);
    }
    ::raise(signal);
    // The course before ours did not end the program: its work goes on.
    gEnding.store(false);
    errno = savedErrno;
}

void installOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
            struct sigaction current {};
            if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
            // An ignored signal ends nothing: ours would make it end the program.
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
            gPrevious[i] = current;
            struct sigaction ours {};
            ours.sa_handler = onSignal;
            sigemptyset(&ours.sa_mask);
            ours.sa_flags = SA_RESTART;
            ::sigaction(kSignals[i], &ours, nullptr);
        }
        std::atexit(cleanUp);
    });
}

bool fits(const std::string& path) { return path.size() < kPathBytes && path.find('\0') == std::string::npos; }

int take(ExitCleanup::Kind kind, const std::string* path, const std::string* to, pid_t group,
         ExitCleanup::UndoCall undo = nullptr, const void* undoContext = nullptr, SlotState state = listed) {
    if ((path && !fits(*path)) || (to && !fits(*to))) return -1;
    installOnce();
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = gSlots[i];
        int expected = freeSlot;
        if (!slot.state.compare_exchange_strong(expected, filling, std::memory_order_acquire)) continue;
        slot.kind = kind;
        slot.group = group;
        slot.known = false;
        slot.undo = undo;
        slot.undoContext = undoContext;
        slot.path[0] = 0;
        slot.to[0] = 0;
        if (path) {
            std::memcpy(slot.path, path->c_str(), path->size() + 1);
            struct stat st {};
            if (kind != ExitCleanup::Kind::putBack && ::lstat(slot.path, &st) == 0) {
                slot.known = true;
                slot.device = st.st_dev;
                slot.inode = st.st_ino;
            }
        }
        if (to) std::memcpy(slot.to, to->c_str(), to->size() + 1);
        slot.state.store(state, std::memory_order_release);
        return i;
    }
    return -1;
}

// The signals the clean-up runs on, held off on this thread while `Hold` lives.
class Hold {
public:
    Hold() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kSignals) sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &_before);
    }
    ~Hold() { pthread_sigmask(SIG_SETMASK, &_before, nullptr); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t _before;
};

}  // namespace

ExitCleanup::ExitCleanup(Kind kind, const std::string& path) : _slot(take(kind, &path, nullptr, 0)) {}

ExitCleanup::ExitCleanup(Kind kind, std::intptr_t group) : _slot(take(kind, nullptr, nullptr, pid_t(group))) {}

ExitCleanup::ExitCleanup(Kind kind, const std::string& path, const std::string& to)
    : _slot(take(kind, &path, &to, 0)) {}

ExitCleanup::ExitCleanup(UndoCall call, const void* context)
    : _slot(take(Kind::undo, nullptr, nullptr, 0, call, context)) {}

ExitCleanup& ExitCleanup::operator=(ExitCleanup&& other) noexcept {
    if (this != &other) {
        release();
        _slot = other._slot;
        other._slot = -1;
    }
    return *this;
}

ExitCleanup ExitCleanup::forProcessGroup(const std::function<std::intptr_t()>& start) {
    ExitCleanup entry;
    // Held off on this thread, which the clean-up on another one then waits for
    // (as for releaseAfter): the start ends in a moment.
    const Hold hold;
    entry._slot = take(Kind::processGroup, nullptr, nullptr, 0, nullptr, nullptr, busy);
    if (entry._slot < 0) {
        start();
        return entry;
    }
    Slot& slot = gSlots[entry._slot];
    std::intptr_t group = -1;
    try {
        group = start();
    } catch (...) {
        entry.release();
        throw;
    }
    if (group <= 0) {
        entry.release();
        return entry;
    }
    slot.group = pid_t(group);
    slot.state.store(listed, std::memory_order_release);
    return entry;
}

void ExitCleanup::release() noexcept {
    if (_slot < 0) return;
    gSlots[_slot].state.store(freeSlot, std::memory_order_release);
    _slot = -1;
}

bool ExitCleanup::releaseAfter(const std::function<void()>& step) {
    if (_slot < 0) {
        step();
        return true;
    }
    Slot& slot = gSlots[_slot];
    const Hold hold;
    int expected = listed;
    if (!slot.state.compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) return false;
    try {
        step();
    } catch (...) {
        slot.state.store(listed, std::memory_order_release);
        throw;
    }
    slot.state.store(freeSlot, std::memory_order_release);
    _slot = -1;
    return true;
}

void ExitCleanup::holdWhileEnding() noexcept {
    while (gEnding.load(std::memory_order_acquire)) {
        const struct timespec pause {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

namespace {

thread_local int tStepDepth = 0;
thread_local bool tStepCounted = false;  // not while the step waits on a driver
thread_local sigset_t tMaskBeforeStep;

// Counts this thread's step in flight, unless the clean-up has begun: then it
// waits for the signal to end the program (or for a course that does not).
void enterStep() noexcept {
    for (;;) {
        gStepsInFlight.fetch_add(1);
        if (!gEnding.load()) break;
        gStepsInFlight.fetch_sub(1);
        ExitCleanup::holdWhileEnding();
    }
    tStepCounted = true;
}

void leaveStep() noexcept {
    if (!tStepCounted) return;
    tStepCounted = false;
    gStepsInFlight.fetch_sub(1);
}

}  // namespace

ExitCleanup::Step::Step() noexcept {
    if (tStepDepth++ > 0) return;
    installOnce();
    // SIGPIPE stays open: it is this thread's own, the clean-up never runs for it
    // on another one.
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) {
        if (signal != SIGPIPE) sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, &tMaskBeforeStep);
    enterStep();
}

ExitCleanup::Step::~Step() {
    if (--tStepDepth > 0) return;
    // Out of the count before the signals are let in: a clean-up on this thread
    // never waits for itself.
    leaveStep();
    pthread_sigmask(SIG_SETMASK, &tMaskBeforeStep, nullptr);
}

void ExitCleanup::Step::between() noexcept {
    if (!tStepCounted) {
        holdWhileEnding();
        return;
    }
    leaveStep();
    enterStep();
}

ExitCleanup::Waiting::Waiting() noexcept : _paused(tStepCounted) { leaveStep(); }

ExitCleanup::Waiting::~Waiting() {
    if (!_paused) {
        holdWhileEnding();
        return;
    }
    enterStep();
}

std::vector<std::string> ExitCleanup::openHere(const std::string& folder, const std::string& prefix) {
    std::map<std::pair<dev_t, ino_t>, std::string> candidates;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
            const std::string path = folder + '/' + entry->d_name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) candidates[{st.st_dev, st.st_ino}] = path;
        }
        ::closedir(dir);
    }
    std::vector<std::string> found;
    if (candidates.empty()) return found;
    const auto look = [&](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        const auto it = candidates.find({st.st_dev, st.st_ino});
        if (it == candidates.end()) return;
        found.push_back(it->second);
        candidates.erase(it);
    };
    // The descriptors this process has open: listed by the kernel where it can,
    // else every number up to the limit (or a generous one).
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        std::vector<int> numbers;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') numbers.push_back(std::atoi(entry->d_name));
        }
        ::closedir(fds);
        for (const int fd : numbers) look(fd);
    } else {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        const int last = int(limit > 0 && limit < 65536 ? limit : 65536);
        for (int fd = 0; fd < last && !candidates.empty(); ++fd) look(fd);
    }
    return found;
}

}  // namespace zorvik::git

#endif
