/*
 * POSIX version: signal 0 probes the pid, and only ESRCH means gone. A pid that does not fit pid_t
 * counts as running.
 */
#include "core/git/index/process_alive.h"

#ifndef _WIN32

#include <signal.h>

#include <cerrno>

namespace zorvik::git {

bool processAlive(qint64 pid) {
    if (pid <= 0 || pid != qint64(pid_t(pid))) return true;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace zorvik::git

#endif
