#pragma once

// Whether a process of this machine still runs, for files named after the process
// that made them. The platform seam: process_alive_posix.cpp asks the kernel with
// a null signal; process_alive_other.cpp opens the process on Windows.

#include <QtGlobal>

namespace zorvik::git {

// False only when the process is known to be gone; a process that runs (or whose
// state cannot be told) counts as running.
bool processAlive(qint64 pid);

}  // namespace zorvik::git
