#pragma once

// The large-file transfer client: finding a repository's LFS endpoint (from an
// HTTPS remote, or over SSH with git-lfs-authenticate), the batch API with the
// "basic" transfer, verified downloads into the local object store and streamed
// uploads. Everything here runs synchronously on the worker of the calling
// operation; failures are LfsException with a German message.

#include "core/git/git_credentials.h"
#include "core/git/lfs/lfs_pointer.h"
#include "core/git/libgit2_support.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::git {

class LfsHttp;

class LfsException : public std::exception {
public:
    explicit LfsException(QString message, bool authFailed = false)
        : _message(std::move(message)), _authFailed(authFailed), _what(_message.toStdString()) {}
    const QString& message() const { return _message; }
    // True only when the server refused the login.
    bool authFailed() const { return _authFailed; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    bool _authFailed;
    std::string _what;
};

using LfsHeaders = QMap<QString, QString>;

struct LfsAccess {
    QUrl endpoint;
    // None from an HTTPS remote; always a map (maybe empty) from SSH discovery.
    std::optional<LfsHeaders> headers;
};

// One action of a batch reply.
struct LfsTransfer {
    QUrl href;
    LfsHeaders headers;
    std::shared_ptr<const LfsTransfer> verify;
};

// Time limits of the client; the defaults are the product's, tests shorten them.
struct LfsLimits {
    // For the reply head of every request, and for the reply of an upload once its
    // body is sent.
    std::chrono::milliseconds replyHead{60000};
    // For the discovery command over SSH.
    std::chrono::milliseconds sshCommand{30000};
};

// ---- HTTP trust -------------------------------------------------------------------

// Adds the certificates of a PEM file to the authorities the LFS client trusts
// (process-wide, on top of the system's); an empty path goes back to the system's
// alone.
void setLfsCertificateAuthorities(const QString& pemFile);

// ---- The client ---------------------------------------------------------------------

class LfsClient {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;
    using Cancelled = std::function<bool()>;

    // The HTTP client belongs to the caller, who closes it after the transfer.
    explicit LfsClient(LfsHttp& http) : _http(http) {}

    // The LFS endpoint of an HTTPS remote URL; none for any other URL.
    static std::optional<QUrl> endpointFor(const QString& url);

    // Downloads the objects the store lacks; answers how many were downloaded.
    int download(const Cancelled& cancelled, const GitCredentials* credentials, const QUrl& endpoint,
                 const QString& gitDir, const std::optional<LfsHeaders>& headers, const Progress& progress,
                 const QList<LfsPointer>& pointers);

    // Uploads the objects the store has and the server asks for; answers how many
    // were uploaded.
    int upload(const GitCredentials* credentials, const QUrl& endpoint, const QString& gitDir,
               const std::optional<LfsHeaders>& headers, const QList<LfsPointer>& pointers);

    // Basic authorisation for token credentials; none for any other.
    static std::optional<LfsHeaders> authorization(const GitCredentials* credentials);

    // oid -> the action named like the operation ("download" or "upload").
    QMap<QString, LfsTransfer> batch(const QUrl& endpoint, const QList<LfsPointer>& pointers,
                                     const LfsHeaders& headers, const QString& operation = QStringLiteral("download"));

private:
    void fetch(const LfsTransfer& transfer, const LfsPointer& pointer, const QString& file,
               const Cancelled& cancelled, const std::function<void(qint64)>& progress);
    void put(const LfsTransfer& transfer, const LfsPointer& pointer, const QString& file);

    LfsHttp& _http;
};

// ---- Endpoint discovery -------------------------------------------------------------

struct SshRemote {
    QString user;
    QString host;
    std::optional<int> port;
    QString path;  // without leading "/"

    static std::optional<SshRemote> parse(const QString& url);
};

struct LfsSshTarget {
    QString user;
    QString host;
    int port = 22;
    const SshCredentials* credentials = nullptr;
};

// How the discovery reaches the SSH server.
struct LfsDiscoveryOptions {
    std::chrono::milliseconds timeLimit{30000};
    // The system ssh program used with agent credentials.
    QString sshProgram = QStringLiteral("ssh");
};

// Where the objects of the repository at `url` are exchanged for `operation`
// ("download" or "upload").
LfsAccess lfsAccessFor(const QString& url, const GitCredentials* credentials, const QString& operation,
                       const LfsDiscoveryOptions& options = {});

LfsAccess parseAuthenticateReply(const QString& text);

// Runs one command on the target and answers its output.
QString runOverSsh(const LfsSshTarget& target, const QString& command, const LfsDiscoveryOptions& options);

// ---- Repository-level transfers ------------------------------------------------------

// Uploads the large-file objects of the commits from `tip` that "origin" lacks,
// before a push sends any reference.
void uploadLfsObjects(git_repository* repo, const QString& tip, const GitCredentials* credentials,
                      const LfsLimits& limits = {});

// A JSON value of a header map as text.
QString lfsJsonText(const QJsonValue& value);

// An LfsException as the engine reports it.
GitOperationException lfsFailure(const LfsException& e);

}  // namespace zorvik::git
