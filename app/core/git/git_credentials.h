#pragma once

#include "core/git/transport/ssh_endpoint.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

// Credentials handed to one network operation and never stored by the engine.
// Immutable once built, so one instance can be shared with a worker thread.
class GitCredentials {
public:
    explicit GitCredentials(QString username) : _username(std::move(username)) {}
    virtual ~GitCredentials() = default;

    const QString& username() const { return _username; }

private:
    QString _username;
};

using GitCredentialsPtr = std::shared_ptr<const GitCredentials>;

// User name and token: the password over HTTPS, Basic authorisation for large files.
class TokenCredentials final : public GitCredentials {
public:
    TokenCredentials(QString username, QString token)
        : GitCredentials(std::move(username)), _token(std::move(token)) {}
    const QString& token() const { return _token; }

private:
    QString _token;
};

class SshCredentials : public GitCredentials {
public:
    // Host name -> trusted fingerprints separated by single spaces, each "SHA256:..."
    using KnownHosts = QMap<QString, QString>;

    const std::optional<SshEndpoint>& endpoint() const { return _endpoint; }
    const KnownHosts& knownHosts() const { return _knownHosts; }

    // Whether `fingerprint` is one of the keys trusted for `host`.
    bool trusts(const QString& host, const QString& fingerprint) const {
        const auto entry = _knownHosts.constFind(host);
        return entry != _knownHosts.cend() && entry.value().split(u' ').contains(fingerprint);
    }

protected:
    SshCredentials(QString username, std::optional<SshEndpoint> endpoint, KnownHosts knownHosts)
        : GitCredentials(std::move(username)),
          _endpoint(std::move(endpoint)),
          _knownHosts(std::move(knownHosts)) {}

private:
    std::optional<SshEndpoint> _endpoint;
    KnownHosts _knownHosts;
};

class SshKeyCredentials final : public SshCredentials {
public:
    SshKeyCredentials(QString username, QString privateKey, QString publicKey, QString passphrase,
                      std::optional<SshEndpoint> endpoint = std::nullopt,
                      KnownHosts knownHosts = {})
        : SshCredentials(std::move(username), std::move(endpoint), std::move(knownHosts)),
          _privateKey(std::move(privateKey)),
          _publicKey(std::move(publicKey)),
          _passphrase(std::move(passphrase)) {}

    const QString& privateKey() const { return _privateKey; }  // PEM
    const QString& publicKey() const { return _publicKey; }
    const QString& passphrase() const { return _passphrase; }  // empty for none

private:
    QString _privateKey;
    QString _publicKey;
    QString _passphrase;
};

class SshAgentCredentials final : public SshCredentials {
public:
    explicit SshAgentCredentials(QString username,
                                 std::optional<SshEndpoint> endpoint = std::nullopt,
                                 KnownHosts knownHosts = {})
        : SshCredentials(std::move(username), std::move(endpoint), std::move(knownHosts)) {}
};

}  // namespace zorvik
