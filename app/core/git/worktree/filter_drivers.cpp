#include "core/git/worktree/filter_drivers.h"

#include "core/git/index/working_stat.h"

#include "core/git/worktree/filter_command.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/worktree/fs_support.h"

#include <git2/sys/filter.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QString>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <filesystem>
#include <utility>

namespace zorvik::git {

namespace {

// ---- Configuration -------------------------------------------------------------

std::optional<std::string> configString(git_config* config, const std::string& name) {
    git_buf value = GIT_BUF_INIT;
    if (git_config_get_string_buf(&value, config, name.c_str()) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::string result(value.ptr ? value.ptr : "", value.size);
    git_buf_dispose(&value);
    return result;
}

// Converted content on its way on: in memory while small, beyond that in a
// temporary file in `folder` (the git folder: on the disk the content goes to), so
// that a large output is never held whole. Nothing is handed on before the whole
// output is known good: a driver that fails halfway leaves the content as it was.
class Spool {
public:
    explicit Spool(std::string folder) : _folder(std::move(folder)) {}

    bool append(const char* data, size_t size) {
        if (!_file) {
            if (_folder.empty() || _memory.size() + size <= kInMemory) {
                _memory.append(data, size);
                return true;
            }
            _file = std::make_unique<QTemporaryFile>(QString::fromStdString(_folder) +
                                                     QStringLiteral("/zorvik-filtered-XXXXXX"));
            if (!_file->open() || !writeToFile(_memory.data(), _memory.size())) return fail();
            std::string().swap(_memory);
        }
        return writeToFile(data, size) || fail();
    }

    // `bytes` as the whole content of a spool that holds nothing yet, not copied.
    void adopt(std::string bytes) {
        clear();
        _memory = std::move(bytes);
    }

    uint64_t size() const { return _file ? uint64_t(_fileSize) : _memory.size(); }

    // Everything, in pieces of at most a megabyte; false when `write` refused one or
    // the file could not be read back.
    bool replay(const std::function<bool(const char*, size_t)>& write) {
        if (!_file) {
            for (size_t at = 0; at < _memory.size(); at += kPiece) {
                if (!write(_memory.data() + at, std::min(kPiece, _memory.size() - at))) return false;
            }
            return true;
        }
        if (!_file->seek(0)) return false;
        std::vector<char> piece(kPiece);
        qint64 left = _fileSize;
        while (left > 0) {
            const qint64 n = _file->read(piece.data(), std::min(qint64(kPiece), left));
            if (n <= 0 || !write(piece.data(), size_t(n))) return false;
            left -= n;
        }
        return true;
    }

    void clear() {
        std::string().swap(_memory);
        _file.reset();
        _fileSize = 0;
    }

private:
    static constexpr size_t kInMemory = size_t(8) << 20;
    static constexpr size_t kPiece = size_t(1) << 20;

    bool writeToFile(const char* data, size_t size) {
        if (_file->write(data, qint64(size)) != qint64(size)) return false;
        _fileSize += qint64(size);
        return true;
    }
    bool fail() {
        git_error_set_str(GIT_ERROR_OS, ("could not write a temporary file in '" + _folder + "'").c_str());
        return false;
    }

    std::string _folder;  // empty: in memory only
    std::string _memory;
    std::unique_ptr<QTemporaryFile> _file;
    qint64 _fileSize = 0;
};

// What one file takes from its driver, decided as git's apply_filter decides it.
struct DriverRun {
    std::string name;
    bool clean = true;  // towards the store; smudge otherwise
    bool required = false;
    bool longRunning = false;
    std::string command;  // "clean"/"smudge", or "process"
    std::string path;
    std::string folder;  // where the command runs
    std::string gitFolder;  // where a large output waits
    size_t inputSize = 0;   // the working file's size on clean, to hold its content without regrowing
    std::optional<git_oid> blob;
};

thread_local std::optional<DriverFailure> tFailure;

void noteFailure(const DriverRun& run, bool stopped) {
    tFailure = DriverFailure{run.path, run.name, stopped, run.clean ? std::string() : run.folder + run.path};
}

// ---- Warnings of drivers that are not required -----------------------------------

constexpr size_t kWarnedFiles = 5;

struct Warnings {
    std::mutex mutex;
    // By working tree, then by driver, in the order they first failed. A driver that
    // fails on every file of a large tree keeps one entry with a count.
    std::map<std::string, std::vector<DriverWarning>> byTree;
    // The files counted, by tree and driver: an operation may convert a file more than
    // once (a checkout, then the status of what it wrote).
    std::map<std::pair<std::string, std::string>, std::set<std::string>> counted;
};

Warnings& warnings() {
    static auto* all = new Warnings;
    return *all;
}

std::string treeKey(const std::string& workdir) {
    const QString path = QString::fromStdString(workdir);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return (canonical.isEmpty() ? QDir::cleanPath(path) : canonical).toStdString();
}

void noteWarning(const DriverRun& run) {
    const std::string key = treeKey(run.folder);
    Warnings& all = warnings();
    const std::lock_guard guard(all.mutex);
    if (!all.counted[{key, run.name}].insert(run.path).second) return;
    std::vector<DriverWarning>& list = all.byTree[key];
    auto found = std::find_if(list.begin(), list.end(), [&](const DriverWarning& w) { return w.driver == run.name; });
    if (found == list.end()) found = list.insert(list.end(), DriverWarning{run.name, 0, {}});
    ++found->count;
    if (found->files.size() < kWarnedFiles) found->files.push_back(run.path);
}

void failWith(const DriverRun& run) {
    const std::string message = run.path + ": " + (run.clean ? "clean" : "smudge") + " filter '" + run.name + "' failed";
    git_error_set_str(GIT_ERROR_FILTER, message.c_str());
    noteFailure(run, false);
}

// ---- git's long-running filter protocol ---------------------------------------

constexpr size_t kPacketData = 65520 - 4;

class LongRunningFilter {
public:
    static std::unique_ptr<LongRunningFilter> start(const std::string& command, const std::string& folder) {
        auto process = FilterCommand::start(command, folder);
        if (!process) return nullptr;
        std::unique_ptr<LongRunningFilter> filter(new LongRunningFilter(std::move(process)));
        if (!filter->handshake()) return nullptr;
        return filter;
    }

    enum class Outcome {
        done,
        refused,  // this file not filtered; the process goes on
        broken,   // the process is of no further use
    };

    Outcome apply(const DriverRun& run, std::string_view input, Spool& output) {
        const unsigned wanted = run.clean ? kClean : kSmudge;
        if (!(_capabilities & wanted)) return Outcome::refused;
        if (run.path.size() > kPacketData - std::strlen("pathname=\n")) return Outcome::refused;
        bool sent = text(std::string("command=") + (run.clean ? "clean" : "smudge")) && text("pathname=" + run.path);
        if (sent && run.blob) {
            char hex[GIT_OID_HEXSZ + 1];
            git_oid_tostr(hex, sizeof(hex), &*run.blob);
            sent = text(std::string("blob=") + hex);
        }
        sent = sent && flush();
        for (size_t at = 0; sent && at < input.size(); at += kPacketData) {
            sent = packet(input.substr(at, kPacketData));
        }
        if (!sent || !flush()) return Outcome::broken;
        std::string status;
        if (!readStatus(status)) return Outcome::broken;
        if (status == "success") {
            std::string data;
            for (;;) {
                bool end = false;
                if (!readPacket(data, end)) return Outcome::broken;
                if (end) break;
                if (!output.append(data.data(), data.size())) return Outcome::broken;
            }
            if (!readStatus(status)) return Outcome::broken;
            if (status == "success") return Outcome::done;
            output.clear();
        }
        if (status == "error") return Outcome::refused;
        if (status == "abort") {
            // For the rest of the run, as git: the filter refuses this direction for good.
            _capabilities &= ~wanted;
            return Outcome::refused;
        }
        return Outcome::broken;
    }

private:
    static constexpr unsigned kClean = 1;
    static constexpr unsigned kSmudge = 2;

    explicit LongRunningFilter(std::unique_ptr<FilterCommand> process) : _process(std::move(process)) {}

    bool handshake() {
        if (!text("git-filter-client") || !text("version=2") || !flush()) return false;
        std::vector<std::string> lines;
        if (!readLines(lines) || lines.empty() || lines.front() != "git-filter-server") return false;
        bool two = false;
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i] == "version=2") two = true;
        }
        if (!two) return false;
        if (!text("capability=clean") || !text("capability=smudge") || !flush()) return false;
        if (!readLines(lines)) return false;
        for (const std::string& line : lines) {
            if (line == "capability=clean") _capabilities |= kClean;
            if (line == "capability=smudge") _capabilities |= kSmudge;
        }
        return true;
    }

