/*
 * Turns a hosting family into its shown label and guesses a family from a host name by plain
 * substring tests.
 */
#include "features/hosting/remote_provider.h"

namespace zorvik {

QString RemoteProvider::label() const {
    switch (_value) {
    case github: return QStringLiteral("GitHub");
    case gitlab: return QStringLiteral("GitLab");
    case gitea: return QStringLiteral("Gitea");
    }
    return {};
}

std::optional<RemoteProvider> RemoteProvider::forHost(const QString& host) {
    const QString name = host.trimmed().toLower();
    if (name.contains(QLatin1String("github"))) return RemoteProvider(github);
    if (name.contains(QLatin1String("gitlab"))) return RemoteProvider(gitlab);
    if (name.contains(QLatin1String("gitea"))) return RemoteProvider(gitea);
    // Forgejo and Codeberg hosts use the Gitea client. The tests run in order, so a name holding
    // both "github" and "gitlab" counts as GitHub.
    if (name.contains(QLatin1String("forgejo")) || name.contains(QLatin1String("codeberg"))) return RemoteProvider(gitea);
    return std::nullopt;
}

}  // namespace zorvik
