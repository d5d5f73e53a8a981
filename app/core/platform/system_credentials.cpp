/*
 * Looks up and withdraws git logins by running "git credential fill" and "git credential reject"
 * with a request block on standard input. `fill` checks the host, builds the block with `_input`,
 * and runs git through `_runGit`. That uses an injected runner if one was given, and otherwise a
 * real QProcess via `runGitProcess`. `fill` then parses the key=value lines of the output and
 * records the answer per host in the shared `_answers` map. `reject` takes that recorded answer
 * out of the map and sends it back, so it only acts for a host whose fill succeeded.
 */
#include "core/platform/system_credentials.h"


#include "core/async/task_future.h"
#include "core/async/worker.h"
#include "core/platform/platform_errors.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroTask>

#include <stdexcept>

namespace zorvik {

namespace {

// Rejects invalid byte sequences with an exception instead of putting replacement characters in
// the text; `stream` only names the stream in the message.
QString decodeStrict(const QByteArray& bytes, const char* stream) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw std::runtime_error(std::string("Die ") + stream + " von git ist kein gültiges UTF-8.");
    }
    return text;
}

// Only the host is echoed as the invalid value; a username or password gets an empty one, so the
// secret does not end up in the exception.
void requireSingleLine(const QString& name, const QString& value) {
    if (value.contains(u'\n') || value.contains(u'\r') || value.contains(QChar(0))) {
        throw ArgumentException(name, QStringLiteral("Zeilenumbrüche und NUL sind hier nicht erlaubt"),
                                name == QStringLiteral("host") ? value : QString());
    }
}

// Runs the program once with `input` on standard input and collects the exit code and both
// outputs; GIT_TERMINAL_PROMPT=0 stops git from asking for input on a terminal.
QCoro::Task<SystemCredentials::GitRun> runGitProcess(QString program, QStringList arguments, QString input,
                                                     std::chrono::milliseconds limit) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    // Starting is quick (fork and exec); only the run itself is waited for
    // asynchronously. A missing program is known once exec has failed.
    if (!process.waitForStarted(30000)) throw SystemCredentialsException(QString(), true);
    // The whole request is written at once and the write channel is closed, so git sees the end of
    // its input.
    process.write(input.toUtf8());
    process.closeWriteChannel();
    SystemCredentials::GitRun run;
    auto watched = qCoro(process);
    QCoro::Task<bool> waiting = watched.waitForFinished(limit);
    const bool finished = co_await waiting;
    // After the limit the process is killed, and up to ten more seconds are awaited so it ends
    // before the local QProcess is destroyed.
    if (!finished) {
        process.kill();
        QCoro::Task<bool> reaping = watched.waitForFinished(std::chrono::seconds(10));
        co_await reaping;
    }
    // Only a normal exit within the limit keeps git's exit code; a timeout or crash gives -1,
    // which fill treats as failure.
    run.exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Invalid UTF-8 in either stream throws here and fails the returned future.
    run.standardError = decodeStrict(process.readAllStandardError(), "Fehlerausgabe");
    run.standardOutput = decodeStrict(process.readAllStandardOutput(), "Ausgabe");
    co_return run;
}

}  // namespace

SystemCredentials::SystemCredentials(QString platformName, GitRunner runGit, std::chrono::milliseconds limit,
                                     QString program)
    : _platformName(std::move(platformName)),
      _runner(std::move(runGit)),
      _limit(limit),
      _program(std::move(program)),
      _answers(std::make_shared<QHash<QString, Answer>>()) {}

// All values are checked before any text is built. Example: host "example.org" and username "me"
// give "protocol=https\nhost=example.org\nusername=me\n\n"; the final empty line ends the request
// block.
QString SystemCredentials::_input(const QString& host, const std::optional<QString>& username,
                                  const std::optional<QString>& password) {
    requireSingleLine(QStringLiteral("host"), host);
    if (username) requireSingleLine(QStringLiteral("username"), *username);
    if (password) requireSingleLine(QStringLiteral("password"), *password);
    QString text = QStringLiteral("protocol=https\nhost=") + host + u'\n';
    if (username) text += QStringLiteral("username=") + *username + u'\n';
    if (password) text += QStringLiteral("password=") + *password + u'\n';
    return text + u'\n';
}

QFuture<SystemCredentials::GitRun> SystemCredentials::_runGit(const QStringList& arguments,
                                                              const QString& input) const {
    // An injected runner replaces the process entirely; `_program` and `_limit` then play no part.
    if (_runner) return _runner(arguments, input);
    return toFuture(runGitProcess(_program, arguments, input, _limit));
}

// A bad host comes back as a failed future rather than a thrown exception, so callers handle every
// failure in one place.
QFuture<TokenCredentials> SystemCredentials::fill(const QString& host) {
    QString input;
    try {
        input = _input(host);
    } catch (...) {
        return failedFuture<TokenCredentials>(std::current_exception());
    }
    // The continuation captures the map through its shared pointer, not through this, which keeps
    // the map alive for as long as the continuation needs it.
    auto answers = _answers;
    return _runGit({QStringLiteral("credential"), QStringLiteral("fill")}, input)
        .then([answers, host](const GitRun& run) {
            if (run.exitCode != 0) throw SystemCredentialsException(run.standardError.trimmed(), false);
            QString username;
            QString password;
            static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
            // Lines without '=' are skipped, a repeated key keeps its last value, and only the
            // first '=' splits. Example: "password=a=b" gives password "a=b".
            for (const QString& line : run.standardOutput.split(lineBreak)) {
                const qsizetype eq = line.indexOf(u'=');
                if (eq < 0) continue;
                const QString key = line.left(eq);
                if (key == QStringLiteral("username")) username = line.mid(eq + 1);
                if (key == QStringLiteral("password")) password = line.mid(eq + 1);
            }
            // A fill without a password fails, and nothing is recorded for that host.
            if (password.isEmpty()) throw SystemCredentialsException(QStringLiteral("kein Passwort"), false);
            answers->insert(host, Answer{username, password});
            return TokenCredentials(username, password);
        });
}

// The answer is erased before git runs, so a second reject for the same host does nothing even if
// the first one failed; an input error also ends in a finished future.
QFuture<void> SystemCredentials::reject(const QString& host) {
    const auto it = _answers->constFind(host);
    if (it == _answers->constEnd()) return readyFuture();
    const Answer answer = it.value();
    _answers->erase(it);
    QFuture<GitRun> run;
    try {
        run = _runGit({QStringLiteral("credential"), QStringLiteral("reject")},
                      _input(host, answer.username, answer.password));
    } catch (...) {
        return readyFuture();
    }
    // Whatever git answers, the rejection is done from our side.
    return run.then([](const GitRun&) {}).onFailed([] {});
}

// The Ref is unused: the service gets the current platform name, the real git program and the
// 300-second limit, and keepAlive keeps one instance for the container's life.
std::shared_ptr<SystemCredentials> systemCredentials(Ref) {
    return std::make_shared<SystemCredentials>();
}

const Provider<std::shared_ptr<SystemCredentials>> systemCredentialsProvider{
    QStringLiteral("systemCredentialsProvider"), &systemCredentials, Lifetime::keepAlive};

}  // namespace zorvik
