/*
 * A small HTTP server on the loopback interface that hands each request to `git http-backend` as
 * CGI and sends the answer back in one of several framings, some of which cut POST answers short.
 * The constructor opens the listener and starts an accept thread. That thread polls every 50 ms so
 * it notices `_stopping`, and it gives each connection its own thread. Each connection thread
 * reads one request, runs the backend with the whole body, writes the answer and closes the
 * socket. The destructor stops the accept thread before joining the connection threads, so
 * `_served` no longer grows while it is joined under `_mutex`.
 */
#include "support/cgi_git_server.h"
#include "support/hostile_git_server.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace zorvik::test {

namespace {

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error result instead of SIGPIPE, and a result of 0 or less answers false.
bool sendAll(int socket, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

// Reads from the socket into `buffer` until it holds `needed` bytes; false when
// the client closed first.
bool fill(int socket, QByteArray& buffer, qsizetype needed) {
    // Whatever recv delivers beyond `needed` stays in `buffer` for the caller.
    char chunk[65536];
    while (buffer.size() < needed) {
        const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, n);
    }
    return true;
}

// Reads until `buffer` holds `marker`; answers where it starts, or -1.
qsizetype fillUntil(int socket, QByteArray& buffer, const QByteArray& marker) {
    char chunk[65536];
    for (;;) {
        // The whole buffer is searched each time, so a marker split across two reads is still
        // found.
        const qsizetype at = buffer.indexOf(marker);
        if (at >= 0) return at;
        const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0) return -1;
        buffer.append(chunk, n);
    }
}

// One parsed HTTP request; the body is already decoded, whether it came chunked or with a
// Content-Length.
struct Request {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<std::pair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) return value;
        }
        return {};
    }
};

