#include "core/git/worktree/filter_command.h"

#ifndef _WIN32

#include "core/git/exit_cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace zorvik::git {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writing to a command that has gone raises SIGPIPE, which would end the whole
// program: while one lives, the signal is blocked on this thread, and one that a
// write of ours raised is taken back before the mask is restored.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&_pipe);
        sigaddset(&_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &_pipe, &_old);
        sigset_t pending;
        sigemptyset(&pending);
        _wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocked() {
        if (!_wasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                const struct timespec none {};
                while (sigtimedwait(&_pipe, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &_old, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t _pipe;
    sigset_t _old;
    bool _wasPending = false;
};

}  // namespace

struct FilterCommand::Impl {
    pid_t pid = -1;  // also the number of the command's process group
    int in = -1;     // the command's standard input
    int out = -1;    // its standard output
    std::shared_ptr<DriverStop> stop;
    bool entered = false;
    ExitCleanup onExit;

    // Ends the command and everything it started: a shell's children would
    // otherwise live on, holding the pipes open.
    void endGroup() const { ::kill(-pid, SIGKILL); }

    // Whether the command has ended, left unreaped: its number, and its group's,
    // stay its own while a stop from another thread may still end the group.
    bool ended(bool block) const {
        for (;;) {
            siginfo_t info {};
            int rc = 0;
            {
                // A driver the clean-up of a signal ended: nothing more is written.
                const ExitCleanup::Waiting waiting;
                rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
            }
            if (rc == 0) return info.si_pid == pid;
            if (errno != EINTR) return true;
        }
    }

    // The exit status, -1 when it did not exit normally.
    int wait(bool patient) {
        if (pid < 0) return -1;
        if (!patient) {
            // A long-running filter ends when its input closes; one that does not
            // within a few seconds is stopped, with what it started.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!ended(false)) {
                if (std::chrono::steady_clock::now() >= until) {
                    endGroup();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ended(true);
        if (entered) stop->leave(pid);
        entered = false;
        onExit.release();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

void DriverStop::end(std::intptr_t process) { ::kill(-pid_t(process), SIGKILL); }

FilterCommand::FilterCommand(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

FilterCommand::~FilterCommand() {
    closeFd(_impl->in);
    closeFd(_impl->out);
    _impl->wait(false);
}

std::unique_ptr<FilterCommand> FilterCommand::start(const std::string& command, const std::string& folder) {
    const std::shared_ptr<DriverStop>& stop = DriverStop::current();
    if (stop && stop->stopped()) return nullptr;
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, only calls that
    // are safe in a copy of a threaded process.
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    struct rlimit limit {};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? int(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                            : 1 << 16;
    // The driver is listed for the clean-up from before it exists: a signal that
    // comes while it starts must not leave it running.
    pid_t pid = -1;
    ExitCleanup onExit = ExitCleanup::forProcessGroup([&]() -> std::intptr_t {
        // No signal reaches the child before it has let go of this program's handlers:
        // one that removes the program's lock files must not run in the child.
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pid = ::fork();
        if (pid == 0) {
            // A group of its own, which a stop ends with every process in it.
            ::setpgid(0, 0);
            for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
                struct sigaction current {};
                if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) ::signal(sig, SIG_DFL);
            }
            signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            if (::dup2(input[0], 0) < 0 || ::dup2(output[1], 1) < 0) _exit(127);
            if (::chdir(folder.c_str()) != 0) _exit(127);
#ifdef SYS_close_range
            if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
            {
                for (int fd = 3; fd < highest; ++fd) ::close(fd);
            }
            ::execve("/bin/sh", const_cast<char* const*>(argv), environ);
            _exit(127);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        // Either side may come first; the second call finds the group made. It is
        // there before the entry is, so the clean-up meets the whole group.
        if (pid > 0) ::setpgid(pid, pid);
        return pid;
    });
    ::close(input[0]);
    ::close(output[1]);
    if (pid < 0) {
        ::close(input[1]);
        ::close(output[0]);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->in = input[1];
    impl->out = output[0];
    impl->onExit = std::move(onExit);
    impl->stop = stop;
    impl->entered = stop && stop->enter(pid);
    const bool stoppedMeanwhile = stop && !impl->entered;
    std::unique_ptr<FilterCommand> started(new FilterCommand(std::move(impl)));
    if (stoppedMeanwhile) {
        started->_impl->endGroup();
        return nullptr;
    }
    return started;
}

bool FilterCommand::exchange(std::string_view input, const Sink& output) {
    const SigpipeBlocked blocked;
    Impl& p = *_impl;
    ::fcntl(p.in, F_SETFL, ::fcntl(p.in, F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    bool readFailed = false;
    if (input.empty()) closeFd(p.in);
    char buffer[65536];
    while (p.out >= 0) {
        struct pollfd fds[2];
        nfds_t count = 0;
        fds[count++] = {p.out, POLLIN, 0};
        if (p.in >= 0) fds[count++] = {p.in, POLLOUT, 0};
        int ready = 0;
        {
            // A driver the clean-up of a signal ended: nothing more is written.
            const ExitCleanup::Waiting waiting;
            ready = ::poll(fds, count, -1);
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            readFailed = true;
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(p.in, input.data() + written, input.size() - written);
            if (n >= 0) {
                written += size_t(n);
                if (written == input.size()) closeFd(p.in);
            } else if (errno != EAGAIN && errno != EINTR) {
                // EPIPE: the command took what it wanted, as git allows.
                closeFd(p.in);
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t n = ::read(p.out, buffer, sizeof(buffer));
            if (n > 0) {
                if (!output(buffer, size_t(n))) {
                    readFailed = true;
                    break;
                }
            } else if (n == 0) {
                closeFd(p.out);
            } else if (errno != EAGAIN && errno != EINTR) {
                readFailed = true;
                break;
            }
        }
    }
    closeFd(p.in);
    closeFd(p.out);
    const int status = p.wait(true);
    return !readFailed && status == 0;
}

bool FilterCommand::write(const char* data, size_t size) {
    const SigpipeBlocked blocked;
    while (size > 0) {
        ssize_t n = 0;
        {
            const ExitCleanup::Waiting waiting;
            n = ::write(_impl->in, data, size);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool FilterCommand::read(char* data, size_t size) {
    while (size > 0) {
        ssize_t n = 0;
        {
            const ExitCleanup::Waiting waiting;
            n = ::read(_impl->out, data, size);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace zorvik::git

#endif