    bool packet(std::string_view data) {
        static const char digits[] = "0123456789abcdef";
        const size_t length = data.size() + 4;
        const char head[4] = {digits[(length >> 12) & 15], digits[(length >> 8) & 15], digits[(length >> 4) & 15],
                              digits[length & 15]};
        return _process->write(head, 4) && _process->write(data.data(), data.size());
    }
    bool text(const std::string& line) { return packet(line + '\n'); }
    bool flush() { return _process->write("0000", 4); }

    // One packet; `end` for a flush packet.
    bool readPacket(std::string& data, bool& end) {
        char head[4];
        if (!_process->read(head, 4)) return false;
        size_t length = 0;
        for (char c : head) {
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return false;
            length = length * 16 + size_t(digit);
        }
        end = length == 0;
        if (end) return true;
        if (length < 4) return false;
        data.resize(length - 4);
        return _process->read(data.data(), data.size());
    }

    // Text packets up to a flush, their line ends taken off.
    bool readLines(std::vector<std::string>& lines) {
        lines.clear();
        for (;;) {
            std::string line;
            bool end = false;
            if (!readPacket(line, end)) return false;
            if (end) return true;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(std::move(line));
        }
    }

    // A status list: the last "status=" wins; an empty list keeps the one before.
    bool readStatus(std::string& status) {
        std::vector<std::string> lines;
        if (!readLines(lines)) return false;
        for (const std::string& line : lines) {
            if (line.rfind("status=", 0) == 0) status = line.substr(7);
        }
        return true;
    }

