#pragma once

// Real servers on 127.0.0.1 for transfer tests, each on a free port, started by
// its constructor and stopped by its destructor. Every server keeps its files
// (configuration, keys, logs) in a temporary folder of its own, so any number of
// test programs can run them side by side.
//
//   GitDaemon daemon(root);                  // git://127.0.0.1:P/<name>
//   TestCa ca; ca.trustInLibgit2();          // throwaway CA for HTTPS
//   HttpsGitServer https(root, ca, {{"alice", "s3cret"}});
//   SshServer sshd; sshd.authorize(key.publicKey);
//   SshAgent agent; agent.add(key);          // SSH_AUTH_SOCK while it lives
//
// A server that cannot be started fails the current test (ADD_FAILURE) and
// reports !isRunning(); tests then stop early.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zorvik::test {

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

// Runs a program and answers its standard output; fails the test when it exits
// non-zero.
QByteArray runProgram(const QString& program, const QStringList& args, const QString& workDir = {},
                      const QByteArray& input = {});

// A process that runs in the background while the object lives.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Starts the program and waits until 127.0.0.1:port accepts connections (or,
    // with port 0, until `readyFile` exists). False when it exited or timed out.
    bool start(const QString& program, const QStringList& args, int port, const QString& readyFile = {},
               const QMap<QString, QString>& extraEnv = {});
    void stop();
    bool isRunning() const;
    QString output() const;  // what it printed so far (both channels)
    // Waits until the output contains `text`.
    bool waitForOutput(const QString& text, int timeoutMs = 5000) const;

private:
    std::unique_ptr<QProcess> _process;
    mutable QByteArray _output;
};

// `git daemon` serving every repository below `baseDir`, fetch and push.
class GitDaemon {
public:
    explicit GitDaemon(const QString& baseDir);
    bool isRunning() const { return _process.isRunning(); }
    int port() const { return _port; }
    // git://127.0.0.1:P/<relative>
    QString url(const QString& relative) const;

private:
    BackgroundProcess _process;
    int _port = 0;
};

// A certificate authority made with openssl for one test program.
class TestCa {
public:
    TestCa();
    QString certificateFile() const;  // PEM of the CA certificate
    struct Issued {
        QString certificateFile;
        QString keyFile;
    };
    // A server certificate for `host` (and `alsoNames`, all DNS names) signed by this CA.
    Issued issue(const QString& host, const QStringList& alsoNames = {}) const;
    // Makes libgit2 trust this CA (process-wide, for the rest of the program).
    void trustInLibgit2() const;

private:
    std::unique_ptr<QTemporaryDir> _dir;
};

// `git http-backend` behind lighttpd with TLS, serving the repositories below
// `projectRoot` as https://localhost:P/git/<relative>. With users, every request
// below the protected prefix needs Basic authentication. Its certificate also holds the name "127.0.0.1".
// https://localhost:P/broken/<anything> always answers
// 500. Every request that reaches git is recorded with the user that
// authenticated it ("-" for none); refused ones never reach it.
class HttpsGitServer {
public:
    // `protectedPrefix`: the part of the site that needs the login (all of
    // "/git/" unless said otherwise); the rest is served to anyone.
    // `plainHttp`: the same site without TLS (http://127.0.0.1:P/...), for tests
    // that check what a client sends in the clear; the CA is then unused.
    HttpsGitServer(const QString& projectRoot, const TestCa& ca, const QMap<QString, QString>& users = {},
                   const QString& protectedPrefix = QStringLiteral("/git/"), bool plainHttp = false);
    bool isRunning() const { return _process.isRunning(); }
    int port() const { return _port; }
    QString url(const QString& relative) const;  // https://localhost:P/git/<relative> (http://127.0.0.1:P/...)
    QString brokenUrl() const;                   // always 500
    // https://localhost:P/moved/<relative>, redirected to the same repository as
    // https://127.0.0.1:P/git/<relative> (another host name, the same server).
    QString redirectingUrl(const QString& relative) const;
    // One entry per request that reached git: "<user> <method> <uri>".
    QStringList accessLog() const;
    // The users of those requests, without duplicates.
    QStringList authenticatedUsers() const;

private:
    std::unique_ptr<QTemporaryDir> _dir;
    BackgroundProcess _process;
    int _port = 0;
    bool _plain = false;
};

// An SSH key pair made with ssh-keygen.
struct SshKeyPair {
    QString privateKeyFile;
    QString privateKey;  // file contents (PEM / OpenSSH container)
    QString publicKey;   // "type base64 comment"
};
// type: "ed25519", "ecdsa", "rsa"; format: "" (OpenSSH), "PEM" (PKCS#1/SEC1), "PKCS8".
SshKeyPair makeSshKey(const QString& dir, const QString& name, const QString& type,
                      const QString& passphrase = {}, const QString& format = {});

// sshd from openssh-server with its own Ed25519 host key and authorized keys, on
// 127.0.0.1. The login user is the user running the tests; repositories are
// addressed by absolute path: ssh://<user>@127.0.0.1:P/<absolute path>.
class SshServer {
public:
    // `extraConfig`: further sshd_config lines (for example "SetEnv PATH=...").
    explicit SshServer(const QString& extraConfig = {});
    bool isRunning() const { return _process.isRunning(); }
    int port() const { return _port; }
    static QString user();
    QString url(const QString& absolutePath) const;
    void authorize(const QString& publicKey);
    // Waits until sshd's log (level INFO) contains `text`.
    bool waitForLog(const QString& text, int timeoutMs = 5000) const;
    QString log() const { return _process.output(); }
    // "SHA256:..." as `ssh-keygen -lf` prints it for the host key.
    QString hostKeyFingerprint() const;

private:
    std::unique_ptr<QTemporaryDir> _dir;
    BackgroundProcess _process;
    int _port = 0;
};

// ssh-agent on a socket of its own; SSH_AUTH_SOCK points at it while the object
// lives (the previous value comes back afterwards).
class SshAgent {
public:
    SshAgent();
    ~SshAgent();
    bool isRunning() const { return _process.isRunning(); }
    void add(const SshKeyPair& key);
    QString socket() const { return _socket; }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    BackgroundProcess _process;
    QString _socket;
    QByteArray _previous;
    bool _hadPrevious = false;
};

}  // namespace zorvik::test
