#pragma once

// A Git LFS server over TLS on 127.0.0.1 and a free port, in process (its own
// threads), speaking the batch API with the "basic" transfer: batch, object
// download and upload, verify. It keeps objects in memory, records every request
// it gets, and can be told to misbehave in the ways a client must survive.
//
//   LfsServer lfs(ca);                 // certificate for "localhost" from the CA
//   lfs.endpoint()                     // https://localhost:P/repo.git/info/lfs
//   lfs.requests()                     // what arrived, in order

#include "support/loopback_servers.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace zorvik::test {

class LfsServer {
public:
    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> headers;  // names in lower case
        QByteArray body;
        QString header(const QString& name) const { return headers.value(name.toLower()); }
    };

    // How the server answers; changeable between requests.
    struct Behaviour {
        int batchStatus = 200;            // anything but 200 answers with that status
        QByteArray batchBody;             // when set, the batch reply verbatim
        QSet<QString> errorOids;          // these get an error object in the batch reply
        bool plainHttpHref = false;       // actions point at http:// instead of https://
        bool withVerify = true;           // upload actions come with a verify action
        int verifyStatus = 200;
        QString requiredAuthorization;    // batch requests without exactly this get 401
        QMap<QString, QString> actionHeaders;  // sent with every action
        QSet<QString> shortBodies;        // downloads one byte short
        QSet<QString> wrongBodies;        // downloads of the right size, another hash
        // Runs on the server's thread before a download is answered (the client
        // is waiting for it then).
        std::function<void(const QString& oid)> beforeDownload;
    };

    explicit LfsServer(const TestCa& ca);
    ~LfsServer();
    LfsServer(const LfsServer&) = delete;
    LfsServer& operator=(const LfsServer&) = delete;

    bool isRunning() const;
    int port() const { return _port; }
    QString base() const;  // https://localhost:P
    QString endpoint() const { return base() + QStringLiteral("/repo.git/info/lfs"); }

    void setBehaviour(const Behaviour& behaviour);
    // Stores an object; answers its oid.
    QString addObject(const QByteArray& content);
    bool hasObject(const QString& oid) const;
    QByteArray object(const QString& oid) const;
    QList<Request> requests() const;
    // The requests whose path ends with `suffix`.
    QList<Request> requestsTo(const QString& suffix) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    int _port = 0;
};

}  // namespace zorvik::test