    std::unique_ptr<FilterCommand> _process;
    unsigned _capabilities = 0;
};

// The long-running filters of one thread's operation, one per command and folder.
struct FilterProcesses {
    std::map<std::pair<std::string, std::string>, std::unique_ptr<LongRunningFilter>> running;
};

thread_local FilterProcesses* tProcesses = nullptr;

// ---- Running a driver ----------------------------------------------------------

// git's sq_quote_buf: the path in single quotes, a quote or "!" let out of them.
std::string shellQuoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        if (c == '\'' || c == '!') {
            out += "'\\";
            out += c;
            out += '\'';
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// "%f" becomes the quoted path and "%%" a "%", as git's strbuf_expand does; any
// other "%" stays.
std::string withPath(const std::string& command, const std::string& path) {
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size()) {
            if (command[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (command[i + 1] == 'f') {
                out += shellQuoted(path);
                ++i;
                continue;
            }
        }
        out += command[i];
    }
    return out;
}

enum class DriverOutcome {
    converted,  // `output` holds the content
    refused,    // a long-running filter left this file alone, which git does not report
    failed,
};

DriverOutcome runDriver(const DriverRun& run, std::string_view input, Spool& output) {
    if (!run.longRunning) {
        const auto command = FilterCommand::start(withPath(run.command, run.path), run.folder);
        const bool done =
            command && command->exchange(input, [&](const char* data, size_t size) { return output.append(data, size); });
        return done ? DriverOutcome::converted : DriverOutcome::failed;
    }
    FilterProcesses single;
    FilterProcesses& processes = tProcesses ? *tProcesses : single;
    const auto key = std::make_pair(run.folder, run.command);
    auto found = processes.running.find(key);
    if (found == processes.running.end()) {
        auto started = LongRunningFilter::start(run.command, run.folder);
        if (!started) return DriverOutcome::failed;
        found = processes.running.emplace(key, std::move(started)).first;
    }
    switch (found->second->apply(run, input, output)) {
    case LongRunningFilter::Outcome::done: return DriverOutcome::converted;
    case LongRunningFilter::Outcome::refused: return DriverOutcome::refused;
    case LongRunningFilter::Outcome::broken: break;
    }
    // Started again should another file need it.
    processes.running.erase(found);
    return DriverOutcome::failed;
}

// ---- The libgit2 filters ---------------------------------------------------------

// The end of a filter list on its way into the store: the content spooled until
// its size, which the object's header starts with, is known.
struct SpoolingStream {
    git_writestream base;
    Spool spool;

    static int write(git_writestream* stream, const char* data, size_t size) {
        try {
            return reinterpret_cast<SpoolingStream*>(stream)->spool.append(data, size) ? 0 : -1;
        } catch (const std::bad_alloc&) {
            git_error_set_oom();
            return -1;
        }
    }
    static int close(git_writestream*) { return 0; }

    // The stream `next` as one of these; null for any other.
    static SpoolingStream* of(git_writestream* next) {
        return next->write == &SpoolingStream::write ? reinterpret_cast<SpoolingStream*>(next) : nullptr;
    }
    static void free(git_writestream*) {}
};

// Collects what libgit2 writes, converts it on close and hands the result on.
template <class Payload>
struct BufferedStream {
    git_writestream base;
    git_writestream* next;
    const Payload* payload;
    std::string input;

    static int write(git_writestream* stream, const char* data, size_t size) {
        auto* self = reinterpret_cast<BufferedStream*>(stream);
        try {
            self->input.append(data, size);
            return 0;
        } catch (const std::bad_alloc&) {
            git_error_set_oom();
            return -1;
        }
    }
    static int close(git_writestream* stream) {
        auto* self = reinterpret_cast<BufferedStream*>(stream);
        git_writestream* next = self->next;
        Spool output(spoolFolder(*self->payload));
        bool failed = false;
        bool converted = false;
        try {
            converted = convert(*self->payload, self->input, output, failed);
        } catch (...) {
            failed = true;
        }
        if (failed) {
            next->close(next);
            return -1;  // the converter has set libgit2's error
        }
        int rc = 0;
        if (!converted) {
            if (!self->input.empty()) rc = next->write(next, self->input.data(), self->input.size());
        } else if (SpoolingStream* spooling = SpoolingStream::of(next); spooling && spooling->spool.size() == 0) {
            // Spooled once, not twice, on its way into the store.
            spooling->spool = std::move(output);
        } else {
            // The input is of no further use, and may be as large as the output.
            std::string().swap(self->input);
            if (!output.replay([&](const char* data, size_t size) { return (rc = next->write(next, data, size)) >= 0; }) &&
                rc >= 0) {
                rc = -1;
            }
        }
        const int closed = next->close(next);
        return rc < 0 ? rc : closed;
    }
    static void free(git_writestream* stream) { delete reinterpret_cast<BufferedStream*>(stream); }

    static int open(git_writestream** out, const Payload* payload, git_writestream* next) {
        auto* self = new (std::nothrow) BufferedStream{{&write, &close, &free}, next, payload, {}};
        if (!self) {
            git_error_set_oom();
            return -1;
        }
        // Grown piece by piece, a string holds twice its content for a moment.
        try {
            self->input.reserve(expectedInput(*payload));
        } catch (const std::bad_alloc&) {
        }
        *out = &self->base;
        return 0;
    }

    static bool convert(const Payload& payload, const std::string& input, Spool& output, bool& failed);
    static std::string spoolFolder(const Payload& payload);
    static size_t expectedInput(const Payload&) { return 0; }
};

template <>
bool BufferedStream<DriverRun>::convert(const DriverRun& run, const std::string& input, Spool& output,
                                        bool& failed) {
    const DriverOutcome outcome = runDriver(run, input, output);
    if (const auto& stop = DriverStop::current(); stop && stop->stopped()) {
        // Ended by a cancel: neither its output nor the content as it was.
        output.clear();
        git_error_set_str(GIT_ERROR_FILTER, (run.path + ": the filter '" + run.name + "' was stopped").c_str());
        noteFailure(run, true);
        failed = true;
        return false;
    }
    if (outcome == DriverOutcome::converted) return true;
    output.clear();
    if (run.required) {
        failWith(run);
        failed = true;
        return false;
    }
    // Not required: the content as it was, as git leaves it, and said as git says it
    // (a long-running filter's own "error" or "abort" for a file git does not report).
    if (outcome == DriverOutcome::failed) noteWarning(run);
    return false;
}

template <>
std::string BufferedStream<DriverRun>::spoolFolder(const DriverRun& run) {
    return run.gitFolder;
}

template <>
size_t BufferedStream<DriverRun>::expectedInput(const DriverRun& run) {
    return run.inputSize;
}

struct IdentRun {
    bool clean = true;
    std::optional<git_oid> blob;
};

template <>
bool BufferedStream<IdentRun>::convert(const IdentRun& run, const std::string& input, Spool& output, bool&) {
    if (run.clean) {
        output.adopt(collapseIdent(input.data(), input.size()));
    } else if (run.blob) {
        output.adopt(expandIdent(input.data(), input.size(), *run.blob));
    } else {
        return false;
    }
    return true;
}

template <>
std::string BufferedStream<IdentRun>::spoolFolder(const IdentRun&) {
    return {};
}

std::optional<git_oid> sourceBlob(const git_filter_source* src) {
    const git_oid* id = git_filter_source_id(src);
    return id ? std::optional<git_oid>(*id) : std::nullopt;
}

int driverCheck(git_filter*, void** payload, const git_filter_source* src, const char** values) {
    try {
        const char* name = values ? values[0] : nullptr;
        // The large-file client writes and reads its pointers itself.
        if (!name || std::strcmp(name, "lfs") == 0) return GIT_PASSTHROUGH;
        git_repository* repo = git_filter_source_repo(src);
        git_config* raw = nullptr;
        if (git_repository_config_snapshot(&raw, repo) < 0) return -1;
        const std::unique_ptr<git_config, decltype(&git_config_free)> config(raw, git_config_free);
        const std::string prefix = std::string("filter.") + name + '.';
        auto run = std::make_unique<DriverRun>();
        run->name = name;
        run->clean = git_filter_source_mode(src) == GIT_FILTER_TO_ODB;
        run->path = git_filter_source_path(src) ? git_filter_source_path(src) : "";
        int required = 0;
        if (git_config_get_bool(&required, config.get(), (prefix + "required").c_str()) < 0) {
            git_error_clear();
            required = 0;
        }
        run->required = required != 0;
        const char* workdir = git_repository_workdir(repo);
        run->folder = workdir ? workdir : git_repository_path(repo);
        const auto process = configString(config.get(), prefix + "process");
        const auto single = process ? std::nullopt : configString(config.get(), prefix + (run->clean ? "clean" : "smudge"));
        if (single && !single->empty()) {
            run->command = *single;
        } else if (process && !process->empty()) {
            run->command = *process;
            run->longRunning = true;
        } else if (run->required) {
            // Nothing to run, and the driver may not be left out.
            failWith(*run);
            return -1;
        } else {
            return GIT_PASSTHROUGH;
        }
        run->gitFolder = git_repository_path(repo);
        if (run->clean && workdir) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(toFsPath(QString::fromUtf8(workdir) + QString::fromStdString(run->path)), ec);
            if (!ec) run->inputSize = size_t(size);
        }
        run->blob = sourceBlob(src);
        *payload = run.release();
        return 0;
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return -1;
    }
}

