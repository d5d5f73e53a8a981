#pragma once

// Opens a folder in the file manager, a terminal in a folder and a web address in
// the default browser. Programs are started detached, with an argument list and
// never through a shell; each operation completes once a program has started.

#include "core/state/provider_container.h"
#include "core/platform/platform_name.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zorvik {

class DesktopLauncher {
public:
    enum class StartMode { normal, detached };

    // Starts one program; fails with ProcessException when it cannot be started.
    using ProcessStarter = std::function<QFuture<void>(const QString& executable, const QStringList& arguments,
                                                       const std::optional<QString>& workingDirectory,
                                                       StartMode mode)>;

    struct Candidate {
        QString executable;
        QStringList arguments;
    };

    explicit DesktopLauncher(QString platformName = currentPlatformName(),
                             ProcessStarter start = &DesktopLauncher::_defaultStart);

    QFuture<void> openFolder(const QString& folder);
    QFuture<void> openTerminal(const QString& folder);
    // Only http and https addresses with a host; anything else fails with an
    // ArgumentException ("url", "Keine Webadresse") and starts nothing.
    QFuture<void> openUrl(const QString& url);

    const QString& platformName() const { return _platformName; }

    // Tries the candidates in order; a program that cannot be started moves on to the
    // next, any other error ends the operation.
    QFuture<void> _firstThatStarts(std::vector<Candidate> candidates,
                                   std::optional<QString> workingDirectory);
    static QFuture<void> _defaultStart(const QString& executable, const QStringList& arguments,
                                       const std::optional<QString>& workingDirectory, StartMode mode);

private:
    QString _platformName;
    ProcessStarter _start;
};

std::shared_ptr<DesktopLauncher> desktopLauncher(Ref ref);
extern const Provider<std::shared_ptr<DesktopLauncher>> desktopLauncherProvider;

}  // namespace zorvik
