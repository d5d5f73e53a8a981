#pragma once

// `git http-backend` behind a small HTTP server of the test's own on 127.0.0.1,
// which runs the backend as a CGI program for every request and frames its
// answer in one chosen way: as an HTTP/1.0 server that sends no length and ends
// the body by closing the connection, as an HTTP/1.1 server with chunks, or cut
// short within its chunks or before its declared length (the latter two only for
// the answers to POST requests, so that the ref advertisement still arrives).
// Every connection carries one request and is closed after the answer. Requests
// may come with a length or in chunks; POSIX sockets.
//
//   CgiGitServer server(root, CgiGitServer::Framing::closeDelimited);
//   server.url("repo.git")   // http://127.0.0.1:P/git/repo.git

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvik::test {

class CgiGitServer {
public:
    enum class Framing { closeDelimited, chunked, chunkedCutShort, lengthCutShort };

    CgiGitServer(const QString& projectRoot, Framing framing);
    ~CgiGitServer();
    CgiGitServer(const CgiGitServer&) = delete;
    CgiGitServer& operator=(const CgiGitServer&) = delete;

    bool isListening() const { return _listener >= 0; }
    QString url(const QString& relative) const;
    // POST requests answered so far (rounds of a negotiation, packs, pushes).
    int posts() const { return _posts.load(); }

private:
    void acceptLoop();
    void serve(int socket);

    const QString _root;
    const Framing _framing;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _posts{0};
    std::thread _acceptor;
    std::mutex _mutex;
    std::vector<std::thread> _served;
};

}  // namespace zorvik::test
