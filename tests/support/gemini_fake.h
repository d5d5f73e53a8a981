#pragma once

// A loopback fake of Gemini's generateContent on LoopbackHttpsServer. It checks what
// every request carries (method, path without query, the key and content-type
// headers, a body of exactly the compact request shape), records every request, and
// answers in the service's real shapes.

#include "support/loopback_https_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zorvik::test {

class FakeGemini {
public:
    using Response = LoopbackHttpsServer::Response;

    FakeGemini();

    // "localhost:<port>", the suggester's host.
    QString host() const { return server_->authority(); }
    // What the next requests get (the default: a 200 with one text part "Fix it").
    void answer(Response response) { answer_ = std::move(response); }

    // A 200 with the candidate's text parts, "finishReason", "usageMetadata" and
    // "modelVersion"; no parts at all gives an empty "candidates" array.
    static Response success(const QStringList& parts);
    // The error object with "code", "message", "status" and "details"; `reason` adds
    // an ErrorInfo (for a bad key "API_KEY_INVALID").
    static Response error(int code, const QString& message, const QString& status,
                          const std::optional<QString>& reason = std::nullopt);

    QList<LoopbackHttpsServer::Request> requests() const { return server_->requests(); }
    // The prompts of every well-formed request, in order.
    QStringList prompts() const { return prompts_; }
    // What was wrong with the requests; empty when every one was as it must be.
    QStringList faults() const { return faults_; }
    // The client settings that trust the fake's certificate.
    QSslConfiguration clientConfiguration() const { return server_->clientConfiguration(); }

    static const QByteArray path;

private:
    Response handle(const LoopbackHttpsServer::Request& request);

    std::unique_ptr<LoopbackHttpsServer> server_;
    Response answer_;
    QStringList prompts_;
    QStringList faults_;
};

}  // namespace zorvik::test
