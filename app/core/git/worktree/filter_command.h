#pragma once

// A filter driver's command, run through the shell with pipes to its standard
// input and output, as git runs "filter.<driver>.clean", ".smudge" and
// ".process". The platform seam: filter_command_posix.cpp spawns /bin/sh itself and
// polls both pipes; filter_command_other.cpp uses QProcess. Standard error is the
// engine's own, as git leaves a filter's to the terminal.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::git {

// The filter drivers of one operation. A driver may hang (waiting on a terminal, a
// network, a key agent) and the operation with it: stop() ends the drivers running
// now together with every process they started, and every driver that would start
// later fails at once, so that the operation fails instead of writing on.
class DriverStop {
public:
    // Any thread.
    void stop();
    bool stopped() const { return _stopped.load(); }

    // While one lives on a thread, the drivers started there belong to its stop.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<DriverStop> stop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<DriverStop> _previous;
    };
    // The stop of this thread's operation; null outside every scope.
    static const std::shared_ptr<DriverStop>& current();

private:
    friend class FilterCommand;
    // A started driver's process (group) is listed until it has ended; false when
    // the operation was stopped already (the caller ends it then).
    bool enter(std::intptr_t process);
    void leave(std::intptr_t process);
    // Ends the process and everything it started; the platform's call.
    static void end(std::intptr_t process);

    std::atomic<bool> _stopped{false};
    std::mutex _mutex;
    std::vector<std::intptr_t> _running;
};

class FilterCommand {
public:
    // Starts `sh -c command` in `folder`; null when it cannot be started or this
    // thread's operation was stopped. No other descriptor of this process reaches the
    // command. The command and what it starts belong to the thread's DriverStop and
    // are ended when the program is ended (exit_cleanup.h).
    static std::unique_ptr<FilterCommand> start(const std::string& command, const std::string& folder);

    // Closes the pipes and waits for the command, killing it and what it started
    // when it stays.
    ~FilterCommand();
    FilterCommand(const FilterCommand&) = delete;
    FilterCommand& operator=(const FilterCommand&) = delete;

    // Takes what the command writes, piece by piece as it comes; false to stop.
    using Sink = std::function<bool(const char* data, size_t size)>;

    // Writes all of `input` and closes standard input while reading standard output
    // to its end into `output`, then waits for the command: true when it exited
    // with 0 and `output` took everything. A command that stops reading early is no
    // failure of its own, as with git.
    bool exchange(std::string_view input, const Sink& output);

    // The long-running protocol: blocking writes and reads of exact lengths.
    bool write(const char* data, size_t size);
    bool read(char* data, size_t size);

    struct Impl;

private:
    explicit FilterCommand(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

}  // namespace zorvik::git
