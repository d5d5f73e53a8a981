/*
 * Starts real servers as child processes for transfer tests (git daemon, lighttpd in front of
 * git-http-backend, sshd, ssh-agent), together with a throwaway openssl CA and ssh-keygen key
 * pairs. BackgroundProcess is the shared launcher: it starts a program with extra environment,
 * polls until a port accepts or a file appears, and collects merged output that callers search for
 * readiness lines. The git daemon, lighttpd and sshd constructors write their configuration into
 * their own temporary folder, take a port from freePort and retry with a fresh port up to
 * kAttempts times, because another program can grab the port between choosing and binding it.
 * One-shot tools go through the blocking runProgram. Problems are reported with ADD_FAILURE
 * instead of exceptions, so a server that failed to start simply reports isRunning() as false.
 */
#include "support/loopback_servers.h"

#include "core/git/libgit2_support.h"
#include "core/git/transport/net_streams.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>
#include <pwd.h>

namespace zorvik::test {

namespace {

// kStartTimeoutMs bounds both waitForStarted and the readiness loop in BackgroundProcess::start;
// kAttempts is how many fresh ports each listening server tries before giving up.
constexpr int kStartTimeoutMs = 20000;
constexpr int kAttempts = 5;

// Truncates any existing file. Permissions are set only after writing and only when a non-empty
// set is given. When the file cannot be opened, the test is failed and nothing is written, but the
// caller carries on.
void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions = {}) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    f.write(content);
    f.close();
    if (permissions) f.setPermissions(permissions);
}

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool portAccepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

// QTemporaryDir replaces the trailing XXXXXX, so "ca" gives a folder such as
// <tmp>/zorvik-ca-ab12cd. The folder lives as long as the returned pointer. An invalid folder is
// still returned after the failure is recorded.
std::unique_ptr<QTemporaryDir> makeDir(const char* name) {
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zorvik-%1-XXXXXX").arg(QLatin1String(name)));
    if (!dir->isValid()) ADD_FAILURE() << "cannot create a temporary folder";
    return dir;
}

// Resolves symbolic links and ".." parts; gives an empty string for a path that does not exist.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

}  // namespace

// lighttpd writes "server started" to its error log only after binding its port; a
// port that answers without it belongs to another program.
static bool startedItself(const QString& errorLog) {
    // Reopens the log every 10 ms for up to 10 s, because the file may not exist yet or may still
    // lack the line.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        QFile log(errorLog);
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("server started")) return true;
        QThread::msleep(10);
    }
    return false;
}

// Port 0 lets the system choose a free port, which is closed again so the server can bind it. The
// port stays open to any other program until then. A failed listen gives 0, which sends
// BackgroundProcess::start down its readyFile branch.
int freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

// Blocks for up to 120 s. Standard output is returned even when the program failed, so callers get
// whatever it printed.
QByteArray runProgram(const QString& program, const QStringList& args, const QString& workDir,
                      const QByteArray& input) {
    QProcess process;
    if (!workDir.isEmpty()) process.setWorkingDirectory(workDir);
    process.start(program, args);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return {};
    }
    // Closing stdin gives the program end-of-file, so a tool that reads input does not wait
    // forever, even when no input is given.
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    // A crash and a non-zero exit both fail the test. Stderr is read separately because the
    // channels are not merged here.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(u' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
    }
    return process.readAllStandardOutput();
}

// ---- BackgroundProcess ------------------------------------------------------------

BackgroundProcess::~BackgroundProcess() {
    stop();
}

