#pragma once

// The work that a program still has under way when it is about to end.

#include <chrono>

namespace zorvik {

// How many tasks started by runDetached have not ended yet.
int detachedTasksRunning();

// At the end of a program, on the thread of its event loop: lets the work under way
// end (background calls, and the detached tasks that wait for them or for processes
// reporting on this loop) for at most `limit`, so that nothing is cut off half-way
// when the program's objects go. Answers whether everything ended in time.
bool finishPendingWork(std::chrono::milliseconds limit);

}  // namespace zorvik