int driverStream(git_writestream** out, git_filter*, void** payload, const git_filter_source*, git_writestream* next) {
    return BufferedStream<DriverRun>::open(out, static_cast<const DriverRun*>(*payload), next);
}

void driverCleanup(git_filter*, void* payload) { delete static_cast<DriverRun*>(payload); }

int identCheck(git_filter*, void** payload, const git_filter_source* src, const char**) {
    auto* run = new (std::nothrow) IdentRun{git_filter_source_mode(src) == GIT_FILTER_TO_ODB, sourceBlob(src)};
    if (!run) {
        git_error_set_oom();
        return -1;
    }
    *payload = run;
    return 0;
}

int identStream(git_writestream** out, git_filter*, void** payload, const git_filter_source*, git_writestream* next) {
    return BufferedStream<IdentRun>::open(out, static_cast<const IdentRun*>(*payload), next);
}

void identCleanup(git_filter*, void* payload) { delete static_cast<IdentRun*>(payload); }

git_filter driverFilter = [] {
    git_filter filter{};
    filter.version = GIT_FILTER_VERSION;
    filter.attributes = "filter=*";
    filter.check = driverCheck;
    filter.stream = driverStream;
    filter.cleanup = driverCleanup;
    return filter;
}();

}  // namespace

void registerFilters() {
    // libgit2 keeps its own "ident" registered (it cannot be taken out): it keeps
    // its attribute and place in the order, and converts as git does.
    if (git_filter* ident = git_filter_lookup(GIT_FILTER_IDENT)) {
        ident->check = identCheck;
        ident->stream = identStream;
        ident->cleanup = identCleanup;
    }
    if (git_filter_register("driver", &driverFilter, GIT_FILTER_DRIVER_PRIORITY) < 0) git_error_clear();
}

