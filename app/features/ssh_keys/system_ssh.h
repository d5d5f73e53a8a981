#pragma once

#include "core/git/transport/ssh_endpoint.h"
#include "features/ssh_keys/ssh_key.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorvik {

// Reads what the user set up for the OpenSSH tools: the default key files of
// ~/.ssh, the IdentityFile, HostName and Port settings of ~/.ssh/config for a
// host, and the fingerprints recorded in ~/.ssh/known_hosts. It never writes
// there, and every read happens anew so that edits take effect on the next call.
// Apart from `readPrivateKey`, nothing fails: a missing or broken file just gives
// nothing.
class SystemSsh {
public:
    explicit SystemSsh(std::optional<QString> home) : _home(std::move(home)) {}

    // The home folder from "USERPROFILE", else "HOME".
    static std::optional<QString> osHome();

    const std::optional<QString>& home() const { return _home; }

    QFuture<QList<SshKey>> keys() const;
    QFuture<QList<SshKey>> keysFor(const QString& host) const;
    QFuture<QString> readPrivateKey(const SshKey& key) const;
    QFuture<std::optional<SshEndpoint>> endpointFor(const QString& host) const;
    QFuture<QString> knownFingerprints(const QString& host, std::optional<int> port = {}) const;

    static QStringList identityFilesIn(const QStringList& lines, const QString& host,
                                       const QString& home);
    static std::optional<SshEndpoint> endpointIn(const QStringList& lines, const QString& host);

    // The synchronous bodies, run on a worker by the calls above.
    QList<SshKey> keysNow() const;
    QList<SshKey> keysForNow(const QString& host) const;
    std::optional<SshEndpoint> endpointForNow(const QString& host) const;
    QString knownFingerprintsNow(const QString& host, std::optional<int> port) const;
    static QString readPrivateKeyNow(const SshKey& key);

    static bool hostSpecMatches(const QString& patternList, const QSet<QString>& names);

private:
    std::optional<QString> sshDir() const;

    std::optional<QString> _home;
};

}  // namespace zorvik
