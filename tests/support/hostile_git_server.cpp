#include "support/hostile_git_server.h"

#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

// The process environment, copied into the child's environment by runMeasured.
extern char** environ;

namespace zorvik::test {

namespace {

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a closed peer produce
// an error instead of a SIGPIPE that would kill the test.
bool sendAll(int socket, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

// Answers false on any error or on end of stream before size bytes have arrived; the bytes read so
// far stay in into.
bool readExact(int socket, char* into, size_t size) {
    size_t at = 0;
    while (at < size) {
        const ssize_t n = ::recv(socket, into + at, size - at, 0);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// One pkt-line's payload; empty for a flush; none at the end or on garbage.
std::optional<QByteArray> readPktLine(int socket, bool& flush) {
    // The length is four hex digits that count themselves, so '0009' is followed by five payload
    // bytes and '0000' is a flush; lengths 1 to 3 are rejected as garbage.
    char length[5] = {};
    if (!readExact(socket, length, 4)) return std::nullopt;
    bool ok = false;
    const int declared = QByteArray(length, 4).toInt(&ok, 16);
    if (!ok || (declared != 0 && declared < 4)) return std::nullopt;
    flush = declared == 0;
    // Qt::Uninitialized skips zeroing, since readExact fills every byte or the line is dropped.
    QByteArray payload(flush ? 0 : declared - 4, Qt::Uninitialized);
    if (!payload.isEmpty() && !readExact(socket, payload.data(), size_t(payload.size()))) return std::nullopt;
    return payload;
}

}  // namespace

QByteArray pktLine(const QByteArray& payload) {
    // The length is written in hex, zero-padded to four digits, and includes the four-byte prefix:
    // the 4-byte payload 'NAK\n' gives '0008NAK\n'.
    return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + payload;
}

int listenOnLoopback(int* port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Port 0 is left in sin_port so that the system picks a free port on loopback; getsockname
    // then reads the chosen one back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

// If no listener could be opened, no thread starts; isListening lets the test check this.
HostileGitServer::HostileGitServer(Script script) : _script(std::move(script)) {
    _listener = listenOnLoopback(&_port);
    if (_listener < 0) return;
    _acceptor = std::thread([this] { acceptLoop(); });
}

HostileGitServer::~HostileGitServer() {
    _stopping = true;
    // The acceptor is joined before the listener is closed, so accept never runs on a closed
    // descriptor, and no new served threads can appear while the list below is joined.
    if (_acceptor.joinable()) _acceptor.join();
    if (_listener >= 0) ::close(_listener);
    std::lock_guard<std::mutex> lock(_mutex);
    for (std::thread& t : _served) t.join();
}

QString HostileGitServer::url(const QString& name) const {
    return QStringLiteral("git://127.0.0.1:%1/%2").arg(_port).arg(name);
}

QByteArray HostileGitServer::advertisementOf(const QList<QByteArray>& refs, const QByteArray& head) {
    QByteArray out;
    bool first = true;
    for (const QByteArray& ref : refs) {
        QByteArray line = ref;
        if (first) {
            // Capabilities follow the first ref after a NUL byte. QByteArray("\0", 1) is needed
            // because a plain literal would end at the NUL.
            line += QByteArray("\0", 1) + "multi_ack_detailed side-band-64k ofs-delta thin-pack include-tag "
                    "symref=HEAD:" + head + " agent=git/2.39.5";
            first = false;
        }
        out += pktLine(line + '\n');
    }
    // The '0000' flush ends the advertisement.
    return out + "0000";
}

void HostileGitServer::acceptLoop() {
    while (!_stopping) {
        pollfd waiting{_listener, POLLIN, 0};
        // The 50 ms poll timeout lets the loop recheck _stopping; without it accept would block
        // and the destructor's join would hang.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int socket = ::accept(_listener, nullptr, nullptr);
        if (socket < 0) continue;
        // Counted before the thread starts, so connections() includes clients that are still being
        // served.
        ++_connections;
        std::lock_guard<std::mutex> lock(_mutex);
        _served.emplace_back([this, socket] {
            serve(socket);
            ::close(socket);
        });
    }
}

// Reads and discards whatever the client sends until it closes or errors, or the server stops; the
// 50 ms poll bounds how long the destructor waits.
void HostileGitServer::holdOpen(int socket) const {
    while (!_stopping) {
        pollfd watched{socket, POLLIN, 0};
        if (::poll(&watched, 1, 50) <= 0) continue;
        char byte = 0;
        if (::recv(socket, &byte, 1, 0) <= 0) return;  // the client went
    }
}

void HostileGitServer::serve(int socket) const {
    bool flush = false;
    // The first pkt-line is the client's request; its content is never checked.
    if (!readPktLine(socket, flush)) return;  // "git-upload-pack /repo.git\0host=...\0"
    if (!sendAll(socket, _script.advertisement)) return;
    bool wantsSeen = false;
    bool wantsEnded = false;
    int sideBand = 0;  // 2: side-band-64k, 1: side-band
    QByteArray firstHave;
    int rounds = 0;
    bool acknowledged = false;
    while (true) {
        const std::optional<QByteArray> line = readPktLine(socket, flush);
        if (!line) return;
        // A flush before any want means the client only wanted the refs. The first flush after the
        // wants ends them, and each later flush closes one round of haves and gets an answer.
        if (flush) {
            if (!wantsSeen) return;  // the client only listed the refs
            if (!wantsEnded) {
                wantsEnded = true;
                continue;
            }
            QByteArray answer;
            // Only the first round, and only when a have arrived, gets the scripted ACKs. For
            // example, acknowledgements=3 sends three 'ACK <id> common' lines, then the NAK.
            if (rounds++ == 0 && !firstHave.isEmpty() && _script.acknowledgements > 0) {
                const QByteArray ack = pktLine("ACK " + firstHave + " common\n");
                answer.reserve(ack.size() * _script.acknowledgements + 8);
                for (int i = 0; i < _script.acknowledgements; ++i) answer += ack;
                acknowledged = true;
            }
            answer += pktLine("NAK\n");
            if (!sendAll(socket, answer)) return;
            continue;
        }
        const QByteArray payload = line->endsWith('\n') ? line->chopped(1) : *line;
        if (payload.startsWith("want ")) {
            if (!wantsSeen) {
                // Capabilities come only on the first want line, so later wants are not inspected.
                const QList<QByteArray> words = payload.split(' ');
                if (words.contains("side-band-64k")) {
                    sideBand = 2;
                } else if (words.contains("side-band")) {
                    sideBand = 1;
                }
            }
            wantsSeen = true;
        } else if (payload.startsWith("have ") && firstHave.isEmpty()) {
            // Takes the 40 characters after 'have ' as the id. Only the first have is kept, and it
            // is what every ACK names.
            firstHave = payload.mid(5, 40);
        } else if (payload == "done") {
            // The final answer to 'done' is an ACK of the first have if the first round
            // acknowledged it, otherwise a NAK.
            if (!sendAll(socket, pktLine(acknowledged ? "ACK " + firstHave + '\n' : QByteArray("NAK\n")))) return;
            if (sideBand == 0) {
                sendAll(socket, _script.pack);
                if (_script.holdAfterPack) holdOpen(socket);
                return;
            }
            // Every packet carries band byte 1 (pack data), with the data capped so that the whole
            // packet fits the negotiated size: 65515 + 1 band byte + 4 length digits = 65520, and
            // 995 + 5 = 1000.
            const qsizetype chunk = sideBand == 2 ? 65515 : 995;
            for (qsizetype at = 0; at < _script.pack.size(); at += chunk) {
                if (!sendAll(socket, pktLine('\1' + _script.pack.mid(at, chunk)))) return;
            }
            if (_script.holdAfterPack) {
                holdOpen(socket);
                return;
            }
            // The closing flush is sent only when not holding, so a held transfer never sees its
            // pack end.
            sendAll(socket, "0000");
            return;
        }
    }
}

MeasuredRun runMeasured(const QString& program, const QStringList& arguments,
                        const QList<std::pair<QString, QString>>& environment, const QString& output) {
    // The peak memory the kernel reports for a child counts the memory of the
    // process it was forked from, this test program with its fixtures: GNU time,
    // small itself, forks the program and reports its peak (its children's
    // included) instead.
    const QString peakFile = output + QStringLiteral(".peak");
    // GNU time is used only where /usr/bin/time is executable; its '-f %M -o' makes it write the
    // peak resident size in kilobytes to peakFile.
    const bool viaTime = QFileInfo(QStringLiteral("/usr/bin/time")).isExecutable();
    std::vector<std::string> argv;
    if (viaTime) argv = {"/usr/bin/time", "-f", "%M", "-o", peakFile.toStdString()};
    argv.push_back(program.toStdString());
    for (const QString& a : arguments) argv.push_back(a.toStdString());
    std::vector<std::string> env;
    // The caller's variables are appended after the inherited ones, so a name given in both
    // appears twice in the child's environment.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : environment) env.push_back((name + u'=' + value).toStdString());
    // The char* arrays point into the strings of argv and env, which must not be resized after
    // this.
    std::vector<char*> argvp;
    for (std::string& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Everything the child needs is built before fork, so between fork and exec the child only
    // calls open, dup2, execve and _exit.
    const QByteArray outputPath = QFile::encodeName(output);

    MeasuredRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    // If fork fails, the defaults are answered: exitCode -1, zero seconds, zero memory.
    if (child < 0) return run;
    if (child == 0) {
        // Standard output and error both go to the output file, and the child keeps the parent's
        // if the file cannot be opened. execve does no PATH search, so program must be a path; 127
        // marks a failed exec.
        const int fd = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execve(argvp[0], argvp.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // Retried on EINTR so that a signal to the test process does not lose the child's status.
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Death by a signal is reported in the shell's way, as 128 plus the signal number, for example
    // 137 for SIGKILL.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // wait4's ru_maxrss is the fallback peak; on Linux it is in kilobytes.
    run.peakKilobytes = usage.ru_maxrss;
    if (viaTime) {
        QFile peak(peakFile);
        bool ok = false;
        // The last line of the file is read because time may write other lines before the figure.
        // An unopenable or unparsable file leaves the kernel's figure in place.
        const long reported = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().split('\n').last().toLong(&ok) : 0;
        if (ok) run.peakKilobytes = reported;
    }
    return run;
}

}  // namespace zorvik::test