bool BackgroundProcess::start(const QString& program, const QStringList& args, int port, const QString& readyFile,
                              const QMap<QString, QString>& extraEnv) {
    // A second start first ends the previous process and drops its collected output.
    stop();
    _process = std::make_unique<QProcess>();
    // Stderr is merged into stdout so that output() and waitForOutput also see log lines a server
    // prints there.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Entries in extraEnv override inherited variables of the same name.
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) env.insert(it.key(), it.value());
    _process->setProcessEnvironment(env);
    _process->start(program, args);
    if (!_process->waitForStarted(kStartTimeoutMs)) return false;
    QElapsedTimer timer;
    timer.start();
    // waitForFinished(20) acts as a 20 ms pause that ends early if the process exits, so the state
    // check at the top of the next round notices the exit at once instead of waiting out the 20 s.
    while (timer.elapsed() < kStartTimeoutMs) {
        if (_process->state() != QProcess::Running) return false;
        // With a port the check is a TCP connect; with port 0 it waits for readyFile instead
        // (SshAgent passes its socket path).
        if (port > 0 ? portAccepts(port) : QFileInfo::exists(readyFile)) return true;
        _process->waitForFinished(20);
    }
    return false;
}

// Sends terminate and allows 5 s, then kill and another 5 s. Deleting the QProcess and clearing
// _output makes a later start begin from nothing.
void BackgroundProcess::stop() {
    if (!_process) return;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(5000)) {
            _process->kill();
            _process->waitForFinished(5000);
        }
    }
    _process.reset();
    _output.clear();
}

bool BackgroundProcess::isRunning() const {
    return _process && _process->state() == QProcess::Running;
}

// waitForReadyRead(0) takes in already pending data without blocking. readAll drains QProcess's
// buffer, so the text is appended to the mutable _output, and earlier output stays visible on
// every later call.
QString BackgroundProcess::output() const {
    if (_process) {
        _process->waitForReadyRead(0);
        _output += _process->readAll();
    }
    return QString::fromUtf8(_output);
}

// Output printed before this call also counts, because the whole collected text is searched each
// round. Returns false at once when no process was ever started.
bool BackgroundProcess::waitForOutput(const QString& text, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    while (!output().contains(text)) {
        if (timer.elapsed() > timeoutMs || !_process) return false;
        _process->waitForReadyRead(50);
    }
    return true;
}

// ---- GitDaemon -----------------------------------------------------------------------

GitDaemon::GitDaemon(const QString& baseDir) {
    // Each attempt uses a new port. start already waits until the port accepts, and the log line
    // below confirms that this daemon is the listener.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        _port = freePort();
        // Without --detach git daemon serves in this process group and ends with it.
        if (_process.start(QStringLiteral("git"),
                           {QStringLiteral("daemon"), QStringLiteral("--reuseaddr"),
                            QStringLiteral("--listen=127.0.0.1"), QStringLiteral("--port=%1").arg(_port),
                            QStringLiteral("--base-path=%1").arg(baseDir), QStringLiteral("--export-all"),
                            QStringLiteral("--enable=receive-pack"), QStringLiteral("--informative-errors"),
                            QStringLiteral("--verbose"), baseDir},
                           _port) &&
            // The port can be taken by another test program between choosing and
            // binding it; then it answers while our daemon exits. The daemon says
            // this only once it listens itself.
            _process.waitForOutput(QStringLiteral("Ready to rumble"), 10000))
            return;
    }
    // Reached only after all attempts failed. The output shown is from the last attempt.
    ADD_FAILURE() << "git daemon did not start: " << _process.output().toStdString();
}

QString GitDaemon::url(const QString& relative) const {
    return QStringLiteral("git://127.0.0.1:%1/%2").arg(_port).arg(relative);
}

// ---- TestCa --------------------------------------------------------------------------

