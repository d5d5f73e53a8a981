#include "core/git/exit_cleanup.h"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zorvik::git {

namespace {

// Fixed storage: the signal handler may neither allocate nor take a lock.
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;

enum SlotState : int { freeSlot = 0, filling = 1, listed = 2 };

struct Slot {
    std::atomic<int> state{freeSlot};
    ExitCleanup::Kind kind = ExitCleanup::Kind::file;
    pid_t group = 0;
    time_t since = 0;
    ExitCleanup::UndoCall undo = nullptr;
    const void* undoContext = nullptr;
    char path[kPathBytes] = {};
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

bool startsWith(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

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

void removePackTemporaries(const char* folder, time_t since) {
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buffer[2048];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
            at += entry->reclen;
            if (!startsWith(entry->name, "tmp_pack_") && !startsWith(entry->name, "tmp_idx_") &&
                !startsWith(entry->name, "tmp_base_") && !startsWith(entry->name, "pack_git2_")) {
                continue;
            }
            // Another program's (git's) files of an earlier time are not ours.
            struct stat st {};
            if (::fstatat(dir, entry->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (st.st_mtime + 1 < since) continue;
            ::unlinkat(dir, entry->name, 0);
        }
    }
    ::close(dir);
}

void cleanUp() {
    // Work in progress is undone before anything else goes: what it puts back may
    // lie in a folder listed for removal.
    for (Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) == listed && slot.kind == ExitCleanup::Kind::undo) {
            slot.undo(slot.undoContext);
        }
    }
    // Files first: the operation waiting on a driver writes nothing meanwhile; a
    // driver ended first would wake it to write on while its files are removed.
    for (Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) != listed) continue;
        switch (slot.kind) {
        case ExitCleanup::Kind::file: ::unlink(slot.path); break;
        case ExitCleanup::Kind::folder: removeEntry(AT_FDCWD, slot.path, 0); break;
        case ExitCleanup::Kind::folderContents: {
            const int dir = ::open(slot.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                emptyFolder(dir, 0);
                ::close(dir);
            }
            break;
        }
        case ExitCleanup::Kind::packTemporaries: removePackTemporaries(slot.path, slot.since); break;
        case ExitCleanup::Kind::processGroup:
        case ExitCleanup::Kind::undo: break;
        }
    }
    for (Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) == listed && slot.kind == ExitCleanup::Kind::processGroup) {
            ::kill(-slot.group, SIGKILL);
        }
    }
}

void onSignal(int signal) {
    const int savedErrno = errno;
    cleanUp();
    // The signal's course as it was before ours: the default ends the program.
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        if (kSignals[i] == signal) ::sigaction(signal, &gPrevious[i], nullptr);
    }
    ::raise(signal);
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

int take(ExitCleanup::Kind kind, const char* path, size_t size, pid_t group,
         ExitCleanup::UndoCall undo = nullptr, const void* undoContext = nullptr) {
    if (size >= kPathBytes) return -1;
    installOnce();
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = gSlots[i];
        int expected = freeSlot;
        if (!slot.state.compare_exchange_strong(expected, filling, std::memory_order_acquire)) continue;
        slot.kind = kind;
        slot.group = group;
        slot.undo = undo;
        slot.undoContext = undoContext;
        slot.since = ::time(nullptr);
        if (path) std::memcpy(slot.path, path, size);
        slot.path[path ? size : 0] = 0;
        slot.state.store(listed, std::memory_order_release);
        return i;
    }
    return -1;
}

}  // namespace

ExitCleanup::ExitCleanup(Kind kind, const std::string& path) : _slot(take(kind, path.c_str(), path.size(), 0)) {}

ExitCleanup::ExitCleanup(Kind kind, std::intptr_t group) : _slot(take(kind, nullptr, 0, pid_t(group))) {}

ExitCleanup::ExitCleanup(UndoCall call, const void* context)
    : _slot(take(Kind::undo, nullptr, 0, 0, call, context)) {}

ExitCleanup& ExitCleanup::operator=(ExitCleanup&& other) noexcept {
    if (this != &other) {
        release();
        _slot = other._slot;
        other._slot = -1;
    }
    return *this;
}

void ExitCleanup::release() noexcept {
    if (_slot < 0) return;
    gSlots[_slot].state.store(freeSlot, std::memory_order_release);
    _slot = -1;
}

}  // namespace zorvik::git

#endif
