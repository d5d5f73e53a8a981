#include "core/git/exit_cleanup.h"

#ifdef _WIN32

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace zorvik::git {

namespace {

// No signals to catch here: what is listed goes at exit. Process groups are the
// POSIX side's; the Windows filter command ends its own process.
struct Entry {
    ExitCleanup::Kind kind;
    std::filesystem::path path;
    std::filesystem::path to;
    ExitCleanup::UndoCall undo = nullptr;
    const void* undoContext = nullptr;
};

std::mutex& listMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<int, Entry>& entries() {
    static auto* list = new std::map<int, Entry>;
    return *list;
}

void cleanUp() {
    const std::lock_guard guard(listMutex());
    // Work in progress is undone before anything else goes.
    for (const auto& [slot, entry] : entries()) {
        if (entry.kind == ExitCleanup::Kind::undo) entry.undo(entry.undoContext);
    }
    for (const auto& [slot, entry] : entries()) {
        std::error_code ec;
        switch (entry.kind) {
        case ExitCleanup::Kind::file: std::filesystem::remove(entry.path, ec); break;
        case ExitCleanup::Kind::folder: std::filesystem::remove_all(entry.path, ec); break;
        case ExitCleanup::Kind::folderContents:
            for (const auto& item : std::filesystem::directory_iterator(entry.path, ec)) {
                std::error_code ignored;
                std::filesystem::remove_all(item.path(), ignored);
            }
            break;
        case ExitCleanup::Kind::putBack:
            if (std::filesystem::is_symlink(entry.path, ec)) std::filesystem::rename(entry.path, entry.to, ec);
            break;
        case ExitCleanup::Kind::processGroup:
        case ExitCleanup::Kind::undo: break;
        }
    }
}

int take(ExitCleanup::Kind kind, const std::string& path, const std::string& to = {},
         ExitCleanup::UndoCall undo = nullptr, const void* undoContext = nullptr) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(cleanUp); });
    const std::lock_guard guard(listMutex());
    static int next = 0;
    const int slot = next++;
    entries().emplace(slot, Entry{kind, std::filesystem::u8path(path), std::filesystem::u8path(to), undo, undoContext});
    return slot;
}

}  // namespace

ExitCleanup::ExitCleanup(Kind kind, const std::string& path) : _slot(take(kind, path)) {}

ExitCleanup::ExitCleanup(Kind, std::intptr_t) {}

ExitCleanup::ExitCleanup(Kind kind, const std::string& path, const std::string& to) : _slot(take(kind, path, to)) {}

ExitCleanup::ExitCleanup(UndoCall call, const void* context) : _slot(take(Kind::undo, {}, {}, call, context)) {}

ExitCleanup& ExitCleanup::operator=(ExitCleanup&& other) noexcept {
    if (this != &other) {
        release();
        _slot = other._slot;
        other._slot = -1;
    }
    return *this;
}

ExitCleanup ExitCleanup::forProcessGroup(const std::function<std::intptr_t()>& start) {
    start();
    return ExitCleanup{};
}

void ExitCleanup::release() noexcept {
    if (_slot < 0) return;
    const std::lock_guard guard(listMutex());
    entries().erase(_slot);
    _slot = -1;
}

bool ExitCleanup::releaseAfter(const std::function<void()>& step) {
    if (_slot < 0) {
        step();
        return true;
    }
    // The clean-up at exit takes the same lock: it meets the entry before the step
    // or not at all.
    const std::lock_guard guard(listMutex());
    step();
    entries().erase(_slot);
    _slot = -1;
    return true;
}

// The clean-up runs only at exit here, after the work has ended.
void ExitCleanup::holdWhileEnding() noexcept {}
ExitCleanup::Step::Step() noexcept {}
ExitCleanup::Step::~Step() = default;
void ExitCleanup::Step::between() noexcept {}
ExitCleanup::Waiting::Waiting() noexcept {}
ExitCleanup::Waiting::~Waiting() = default;

// Which descriptor holds which file is not told here: no entries for a library's
// temporary files, the work goes on without them as with a full list.
std::vector<std::string> ExitCleanup::openHere(const std::string&, const std::string&) { return {}; }

}  // namespace zorvik::git

#endif