TestCa::TestCa() : _dir(makeDir("ca")) {
    // The CA key is written without a passphrase (-nodes), so issue() can sign with it unattended.
    // Both the CA and issued certificates are valid for two days.
    const QString d = _dir->path();
    runProgram(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), d + QStringLiteral("/ca.key"), QStringLiteral("-out"),
                d + QStringLiteral("/ca.crt"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Zorvik Test CA"), QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

QString TestCa::certificateFile() const {
    return _dir->path() + QStringLiteral("/ca.crt");
}

TestCa::Issued TestCa::issue(const QString& host, const QStringList& alsoNames) const {
    // The counter is static, so it is shared by every TestCa in the process. The first issue()
    // writes server-1.* with serial 1001, the second server-2.* with 1002.
    static std::atomic<int> serial{0};
    const QString d = _dir->path();
    const QString base = d + QStringLiteral("/server-%1").arg(++serial);
    runProgram(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                base + QStringLiteral(".key"), QStringLiteral("-out"), base + QStringLiteral(".csr"),
                QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(host)});
    // An address goes in as an IP entry (what TLS clients match addresses
    // against) and as a DNS entry (for clients that compare texts).
    QStringList names;
    for (const QString& name : QStringList{host} + alsoNames) {
        names << QStringLiteral("DNS:") + name;
        if (!QHostAddress(name).isNull()) names << QStringLiteral("IP:") + name;
    }
    writeFile(base + QStringLiteral(".ext"),
              QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                             "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
                  .arg(names.join(u','))
                  .toUtf8());
    // Signs the request with the CA key. The .ext file supplies the subjectAltName list and usage
    // limits, because openssl x509 -req copies no extensions from the request.
    runProgram(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), base + QStringLiteral(".csr"),
                QStringLiteral("-CA"), d + QStringLiteral("/ca.crt"), QStringLiteral("-CAkey"),
                d + QStringLiteral("/ca.key"), QStringLiteral("-set_serial"),
                QString::number(1000 + serial.load()), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), base + QStringLiteral(".ext"), QStringLiteral("-out"),
                base + QStringLiteral(".crt")});
    return {base + QStringLiteral(".crt"), base + QStringLiteral(".key")};
}

void TestCa::trustInLibgit2() const {
    // Runs ensureLibgit2 first, then points libgit2's certificate locations at the CA file.
    git::ensureLibgit2();
    git::setCertificateLocations(certificateFile());
}

// ---- HttpsGitServer ------------------------------------------------------------------

