/*
 * Serves a fake of Gemini's generateContent on LoopbackHttpsServer, whose handler hands each
 * request to handle(). handle() checks the method, exact path, API key header, content type and
 * body shape, appending one text to the faults for each mismatch; a request with any new fault
 * gets a 400 INVALID_ARGUMENT error, otherwise its prompt is recorded and the current answer is
 * returned. success() and error() build bodies in the service's JSON shapes, and the answer starts
 * as a success with the one part "Fix it".
 */
#include "support/gemini_fake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zorvik::test {

const QByteArray FakeGemini::path = "/v1beta/models/gemini-2.5-flash:generateContent";

FakeGemini::FakeGemini() : answer_(success({QStringLiteral("Fix it")})) {
    server_ = std::make_unique<LoopbackHttpsServer>(
        LoopbackHttpsServer::RequestHandler([this](const LoopbackHttpsServer::Request& r) { return handle(r); }),
        LoopbackHttpsServer::Options{});
}

FakeGemini::Response FakeGemini::success(const QStringList& parts) {
    QJsonArray candidates;
    // With no parts the candidates array stays empty instead of holding one candidate without
    // text.
    if (!parts.isEmpty()) {
        QJsonArray texts;
        for (const QString& part : parts) texts.append(QJsonObject{{"text", part}});
        candidates.append(QJsonObject{{"content", QJsonObject{{"parts", texts}, {"role", "model"}}},
                                      {"finishReason", "STOP"},
                                      {"index", 0}});
    }
    // Token counts, model version and response id are fixed, so every success body carries the
    // same values.
    const QJsonObject body{{"candidates", candidates},
                           {"usageMetadata", QJsonObject{{"promptTokenCount", 812},
                                                         {"candidatesTokenCount", 14},
                                                         {"totalTokenCount", 826}}},
                           {"modelVersion", "gemini-2.5-flash"},
                           {"responseId", "fake-response"}};
    Response response;
    response.body = QJsonDocument(body).toJson();
    response.contentType = "application/json; charset=UTF-8";
    return response;
}

FakeGemini::Response FakeGemini::error(int code, const QString& message, const QString& status,
                                       const std::optional<QString>& reason) {
    QJsonArray details;
    // A reason adds one ErrorInfo in the googleapis.com domain; without one a DebugInfo entry is
    // added, so details always has exactly one element.
    if (reason) {
        details.append(QJsonObject{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                   {"reason", *reason},
                                   {"domain", "googleapis.com"},
                                   {"metadata", QJsonObject{{"service", "generativelanguage.googleapis.com"}}}});
    } else {
        details.append(QJsonObject{{"@type", "type.googleapis.com/google.rpc.DebugInfo"}, {"detail", "fake"}});
    }
    const QJsonObject body{
        {"error", QJsonObject{{"code", code}, {"message", message}, {"status", status}, {"details", details}}}};
    Response response;
    response.status = code;
    response.body = QJsonDocument(body).toJson();
    response.contentType = "application/json; charset=UTF-8";
    return response;
}

FakeGemini::Response FakeGemini::handle(const LoopbackHttpsServer::Request& request) {
    // Only faults added after this count decide the 400, so earlier bad requests do not spoil
    // later good ones, while all faults stay listed.
    const int before = faults_.size();
    if (request.method != "POST") faults_ << QStringLiteral("method ") + QString::fromLatin1(request.method);
    if (request.path != path) faults_ << QStringLiteral("path ") + QString::fromLatin1(request.path);
    const std::optional<QByteArray> key = request.header("x-goog-api-key");
    if (!key || key->isEmpty()) faults_ << QStringLiteral("no key header");
    // The header must be exactly "application/json", with no charset parameter; a missing one is
    // reported as "content-type none".
    if (request.header("content-type") != QByteArray("application/json")) {
        faults_ << QStringLiteral("content-type ") + QString::fromLatin1(request.header("content-type").value_or("none"));
    }
    // The body must be exactly {"contents":[{"parts":[{"text":…}]}]}, written compactly.
    QJsonParseError parsing{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parsing);
    const QJsonObject root = document.object();
    const QJsonArray contents = root.value("contents").toArray();
    const QJsonObject content = contents.first().toObject();
    const QJsonArray parts = content.value("parts").toArray();
    const QJsonObject part = parts.first().toObject();
    // Keys must match exactly: the root holds only "contents", its one element only "parts", and
    // that one part only a string "text".
    const bool shaped = parsing.error == QJsonParseError::NoError && root.keys() == QStringList{"contents"} &&
                        contents.size() == 1 && content.keys() == QStringList{"parts"} && parts.size() == 1 &&
                        part.keys() == QStringList{"text"} && part.value("text").isString();
    if (!shaped) {
        faults_ << QStringLiteral("body shape ") + QString::fromUtf8(request.body.left(200));
    } else {
        const QString text = part.value("text").toString();
        // Serialising the one-element array [text] compactly and dropping the brackets leaves the
        // JSON string literal as Qt escapes it, so a"b becomes "a\"b" and the whole body can be
        // compared byte for byte with the compact form.
        const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
        if (request.body != "{\"contents\":[{\"parts\":[{\"text\":" + quoted + "}]}]}") {
            faults_ << QStringLiteral("body not compact ") + QString::fromUtf8(request.body.left(200));
        }
        // A well-shaped body records its prompt even when its header or compactness checks failed.
        prompts_ << text;
    }
    // Any fault found in this request replaces the configured answer with a 400 in the service's
    // error shape.
    if (faults_.size() > before) return error(400, QStringLiteral("Invalid request"), QStringLiteral("INVALID_ARGUMENT"));
    return answer_;
}

}  // namespace zorvik::test
