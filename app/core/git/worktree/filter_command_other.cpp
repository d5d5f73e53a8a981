#include "core/git/worktree/filter_command.h"

#ifdef _WIN32

#include <QProcess>
#include <QString>

namespace zorvik::git {

// QProcess's blocking calls serve both pipes while they wait, so a command that
// answers before it has read everything does not stall.
struct FilterCommand::Impl {
    QProcess process;
};

FilterCommand::FilterCommand(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

FilterCommand::~FilterCommand() {
    QProcess& process = _impl->process;
    if (process.state() == QProcess::NotRunning) return;
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

std::unique_ptr<FilterCommand> FilterCommand::start(const std::string& command, const std::string& folder) {
    auto impl = std::make_unique<Impl>();
    impl->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    impl->process.setWorkingDirectory(QString::fromStdString(folder));
    impl->process.setProgram(QStringLiteral("sh"));
    impl->process.setArguments({QStringLiteral("-c"), QString::fromStdString(command)});
    impl->process.start();
    if (!impl->process.waitForStarted(-1)) return nullptr;
    return std::unique_ptr<FilterCommand>(new FilterCommand(std::move(impl)));
}

bool FilterCommand::exchange(std::string_view input, const Sink& output) {
    QProcess& process = _impl->process;
    process.write(input.data(), qint64(input.size()));
    process.closeWriteChannel();
    bool taken = true;
    while (taken && process.waitForReadyRead(-1)) {
        const QByteArray part = process.readAllStandardOutput();
        taken = output(part.constData(), size_t(part.size()));
    }
    if (!taken) process.kill();
    process.waitForFinished(-1);
    const QByteArray rest = process.readAllStandardOutput();
    if (taken && !rest.isEmpty()) taken = output(rest.constData(), size_t(rest.size()));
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