HttpsGitServer::HttpsGitServer(const QString& projectRoot, const TestCa& ca, const QMap<QString, QString>& users,
                               const QString& protectedPrefix, bool plainHttp)
    : _dir(makeDir("https")), _plain(plainHttp) {
    const QString d = _dir->path();
    // Also valid for "127.0.0.1", so a redirect can lead to another host of the
    // same server.
    const TestCa::Issued cert = ca.issue(QStringLiteral("localhost"), {QStringLiteral("127.0.0.1")});
    QDir().mkpath(d + QStringLiteral("/www"));
    QByteArray userFile;
    // One "name:password" line per user, the format lighttpd's plain backend reads. The file is
    // readable by its owner only.
    for (auto it = users.begin(); it != users.end(); ++it) userFile += (it.key() + u':' + it.value() + u'\n').toUtf8();
    writeFile(d + QStringLiteral("/users"), userFile, QFile::ReadOwner | QFile::WriteOwner);
    // A CGI script that always answers 500 through a Status header. lighttpd's alias maps /broken
    // to it.
    writeFile(d + QStringLiteral("/broken.cgi"),
              "#!/bin/sh\nprintf 'Status: 500 Internal Server Error\\r\\nContent-Type: text/plain\\r\\n\\r\\nbroken\\n'\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // git --exec-path prints the folder of git's helper programs plus a newline, which is trimmed
    // before git-http-backend is appended.
    const QString backend = QDir(QString::fromUtf8(runProgram(QStringLiteral("git"), {QStringLiteral("--exec-path")}))
                                     .trimmed())
                                .filePath(QStringLiteral("git-http-backend"));
    // The backend runs through a small wrapper that records every request it gets,
    // unbuffered, with the user that authenticated it.
    writeFile(d + QStringLiteral("/backend.sh"),
              QStringLiteral("#!/bin/sh\nprintf '%s %s %s\\n' \"${REMOTE_USER:--}\" \"$REQUEST_METHOD\" "
                             "\"$REQUEST_URI\" >> '%1/requests.log'\nexec '%2'\n")
                  .arg(d, backend)
                  .toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString auth;
    // Without users, no auth block is written and every request reaches git, logged with user "-".
    if (!users.isEmpty()) {
        auth = QStringLiteral(
            "auth.backend = \"plain\"\n"
            "auth.backend.plain.userfile = \"%1/users\"\n"
            "auth.require = ( \"%2\" => ( \"method\" => \"basic\", \"realm\" => \"git\", \"require\" => \"valid-user\" ) )\n")
                   .arg(d, protectedPrefix);
    }
    // The whole configuration is rebuilt each attempt, because the redirect target embeds the port
    // as well.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        _port = freePort();
        // The .arg order matters: .arg(d) fills every %1, .arg(_port) then fills every %2, and the
        // last call fills %3 to %7. cgi.assign with an empty extension runs each matched file as
        // its own executable. The GIT_CONFIG_COUNT/KEY/VALUE variables set safe.directory=* for
        // the backend, so it serves repositories owned by any user. GIT_CONFIG_NOSYSTEM and HOME
        // point git away from the machine's and user's configuration.
        const QString config =
            QStringLiteral(
                "server.modules = ( \"mod_alias\", \"mod_cgi\", \"mod_setenv\", \"mod_auth\", \"mod_authn_file\", "
                "\"mod_openssl\", \"mod_redirect\" )\n"
                "server.document-root = \"%1/www\"\n"
                "server.bind = \"127.0.0.1\"\n"
                "server.port = %2\n"
                "server.errorlog = \"%1/error.log\"\n"
                "server.pid-file = \"%1/lighttpd.pid\"\n"
                "ssl.engine = \"%7\"\n"
                "ssl.pemfile = \"%3\"\n"
                "ssl.privkey = \"%4\"\n"
                "alias.url = ( \"/git\" => \"%5\", \"/broken\" => \"%1/broken.cgi\" )\n"
                "url.redirect = ( \"^/moved/(.*)$\" => \"https://127.0.0.1:%2/git/$1\" )\n"
                "cgi.assign = ( \"\" => \"\" )\n"
                "setenv.set-environment = ( \"GIT_PROJECT_ROOT\" => \"%6\", \"GIT_HTTP_EXPORT_ALL\" => \"1\", "
                "\"GIT_CONFIG_COUNT\" => \"1\", \"GIT_CONFIG_KEY_0\" => \"safe.directory\", "
                "\"GIT_CONFIG_VALUE_0\" => \"*\", \"GIT_CONFIG_NOSYSTEM\" => \"1\", \"HOME\" => \"%1\" )\n")
                .arg(d)
                .arg(_port)
                .arg(cert.certificateFile, cert.keyFile, d + QStringLiteral("/backend.sh"), projectRoot,
                     _plain ? QStringLiteral("disable") : QStringLiteral("enable")) +
            auth;
        writeFile(d + QStringLiteral("/lighttpd.conf"), config.toUtf8());
        // -D keeps lighttpd in the foreground as the child that BackgroundProcess owns and stops.
        if (_process.start(QStringLiteral("lighttpd"),
                           {QStringLiteral("-D"), QStringLiteral("-f"), d + QStringLiteral("/lighttpd.conf")}, _port) &&
            startedItself(d + QStringLiteral("/error.log")))
            return;
    }
    // Reports both the process output and lighttpd's error log of the last attempt.
    ADD_FAILURE() << "lighttpd did not start: " << _process.output().toStdString()
                  << readFile(d + QStringLiteral("/error.log")).toStdString();
}

QString HttpsGitServer::url(const QString& relative) const {
    if (_plain) return QStringLiteral("http://127.0.0.1:%1/git/%2").arg(_port).arg(relative);
    return QStringLiteral("https://localhost:%1/git/%2").arg(_port).arg(relative);
}

QString HttpsGitServer::redirectingUrl(const QString& relative) const {
    return QStringLiteral("https://localhost:%1/moved/%2").arg(_port).arg(relative);
}

QString HttpsGitServer::brokenUrl() const {
    return QStringLiteral("https://localhost:%1/broken/repo.git").arg(_port);
}

QStringList HttpsGitServer::accessLog() const {
    // Lines come from backend.sh, one per request that reached git. A missing log gives an empty
    // list.
    return QString::fromUtf8(readFile(_dir->path() + QStringLiteral("/requests.log"))).split(u'\n', Qt::SkipEmptyParts);
}

QStringList HttpsGitServer::authenticatedUsers() const {
    QStringList users;
    for (const QString& line : accessLog()) {
        // The first field is REMOTE_USER or "-". Users are kept in order of first appearance.
        const QString user = line.section(u' ', 0, 0);
        if (user != QLatin1String("-") && !users.contains(user)) users << user;
    }
    return users;
}

// ---- SSH keys ------------------------------------------------------------------------

SshKeyPair makeSshKey(const QString& dir, const QString& name, const QString& type, const QString& passphrase,
                      const QString& format) {
    const QString file = QDir(dir).filePath(name);
    // ssh-keygen asks before overwriting an existing key; removing both files first lets it run
    // without input.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".pub"));
    QStringList args{QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
                     QStringLiteral("-C"), QStringLiteral("zorvik-test-%1").arg(name), QStringLiteral("-f"), file};
    // Only ecdsa and rsa get a fixed size (256 and 3072 bits); other types use ssh-keygen's
    // default.
    if (type == QLatin1String("ecdsa")) args << QStringLiteral("-b") << QStringLiteral("256");
    if (type == QLatin1String("rsa")) args << QStringLiteral("-b") << QStringLiteral("3072");
    if (!format.isEmpty()) args << QStringLiteral("-m") << format;
    runProgram(QStringLiteral("ssh-keygen"), args);
    SshKeyPair pair;
    pair.privateKeyFile = file;
    pair.privateKey = QString::fromUtf8(readFile(file));
    // trimmed drops the newline at the end of the .pub file.
    pair.publicKey = QString::fromUtf8(readFile(file + QStringLiteral(".pub"))).trimmed();
    return pair;
}

// ---- SshServer -----------------------------------------------------------------------

SshServer::SshServer(const QString& extraConfig) : _dir(makeDir("sshd")) {
    const QString d = canonical(_dir->path());
    QDir().mkpath(QStringLiteral("/run/sshd"));  // sshd's privilege-separation folder
    runProgram(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                              QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                              d + QStringLiteral("/host_ed25519")});
    // Starts as an empty, owner-only file; authorize() appends to it later.
    writeFile(d + QStringLiteral("/authorized_keys"), {}, QFile::ReadOwner | QFile::WriteOwner);
    // Uses the usual absolute path when it exists and otherwise relies on a PATH lookup, since
    // sshd normally insists on being started by an absolute path.
    const QString sshd = QFileInfo::exists(QStringLiteral("/usr/sbin/sshd")) ? QStringLiteral("/usr/sbin/sshd")
                                                                             : QStringLiteral("sshd");
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        _port = freePort();
        // StrictModes no skips sshd's ownership and permission checks on these files. Only
        // public-key login is left enabled. prohibit-password still lets root log in with a key.
        const QString config = QStringLiteral(
                                   "ListenAddress 127.0.0.1:%1\n"
                                   "HostKey %2/host_ed25519\n"
                                   "AuthorizedKeysFile %2/authorized_keys\n"
                                   "PidFile %2/sshd.pid\n"
                                   "StrictModes no\n"
                                   "UsePAM no\n"
                                   "PasswordAuthentication no\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "PermitRootLogin prohibit-password\n"
                                   "PrintMotd no\n"
                                   "LogLevel INFO\n")
                                   .arg(_port)
                                   .arg(d) +
                               extraConfig;
        writeFile(d + QStringLiteral("/sshd_config"), config.toUtf8());
        // -D keeps sshd in the foreground and -e sends its log to stderr, which is merged into the
        // output that waitForOutput searches.
        if (_process.start(sshd,
                           {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                            d + QStringLiteral("/sshd_config")},
                           _port) &&
            _process.waitForOutput(QStringLiteral("Server listening on"), 10000))
            return;
    }
    ADD_FAILURE() << "sshd did not start: " << _process.output().toStdString();
}