// Answers nullopt when the client closes early, the request line does not have three words, or a
// chunk size is not hex; lines end in CRLF, and trimming drops the CR.
std::optional<Request> readRequest(int socket) {
    QByteArray buffer;
    const qsizetype headEnd = fillUntil(socket, buffer, "\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // Bytes read past the blank line already belong to the body.
    QByteArray rest = buffer.mid(headEnd + 4);
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3) return std::nullopt;
    request.method = first[0];
    request.target = first[1];
    request.version = first[2];
    // The loop starts at 1 to skip the request line, and lines without a name before a colon are
    // ignored.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        request.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // A client that sends Expect: 100-continue waits for this answer before sending its body, so
    // reading the body without it would block.
    if (request.header("expect").toLower() == "100-continue") {
        if (!sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    if (request.header("transfer-encoding").toLower() == "chunked") {
        for (;;) {
            // Each chunk is "size[;ext]\r\n" in hex, then the data and CRLF. With "1a\r\n", 26 + 2
            // bytes are read. For the last chunk, size 0, the 2 bytes are the CRLF that ends the
            // message.
            const qsizetype lineEnd = fillUntil(socket, rest, "\r\n");
            if (lineEnd < 0) return std::nullopt;
            bool ok = false;
            const qsizetype size = rest.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok) return std::nullopt;
            rest.remove(0, lineEnd + 2);
            if (!fill(socket, rest, size + 2)) return std::nullopt;
            if (size == 0) break;
            request.body += rest.left(size);
            rest.remove(0, size + 2);
        }
    } else {
        // Without a Content-Length header, toLongLong answers 0 and the body stays empty.
        const qsizetype length = request.header("content-length").toLongLong();
        if (!fill(socket, rest, length)) return std::nullopt;
        request.body = rest.left(length);
    }
    return request;
}

// Runs `git http-backend` as CGI for the request; answers its status line words
// ("200 OK"), its headers and its body.
struct CgiAnswer {
    // This status applies when the backend's output has no Status line.
    QByteArray status = "200 OK";
    QByteArray headers;  // lines ending in CRLF, without Status
    QByteArray body;
};

// The query string is split off and the "/git" prefix removed with its slash kept, so
// "/git/r.git/info/refs" becomes PATH_INFO "/r.git/info/refs".
CgiAnswer runBackend(const QString& root, const Request& request) {
    QByteArray path = request.target;
    QByteArray query;
    if (const qsizetype mark = path.indexOf('?'); mark >= 0) {
        query = path.mid(mark + 1);
        path = path.left(mark);
    }
    if (path.startsWith("/git/")) path = path.mid(4);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_PROJECT_ROOT"), root);
    // GIT_HTTP_EXPORT_ALL lets the backend serve every repository under the root, and git
    // http-backend serves pushes only when REMOTE_USER is set.
    environment.insert(QStringLiteral("GIT_HTTP_EXPORT_ALL"), QStringLiteral("1"));
    environment.insert(QStringLiteral("REMOTE_USER"), QStringLiteral("tester"));
    environment.insert(QStringLiteral("REMOTE_ADDR"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("GATEWAY_INTERFACE"), QStringLiteral("CGI/1.1"));
    environment.insert(QStringLiteral("REQUEST_METHOD"), QString::fromLatin1(request.method));
    environment.insert(QStringLiteral("PATH_INFO"), QString::fromUtf8(path));
    environment.insert(QStringLiteral("QUERY_STRING"), QString::fromUtf8(query));
    // CONTENT_LENGTH is the size of the decoded body, so chunked requests reach the backend as
    // plain length-delimited input.
    environment.insert(QStringLiteral("CONTENT_LENGTH"), QString::number(request.body.size()));
    environment.insert(QStringLiteral("CONTENT_TYPE"), QString::fromLatin1(request.header("content-type")));
    // The remaining headers become CGI variables, for example "git-protocol" becomes
    // HTTP_GIT_PROTOCOL.
    for (const auto& [name, value] : request.headers) {
        if (name == "content-length" || name == "content-type" || name == "transfer-encoding") continue;
        QString key = QStringLiteral("HTTP_") + QString::fromLatin1(name).toUpper();
        key.replace(QLatin1Char('-'), QLatin1Char('_'));
        environment.insert(key, QString::fromLatin1(value));
    }
    QProcess backend;
    backend.setProcessEnvironment(environment);
    backend.start(QStringLiteral("git"), {QStringLiteral("http-backend")});
    CgiAnswer answer;
    // If git cannot be started, the answer is a 500 with no headers and an empty body.
    if (!backend.waitForStarted()) {
        answer.status = "500 Internal Server Error";
        return answer;
    }
    // Closing the write channel gives the backend end-of-input; the output is read only after the
    // process exits, with no time limit.
    backend.write(request.body);
    backend.closeWriteChannel();
    backend.waitForFinished(-1);
    const QByteArray output = backend.readAllStandardOutput();
    // The CGI head may end with CRLF CRLF or with a bare LF LF; `separator` holds the matching
    // length, 4 or 2, to skip it.
    qsizetype headEnd = output.indexOf("\r\n\r\n");
    qsizetype separator = 4;
    if (headEnd < 0) {
        headEnd = output.indexOf("\n\n");
        separator = 2;
    }
    if (headEnd < 0) {
        answer.status = "500 Internal Server Error";
        return answer;
    }
    for (QByteArray line : output.left(headEnd).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty()) continue;
        // "Status: 404 Not Found" becomes the status "404 Not Found"; every other header line is
        // passed on, ending in CRLF.
        if (line.toLower().startsWith("status:")) {
            answer.status = line.mid(7).trimmed();
            continue;
        }
        answer.headers += line + "\r\n";
    }
    answer.body = output.mid(headEnd + separator);
    return answer;
}

// Splits the body into chunks of 4000 bytes: 9000 bytes give the sizes fa0, fa0 and 3e8. The final
// zero chunk is added by the caller, and an empty body gives empty output.
QByteArray chunkedBody(const QByteArray& body) {
    QByteArray out;
    // Several chunks, so that a reader meets chunk boundaries within the answer.
    constexpr qsizetype kChunk = 4000;
    for (qsizetype at = 0; at < body.size(); at += kChunk) {
        const QByteArray piece = body.mid(at, kChunk);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out;
}

}  // namespace

// If the listener fails to open, no accept thread is started and the destructor skips the join.
CgiGitServer::CgiGitServer(const QString& projectRoot, Framing framing) : _root(projectRoot), _framing(framing) {
    _listener = listenOnLoopback(&_port);
    if (_listener < 0) return;
    _acceptor = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first, so no new connection threads are added while `_served` is
// joined under the lock.
CgiGitServer::~CgiGitServer() {
    _stopping = true;
    if (_acceptor.joinable()) _acceptor.join();
    if (_listener >= 0) ::close(_listener);
    std::lock_guard<std::mutex> lock(_mutex);
    for (std::thread& t : _served) t.join();
}

// The "/git/" prefix in the URL is the one runBackend strips again.
QString CgiGitServer::url(const QString& relative) const {
    return QStringLiteral("http://127.0.0.1:%1/git/%2").arg(_port).arg(relative);
}

void CgiGitServer::acceptLoop() {
    while (!_stopping) {
        pollfd waiting{_listener, POLLIN, 0};
        // The 50 ms poll bounds how long the accept loop takes to notice `_stopping`.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int socket = ::accept(_listener, nullptr, nullptr);
        if (socket < 0) continue;
        std::lock_guard<std::mutex> lock(_mutex);
        _served.emplace_back([this, socket] {
            serve(socket);
            ::close(socket);
        });
    }
}

// A request that cannot be read gets no answer, and the socket is simply closed by the caller.
void CgiGitServer::serve(int socket) {
    const std::optional<Request> request = readRequest(socket);
    if (!request) return;
    const bool post = request->method == "POST";
    // POSTs are counted before the backend runs, so failed ones count too.
    if (post) ++_posts;
    const CgiAnswer answer = runBackend(_root, *request);
    // Only POST answers are cut, so GET answers always go out whole.
    const bool cut = post && (_framing == Framing::chunkedCutShort || _framing == Framing::lengthCutShort);
    // Cut within the body's last bytes (the final flush of every git answer).
    const QByteArray sent = cut ? answer.body.left(qMax<qsizetype>(0, answer.body.size() - 3)) : answer.body;
    QByteArray head;
    switch (_framing) {
    case Framing::closeDelimited:
        // HTTP/1.0 without a length: the client learns where the body ends only when the
        // connection closes.
        head = "HTTP/1.0 " + answer.status + "\r\n" + answer.headers + "\r\n";
        sendAll(socket, head + sent);
        break;
    case Framing::chunked:
    case Framing::chunkedCutShort:
        head = "HTTP/1.1 " + answer.status + "\r\n" + answer.headers +
               "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // When the answer is cut, the final zero chunk is left out, so the client sees the
        // connection close in the middle of the message.
        sendAll(socket, head + chunkedBody(sent) + (cut ? QByteArray() : QByteArray("0\r\n\r\n")));
        break;
    case Framing::lengthCutShort:
        // Content-Length announces the full body size, while a cut answer sends up to 3 bytes
        // fewer.
        head = "HTTP/1.1 " + answer.status + "\r\n" + answer.headers + "Content-Length: " +
               QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        sendAll(socket, head + sent);
        break;
    }
    // The request was read whole: closing now loses nothing the client sent.
    ::shutdown(socket, SHUT_WR);
}

}  // namespace zorvik::test
