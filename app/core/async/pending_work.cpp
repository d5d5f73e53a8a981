#include "core/async/pending_work.h"

#include "core/async/worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace zorvik {

bool finishPendingWork(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit.count());
    // A detached task may wait for a worker, a worker's result is delivered on this
    // loop, and a process reports its end here too: the loop turns until both are done.
    while (detachedTasksRunning() > 0 || workerPool().activeThreadCount() > 0) {
        if (deadline.hasExpired()) return false;
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QThread::msleep(2);
    }
    return workerPool().waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
}

}  // namespace zorvik
