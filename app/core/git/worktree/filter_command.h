#pragma once

// A filter driver's command, run through the shell with pipes to its standard
// input and output, as git runs "filter.<driver>.clean", ".smudge" and
// ".process". The platform seam: filter_command_posix.cpp spawns /bin/sh itself and
// polls both pipes; filter_command_other.cpp uses QProcess. Standard error is the
// engine's own, as git leaves a filter's to the terminal.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorvik::git {

class FilterCommand {
public:
    // Starts `sh -c command` in `folder`; null when it cannot be started. No other
    // descriptor of this process reaches the command.
    static std::unique_ptr<FilterCommand> start(const std::string& command, const std::string& folder);

    // Closes the pipes and waits for the command, killing it when it stays.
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