FilterProcessScope::FilterProcessScope() : _outermost(tProcesses == nullptr) {
    if (!_outermost) return;
    tProcesses = new FilterProcesses;
    tFailure.reset();
}

std::vector<DriverWarning> takeDriverWarnings(const std::string& workdir) {
    const std::string key = treeKey(workdir);
    Warnings& all = warnings();
    const std::lock_guard guard(all.mutex);
    const auto found = all.byTree.find(key);
    if (found == all.byTree.end()) return {};
    std::vector<DriverWarning> taken = std::move(found->second);
    all.byTree.erase(found);
    for (const DriverWarning& warning : taken) all.counted.erase({key, warning.driver});
    return taken;
}

const DriverFailure* lastDriverFailure() { return tFailure ? &*tFailure : nullptr; }

void clearDriverFailure() { tFailure.reset(); }

FilterProcessScope::~FilterProcessScope() {
    if (!_outermost) return;
    delete tProcesses;
    tProcesses = nullptr;
}

namespace {

// libgit2 opens the whole path: a path that fits below the working tree but not
// with it is read relative to the working tree, and whole, as git reads a file
// it converts.
int createBlobBelowWorkdir(git_oid* out, git_repository* repo, const char* path, const std::string& full) {
    const WorkingRoot root{QByteArray(git_repository_workdir(repo))};
    const auto now = workingStatAt(root, QByteArray(path));
    const bool link = now && now->kind == WorkingKind::link;
    std::string content;
    if (!now || (now->kind != WorkingKind::file && !link) || !readWorkingContentAt(root, path, link, content)) {
        git_error_set_str(GIT_ERROR_OS, ("could not read '" + full + "'").c_str());
        return -1;
    }
    git_buf filtered = GIT_BUF_INIT;
    const auto disposeFiltered = qScopeGuard([&] { git_buf_dispose(&filtered); });
    const char* data = content.data();
    size_t size = content.size();
    int rc = 0;
    if (!link) {
        git_filter_list* rawFilters = nullptr;
        if ((rc = git_filter_list_load(&rawFilters, repo, nullptr, path, GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT)) < 0) return rc;
        const std::unique_ptr<git_filter_list, decltype(&git_filter_list_free)> filters(rawFilters, git_filter_list_free);
        if (filters) {
            if ((rc = git_filter_list_apply_to_buffer(&filtered, filters.get(), data, size)) < 0) return rc;
            data = filtered.ptr;
            size = filtered.size;
        }
    }
    git_odb* rawOdb = nullptr;
    if ((rc = git_repository_odb(&rawOdb, repo)) < 0) return rc;
    const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(rawOdb, git_odb_free);
    return git_odb_write(out, odb.get(), data, size, GIT_OBJECT_BLOB);
}

}  // namespace

