#pragma once

#include "core/state/provider_container.h"
#include "features/ai/commit_message_suggester.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace zorvik {

class GeminiKeyStore;
class HttpClient;

// The API host of the Gemini service; a deployment setting.
QString geminiApiHost();

// A response body that is not valid UTF-8.
class ResponseFormatException : public std::exception {
public:
    const char* what() const noexcept override { return "FormatException: the response is not valid UTF-8"; }
};

// Asks Gemini's generateContent with the user's own key: one POST, no retry, no
// redirect followed (the key header must never reach another host). The key is read
// anew for every request.
class ApiKeyGeminiSuggester : public CommitMessageSuggester {
public:
    static constexpr int defaultTimeoutMs = 60000;
    static constexpr qint64 maxBodyBytes = 4 * 1024 * 1024;
    static inline const QString path = QStringLiteral("/v1beta/models/gemini-2.5-flash:generateContent");

    // `host` is the API host with an optional port; the whole exchange, body
    // included, must end within `timeoutMs`.
    ApiKeyGeminiSuggester(std::shared_ptr<GeminiKeyStore> keys, std::shared_ptr<HttpClient> client,
                          QString host = geminiApiHost(), int timeoutMs = defaultTimeoutMs);

    QCoro::Task<QString> suggest(QString prompt, QPointer<QObject> askedBy = {}) override;

    // The request body: compact JSON around the prompt.
    static QByteArray requestBody(const QString& prompt);
    // The text of a successful answer: the text parts of the first candidate, joined
    // as they are; none when the body has another shape.
    static std::optional<QString> extractText(const QByteArray& body);

private:
    std::shared_ptr<GeminiKeyStore> keys_;
    std::shared_ptr<HttpClient> client_;
    QString host_;
    int timeoutMs_;
};

// The suggester of the run, over the run's key store and a client of its own.
extern const Provider<std::shared_ptr<CommitMessageSuggester>> commitMessageSuggesterProvider;
// Whether the commit form offers suggestions; always true here.
extern const Provider<bool> aiAvailableProvider;

}  // namespace zorvik