QString SshServer::user() {
    // Looks up the name of the real user id, falling back to "root" when there is no passwd entry.
    const passwd* pw = getpwuid(getuid());
    return pw ? QString::fromUtf8(pw->pw_name) : QStringLiteral("root");
}

QString SshServer::url(const QString& absolutePath) const {
    return QStringLiteral("ssh://%1@127.0.0.1:%2%3").arg(user()).arg(_port).arg(absolutePath);
}

void SshServer::authorize(const QString& publicKey) {
    QFile f(_dir->path() + QStringLiteral("/authorized_keys"));
    if (!f.open(QIODevice::Append)) {
        ADD_FAILURE() << "cannot write authorized_keys";
        return;
    }
    // One key per line. Trimming first avoids blank lines. Keys added while sshd runs take effect
    // because sshd reads the file at each login.
    f.write(publicKey.trimmed().toUtf8() + '\n');
}

bool SshServer::waitForLog(const QString& text, int timeoutMs) const {
    return _process.waitForOutput(text, timeoutMs);
}

QString SshServer::hostKeyFingerprint() const {
    // ssh-keygen -lf prints "<bits> <fingerprint> <comment> (<type>)". The second field is the
    // fingerprint, and an empty string is returned when there are fewer fields.
    const QString line = QString::fromUtf8(runProgram(
        QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), _dir->path() + QStringLiteral("/host_ed25519.pub")}));
    const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
    return parts.size() > 1 ? parts[1] : QString();
}

