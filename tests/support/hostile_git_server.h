#pragma once

// A git:// server on loopback that says exactly what its test scripts: the ref
// advertisement as given, answers to the rounds of a negotiation, and after
// "done" the pack as given. It serves what git daemon never would (objects no ref
// leads to, refs no repository could hold, floods of acknowledgements), to the
// engine and to the git program alike. Every connection is served on a thread of
// its own; POSIX sockets.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvik::test {

// A listening socket on 127.0.0.1 at a port the system picks (stored in `port`);
// -1 when none could be opened.
int listenOnLoopback(int* port);

// One pkt-line of `payload`.
QByteArray pktLine(const QByteArray& payload);

class HostileGitServer {
public:
    struct Script {
        // The whole advertisement, pkt-lines through the flush that ends it.
        QByteArray advertisement;
        // Sent after the client's "done" (over side-band when the client asked).
        QByteArray pack;
        // The first round of haves is answered with this many "ACK <its first
        // have> common" lines before the NAK.
        int acknowledgements = 0;
        // The pack is sent without its end and the connection kept open, nothing
        // more sent, until the client goes or the server does: a transfer caught
        // in the middle of its pack.
        bool holdAfterPack = false;
    };

    explicit HostileGitServer(Script script);
    ~HostileGitServer();
    HostileGitServer(const HostileGitServer&) = delete;
    HostileGitServer& operator=(const HostileGitServer&) = delete;

    bool isListening() const { return _listener >= 0; }
    int port() const { return _port; }
    QString url(const QString& name = QStringLiteral("repo.git")) const;
    int connections() const { return _connections.load(); }

    // An advertisement of `refs` ("<id> <name>" each), the first with the
    // capabilities of git's upload-pack that the transfer needs.
    static QByteArray advertisementOf(const QList<QByteArray>& refs, const QByteArray& head);

private:
    void acceptLoop();
    void serve(int socket) const;
    void holdOpen(int socket) const;

    const Script _script;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _connections{0};
    std::thread _acceptor;
    std::mutex _mutex;
    std::vector<std::thread> _served;
};

// A program run to its end, with its wall time and its peak memory (its own or
// that of the largest process it waited for; measured by GNU time where it is
// installed, else as the kernel reports it, which counts this program's own).
struct MeasuredRun {
    int exitCode = -1;
    double seconds = 0;
    long peakKilobytes = 0;
};

// Runs `program` with `arguments` and `environment` added to this process's own,
// its standard output and errors into `output` (a file).
MeasuredRun runMeasured(const QString& program, const QStringList& arguments,
                        const QList<std::pair<QString, QString>>& environment, const QString& output);

}  // namespace zorvik::test
