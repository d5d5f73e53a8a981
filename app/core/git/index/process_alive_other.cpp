/*
 * Windows version of processAlive. It opens the process and reads its exit code, and counts the
 * process as alive unless it is shown to be gone.
 */
#include "core/git/index/process_alive.h"

#ifdef _WIN32

#include <windows.h>

namespace zorvik::git {

bool processAlive(qint64 pid) {
    if (pid <= 0 || pid > qint64(MAXDWORD)) return true;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    // A failed exit-code query counts as running, since its state cannot be told.
    const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

}  // namespace zorvik::git

#endif