// ---- SshAgent ------------------------------------------------------------------------

SshAgent::SshAgent() : _dir(makeDir("agent")) {
    _socket = _dir->path() + QStringLiteral("/agent.sock");
    // Port 0 makes start wait until the agent has created its socket file. -D keeps the agent in
    // the foreground as the owned child.
    if (!_process.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), _socket}, 0,
                        _socket)) {
        ADD_FAILURE() << "ssh-agent did not start: " << _process.output().toStdString();
    }
    // Records whether SSH_AUTH_SOCK was set at all, apart from its value, so the destructor can
    // restore an unset variable as unset. The variable is redirected even when the agent failed to
    // start.
    _hadPrevious = qEnvironmentVariableIsSet("SSH_AUTH_SOCK");
    _previous = qgetenv("SSH_AUTH_SOCK");
    qputenv("SSH_AUTH_SOCK", _socket.toUtf8());
}

SshAgent::~SshAgent() {
    // The environment is restored before the agent stops, so nothing is left pointing at the
    // removed socket.
    if (_hadPrevious) {
        qputenv("SSH_AUTH_SOCK", _previous);
    } else {
        qunsetenv("SSH_AUTH_SOCK");
    }
    _process.stop();
}

void SshAgent::add(const SshKeyPair& key) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The socket is set explicitly in the child's environment, so ssh-add talks to this agent
    // whatever SSH_AUTH_SOCK holds at the time.
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), _socket);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), key.privateKeyFile});
    process.closeWriteChannel();
    process.waitForFinished(30000);
    // Only the exit code is checked; stderr supplies the failure text.
    if (process.exitCode() != 0)
        ADD_FAILURE() << "ssh-add failed: " << process.readAllStandardError().toStdString();
}

}  // namespace zorvik::test