int createBlobFromWorkdir(git_oid* out, git_repository* repo, const char* path) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return git_blob_create_from_workdir(out, repo, path);
    const std::string full = std::string(workdir) + path;
    if (!wholePathFits(full)) return createBlobBelowWorkdir(out, repo, path, full);
    // Links are stored unfiltered, and a file no filter applies to libgit2
    // streams itself.
    std::error_code ec;
    if (std::filesystem::symlink_status(toFsPath(QString::fromStdString(full)), ec).type() !=
        std::filesystem::file_type::regular) {
        return git_blob_create_from_workdir(out, repo, path);
    }
    git_filter_list* rawFilters = nullptr;
    int rc = git_filter_list_load(&rawFilters, repo, nullptr, path, GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT);
    if (rc < 0) return rc;
    const std::unique_ptr<git_filter_list, decltype(&git_filter_list_free)> filters(rawFilters, git_filter_list_free);
    if (!filters) return git_blob_create_from_workdir(out, repo, path);
    try {
        SpoolingStream sink{{&SpoolingStream::write, &SpoolingStream::close, &SpoolingStream::free},
                            Spool(git_repository_path(repo))};
        rc = git_filter_list_stream_file(filters.get(), repo, path, &sink.base);
        if (rc < 0) return rc;
        git_odb* rawOdb = nullptr;
        if ((rc = git_repository_odb(&rawOdb, repo)) < 0) return rc;
        const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(rawOdb, git_odb_free);
        git_odb_stream* rawStream = nullptr;
        if ((rc = git_odb_open_wstream(&rawStream, odb.get(), sink.spool.size(), GIT_OBJECT_BLOB)) < 0) return rc;
        const std::unique_ptr<git_odb_stream, decltype(&git_odb_stream_free)> stream(rawStream, git_odb_stream_free);
        if (!sink.spool.replay([&](const char* data, size_t size) {
                return (rc = git_odb_stream_write(stream.get(), data, size)) >= 0;
            })) {
            if (rc >= 0) git_error_set_str(GIT_ERROR_OS, ("could not read back the filtered '" + full + "'").c_str());
            return rc < 0 ? rc : -1;
        }
        return git_odb_stream_finalize_write(out, stream.get());
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return -1;
    }
}

std::string collapseIdent(const char* content, size_t size) {
    std::string out;
    out.reserve(size);
    const char* src = content;
    size_t len = size;
    for (;;) {
        const auto* dollar = static_cast<const char*>(std::memchr(src, '$', len));
        if (!dollar) break;
        out.append(src, size_t(dollar + 1 - src));
        len -= size_t(dollar + 1 - src);
        src = dollar + 1;
        if (len > 3 && std::memcmp(src, "Id:", 3) == 0) {
            const auto* end = static_cast<const char*>(std::memchr(src + 3, '$', len - 3));
            if (!end) break;
            if (std::memchr(src + 3, '\n', size_t(end - src - 3))) continue;
            out.append("Id$");
            len -= size_t(end + 1 - src);
            src = end + 1;
        }
    }
    out.append(src, len);
    return out;
}

}  // namespace zorvik::git
