#pragma once

// A git:// server on loopback that serves one pack of the test's own, as a
// hostile server would: it advertises one branch, takes any request, and answers
// every clone with the same bytes (protocol version 0, no side band), whatever was
// asked. Clients that ask for protocol version 2 fall back to version 0, as they do
// with servers that do not know it.

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <future>
#include <thread>

namespace zorvik::test {

class PackServer {
public:
    // `head` is the hex id of the commit the branch "main" names.
    PackServer(QByteArray pack, QByteArray head) : _pack(std::move(pack)), _head(std::move(head)) {
        std::promise<int> port;
        std::future<int> listening = port.get_future();
        _thread = std::thread([this, &port] { serve(port); });
        _port = listening.get();
    }
    ~PackServer() {
        _stop.store(true);
        _thread.join();
    }
    PackServer(const PackServer&) = delete;
    PackServer& operator=(const PackServer&) = delete;

    bool isListening() const { return _port > 0; }
    QString url() const { return QStringLiteral("git://127.0.0.1:%1/served.git").arg(_port); }
    int clones() const { return _clones.load(); }

private:
    static QByteArray pkt(const QByteArray& payload) {
        return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + payload;
    }

    static bool readExactly(QTcpSocket& socket, char* data, qint64 size) {
        while (size > 0) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000)) return false;
            const qint64 got = socket.read(data, size);
            if (got < 0) return false;
            data += got;
            size -= got;
        }
        return true;
    }

    // One pkt-line's payload; empty for a flush packet. False at the end of the stream.
    static bool readPkt(QTcpSocket& socket, QByteArray& payload) {
        char length[4];
        if (!readExactly(socket, length, 4)) return false;
        bool ok = false;
        const int size = QByteArray(length, 4).toInt(&ok, 16);
        if (!ok || (size != 0 && size < 4)) return false;
        payload.resize(size == 0 ? 0 : size - 4);
        return readExactly(socket, payload.data(), payload.size());
    }

    void answer(QTcpSocket& socket) {
        QByteArray line;
        if (!readPkt(socket, line)) return;  // "git-upload-pack /served.git\0host=...\0"
        QByteArray advertised = pkt(_head + " HEAD" + '\0' + "ofs-delta symref=HEAD:refs/heads/main agent=pack-server\n");
        advertised += pkt(_head + " refs/heads/main\n") + "0000";
        socket.write(advertised);
        socket.waitForBytesWritten(10000);
        bool wanted = false;
        for (;;) {
            if (!readPkt(socket, line)) return;  // a client that only listed the references
            if (line.startsWith("want ")) wanted = true;
            if (line.startsWith("done")) break;
            if (line.isEmpty() && !wanted) return;
        }
        ++_clones;
        socket.write(pkt("NAK\n"));
        for (qsizetype at = 0; at < _pack.size(); at += qsizetype(1) << 20) {
            socket.write(_pack.mid(at, qsizetype(1) << 20));
            while (socket.bytesToWrite() > 0) {
                if (!socket.waitForBytesWritten(30000)) return;
            }
        }
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(10000);
    }

    void serve(std::promise<int>& port) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            port.set_value(0);
            return;
        }
        port.set_value(server.serverPort());
        while (!_stop.load()) {
            if (!server.waitForNewConnection(50)) continue;
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                answer(*socket);
                delete socket;
            }
        }
    }

    const QByteArray _pack;
    const QByteArray _head;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<int> _clones{0};
    int _port = 0;
};

}  // namespace zorvik::test
