/*
 * On Windows, runs a filter driver's command as `sh -c` under QProcess and lists its process id
 * with the thread's DriverStop, so a stop on another thread can terminate it by number. exchange()
 * serves one-shot filters, write() and read() the long-running protocol, and the destructor ends
 * whatever still runs.
 */
#include "core/git/worktree/filter_command.h"

#ifdef _WIN32

#include <QProcess>
#include <QString>

#include <windows.h>

namespace zorvik::git {

// QProcess's blocking calls serve both pipes while they wait, so a command that
// answers before it has read everything does not stall.
struct FilterCommand::Impl {
    QProcess process;
    std::shared_ptr<DriverStop> stop;
    std::intptr_t id = 0;
    // Set only when enter() listed the id, so that only a listed process is left.
    bool entered = false;

    ~Impl() {
        if (entered) stop->leave(id);
    }
};

// QProcess is not to be touched from another thread: the stop ends the process by
// its number, which wakes the thread waiting on it.
void DriverStop::end(std::intptr_t process) {
    HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(process));
    if (!handle) return;
    ::TerminateProcess(handle, 1);
    ::CloseHandle(handle);
}

FilterCommand::FilterCommand(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

FilterCommand::~FilterCommand() {
    QProcess& process = _impl->process;
    if (process.state() == QProcess::NotRunning) return;
    process.closeWriteChannel();
    // Closed input lets a filter that ends at end of input exit; one still running after five
    // seconds is killed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

std::unique_ptr<FilterCommand> FilterCommand::start(const std::string& command, const std::string& folder) {
    const std::shared_ptr<DriverStop>& stop = DriverStop::current();
    if (stop && stop->stopped()) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    impl->process.setWorkingDirectory(QString::fromStdString(folder));
    impl->process.setProgram(QStringLiteral("sh"));
    impl->process.setArguments({QStringLiteral("-c"), QString::fromStdString(command)});
    impl->process.start();
    if (!impl->process.waitForStarted(-1)) return nullptr;
    impl->stop = stop;
    impl->id = std::intptr_t(impl->process.processId());
    // A stop between the check above and enter() leaves the process unlisted: it is killed here,
    // and the destructor then waits for it.
    impl->entered = stop && stop->enter(impl->id);
    const bool stoppedMeanwhile = stop && !impl->entered;
    std::unique_ptr<FilterCommand> started(new FilterCommand(std::move(impl)));
    if (stoppedMeanwhile) {
        started->_impl->process.kill();
        return nullptr;
    }
    return started;
}

bool FilterCommand::exchange(std::string_view input, const Sink& output) {
    QProcess& process = _impl->process;
    process.write(input.data(), qint64(input.size()));
    process.closeWriteChannel();
    bool taken = true;
    // Ends when waitForReadyRead returns false, as for a finished process, or when the sink
    // refuses.
    while (taken && process.waitForReadyRead(-1)) {
        const QByteArray part = process.readAllStandardOutput();
        taken = output(part.constData(), size_t(part.size()));
    }
    if (!taken) process.kill();
    process.waitForFinished(-1);
    // Output that came with the finish is taken after the wait.
    const QByteArray rest = process.readAllStandardOutput();
    if (taken && !rest.isEmpty()) taken = output(rest.constData(), size_t(rest.size()));
    // A kill, including the one above, is no normal exit and fails the exchange.
    return taken && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool FilterCommand::write(const char* data, size_t size) {
    QProcess& process = _impl->process;
    if (process.write(data, qint64(size)) != qint64(size)) return false;
    while (process.bytesToWrite() > 0) {
        if (!process.waitForBytesWritten(-1)) return false;
    }
    return true;
}

bool FilterCommand::read(char* data, size_t size) {
    QProcess& process = _impl->process;
    while (size > 0) {
        // E.g. size 10 with 4 bytes buffered reads 4, then waits for the other 6; a finished
        // process ends it with false.
        if (process.bytesAvailable() == 0 && !process.waitForReadyRead(-1)) return false;
        const qint64 n = process.read(data, qint64(size));
        if (n < 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace zorvik::git

#endif
