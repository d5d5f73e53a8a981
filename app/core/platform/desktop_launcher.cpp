/*
 * Picks the programs that open folders, terminals and web addresses on Windows and Linux, and
 * starts the first one that launches. Each public method builds a candidate list from the platform
 * name and hands it to firstThatStarts. That coroutine passes each candidate to the injected
 * ProcessStarter in detached mode and stops at the first success. _defaultStart is the starter
 * used unless another is supplied; it runs QProcess either detached or attached. Any other
 * platform name yields no candidates and fails.
 */
#include "core/platform/desktop_launcher.h"


#include "core/async/task_future.h"
#include "core/async/worker.h"
#include "core/platform/platform_errors.h"

#include <QProcess>
#include <QUrl>

#include <QCoroFuture>
#include <QCoroTask>

namespace zorvik {

namespace {

using Candidates = std::vector<DesktopLauncher::Candidate>;

// The programs of each platform. Linux has no single terminal: the first one on
// PATH of a list of common ones is taken, each opened in the folder.
Candidates folderCandidates(const QString& platform, const QString& folder) {
    if (platform == QStringLiteral("windows")) return {{QStringLiteral("explorer.exe"), {folder}}};
    if (platform == QStringLiteral("linux")) return {{QStringLiteral("xdg-open"), {folder}}};
    // An unknown platform gets an empty list, which firstThatStarts rejects before starting
    // anything.
    return {};
}

Candidates terminalCandidates(const QString& platform, const QString& folder) {
    if (platform == QStringLiteral("windows")) {
        // wt.exe opens in the folder through -d. As a fallback, cmd's start gets an empty first
        // argument as the window title, so the next argument is not taken as the title. /D sets
        // the folder, and powershell -NoExit keeps the shell open.
        return {{QStringLiteral("wt.exe"), {QStringLiteral("-d"), folder}},
                {QStringLiteral("cmd.exe"),
                 {QStringLiteral("/c"), QStringLiteral("start"), QString(), QStringLiteral("/D"), folder,
                  QStringLiteral("powershell.exe"), QStringLiteral("-NoExit")}}};
    }
    if (platform == QStringLiteral("linux")) {
        // x-terminal-emulator and xterm get no folder argument. They rely on the working
        // directory, which openTerminal sets to the folder.
        return {{QStringLiteral("x-terminal-emulator"), {}},
                {QStringLiteral("gnome-terminal"), {QStringLiteral("--working-directory=") + folder}},
                {QStringLiteral("konsole"), {QStringLiteral("--workdir"), folder}},
                {QStringLiteral("xfce4-terminal"), {QStringLiteral("--working-directory=") + folder}},
                {QStringLiteral("xterm"), {}}};
    }
    return {};
}

Candidates urlCandidates(const QString& platform, const QString& url) {
    if (platform == QStringLiteral("windows")) {
        // FileProtocolHandler hands the address to the browser registered for its scheme.
        return {{QStringLiteral("rundll32.exe"), {QStringLiteral("url.dll,FileProtocolHandler"), url}}};
    }
    if (platform == QStringLiteral("linux")) return {{QStringLiteral("xdg-open"), {url}}};
    return {};
}

// All parameters are taken by value because the coroutine runs beyond the call that created it.
QCoro::Task<void> firstThatStarts(DesktopLauncher::ProcessStarter start, Candidates candidates,
                                  std::optional<QString> workingDirectory) {
    if (candidates.empty()) {
        throw ProcessException(QString(), {}, QStringLiteral("Auf dieser Plattform nicht verfügbar"));
    }
    std::exception_ptr last;
    for (const auto& candidate : candidates) {
        // Only a ProcessException moves on to the next candidate; any other exception leaves the
        // coroutine. On Linux with only xterm installed, the first four candidates fail and are
        // caught, xterm starts, and the task completes.
        try {
            QFuture<void> started = start(candidate.executable, candidate.arguments, workingDirectory,
                                          DesktopLauncher::StartMode::detached);
            co_await started;
            co_return;
        } catch (const ProcessException&) {
            last = std::current_exception();
        }
    }
    // Every candidate threw, so last holds the final failure, and that failure is what the caller
    // sees.
    std::rethrow_exception(last);
}

}  // namespace

DesktopLauncher::DesktopLauncher(QString platformName, ProcessStarter start)
    : _platformName(std::move(platformName)), _start(std::move(start)) {}

QFuture<void> DesktopLauncher::openFolder(const QString& folder) {
    return _firstThatStarts(folderCandidates(_platformName, folder), folder);
}

QFuture<void> DesktopLauncher::openTerminal(const QString& folder) {
    return _firstThatStarts(terminalCandidates(_platformName, folder), folder);
}

QFuture<void> DesktopLauncher::openUrl(const QString& url) {
    // Tolerant parsing repairs some malformed input. The scheme is lowercased so HTTPS passes, and
    // the host check rejects an address such as http:/path.
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
        parsed.host().isEmpty()) {
        return failedFuture<void>(std::make_exception_ptr(
            ArgumentException(QStringLiteral("url"), QStringLiteral("Keine Webadresse"), url)));
    }
    // The encoded form is passed, so characters such as spaces arrive percent-encoded. No working
    // directory is needed for an address.
    return _firstThatStarts(urlCandidates(_platformName, QString::fromUtf8(parsed.toEncoded())), std::nullopt);
}

QFuture<void> DesktopLauncher::_firstThatStarts(std::vector<Candidate> candidates,
                                                std::optional<QString> workingDirectory) {
    return toFuture(firstThatStarts(_start, std::move(candidates), std::move(workingDirectory)));
}

QFuture<void> DesktopLauncher::_defaultStart(const QString& executable, const QStringList& arguments,
                                             const std::optional<QString>& workingDirectory, StartMode mode) {
    return runOnCaller([&] {
        QProcess process;
        process.setProgram(executable);
        process.setArguments(arguments);
        if (workingDirectory) process.setWorkingDirectory(*workingDirectory);
        // startDetached on a QProcess object honours the program, arguments, working directory and
        // the null-device redirections set here.
        if (mode == StartMode::detached) {
            // The desktop program keeps running on its own; nothing of it is read.
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            if (!process.startDetached()) {
                throw ProcessException(executable, arguments, process.errorString());
            }
            return;
        }
        // Attached: the process object lives until the program ends.
        auto* attached = new QProcess();
        attached->setProgram(executable);
        attached->setArguments(arguments);
        if (workingDirectory) attached->setWorkingDirectory(*workingDirectory);
        QObject::connect(attached, &QProcess::finished, attached, &QObject::deleteLater);
        attached->start();
        if (!attached->waitForStarted()) {
            const QString reason = attached->errorString();
            attached->deleteLater();
            throw ProcessException(executable, arguments, reason);
        }
    });
}

std::shared_ptr<DesktopLauncher> desktopLauncher(Ref) {
    // Uses the constructor defaults: the current platform name and _defaultStart.
    return std::make_shared<DesktopLauncher>();
}

const Provider<std::shared_ptr<DesktopLauncher>> desktopLauncherProvider{QStringLiteral("desktopLauncherProvider"),
                                                                         &desktopLauncher, Lifetime::keepAlive};

}  // namespace zorvik
