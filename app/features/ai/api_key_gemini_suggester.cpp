/*
 * Sends a commit-message prompt to the Gemini generateContent endpoint with the user's API key and
 * turns the outcome into a string or an exception. suggest reads the key from the store and builds
 * the POST body with requestBody. It then fetches through HttpClient, using one timeout for every
 * limit, and decodes the body as strict UTF-8. It then sorts the reply by status into a key
 * problem, an answer read by extractText, or any other status reported with errorMessage's detail.
 * The two providers expose the run's suggester and whether suggestions are offered.
 */
#include "features/ai/api_key_gemini_suggester.h"

#include "core/git/git_errors.h"
#include "core/json/ordered_json.h"
#include "core/net/http_client.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/ai/gemini_key_store.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrl>

namespace zorvik {

// The host comes from a macro set when the program is built.
QString geminiApiHost() { return QStringLiteral(ZORVIK_GEMINI_API_HOST); }

namespace {

// These names are the detail strings that AiUnavailableException's detailText maps to localized
// sentences; a name that no longer matches there reaches the user as raw text.
QString failureName(HttpTransportError::Kind kind) {
    switch (kind) {
    case HttpTransportError::Kind::timedOut: return QStringLiteral("timedOut");
    case HttpTransportError::Kind::unreachable: return QStringLiteral("connectionFailed");
    case HttpTransportError::Kind::tlsHandshake: return QStringLiteral("tlsHandshakeFailed");
    case HttpTransportError::Kind::client: return QStringLiteral("clientError");
    case HttpTransportError::Kind::tooLarge: return QStringLiteral("responseTooLarge");
    }
    return QStringLiteral("clientError");
}

// The service's own error message: "error"."message" of a JSON object.
std::optional<QString> errorMessage(const QByteArray& body) {
    // A body that is not a JSON object, or that lacks a string "error"."message", gives no
    // message, and the detail is then the status alone.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isObject()) return std::nullopt;
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    if (!message.isString()) return std::nullopt;
    return message.toString();
}

}  // namespace

ApiKeyGeminiSuggester::ApiKeyGeminiSuggester(std::shared_ptr<GeminiKeyStore> keys, std::shared_ptr<HttpClient> client,
                                             QString host, int timeoutMs)
    : keys_(std::move(keys)), client_(std::move(client)), host_(std::move(host)), timeoutMs_(timeoutMs) {}

QByteArray ApiKeyGeminiSuggester::requestBody(const QString& prompt) {
    const OrderedJson part = OrderedJson::object({{QStringLiteral("text"), prompt}});
    const OrderedJson content = OrderedJson::object({{QStringLiteral("parts"), OrderedJson::array({part})}});
    // Example: the prompt "x" gives {"contents":[{"parts":[{"text":"x"}]}]}.
    return OrderedJson::object({{QStringLiteral("contents"), OrderedJson::array({content})}}).toJson();
}

std::optional<QString> ApiKeyGeminiSuggester::extractText(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return std::nullopt;
    const QJsonValue candidates = document.object().value(QStringLiteral("candidates"));
    // An empty or missing candidates list counts as a wrong shape, not as an empty answer.
    if (!candidates.isArray() || candidates.toArray().isEmpty()) return std::nullopt;
    const QJsonValue first = candidates.toArray().first();
    if (!first.isObject()) return std::nullopt;
    const QJsonValue content = first.toObject().value(QStringLiteral("content"));
    if (!content.isObject()) return std::nullopt;
    const QJsonValue parts = content.toObject().value(QStringLiteral("parts"));
    if (!parts.isArray()) return std::nullopt;
    QString text;
    // Parts that are not objects or have no string text are skipped, so a candidate without text
    // gives an empty string, which suggest reports as no suggestion.
    for (const QJsonValue& part : parts.toArray()) {
        if (!part.isObject()) continue;
        const QJsonValue piece = part.toObject().value(QStringLiteral("text"));
        if (piece.isString()) text += piece.toString();
    }
    return text;
}

QCoro::Task<QString> ApiKeyGeminiSuggester::suggest(QString prompt, QPointer<QObject> askedBy) {
    // Both live as long as this call, whatever happens to the suggester meanwhile.
    const std::shared_ptr<GeminiKeyStore> keys = keys_;
    const std::shared_ptr<HttpClient> client = client_;
    // tied records whether a caller was given at all, so an askedBy that was null from the start
    // never counts as gone.
    const bool tied = !askedBy.isNull();
    QFuture<std::optional<QString>> reading = keys->read();
    const std::optional<QString> key = co_await reading;
    // Whoever asked went while the key was read: nothing is sent.
    if (tied && askedBy.isNull()) throw GitCancelledException();
    // A store with no key is reported as an invalid key, so the user sees the same message as for
    // a rejected key.
    if (!key) throw AiUnavailableException(AiProblem::keyInvalid);

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("https://") + host_ + path);
    // The key travels only in a header, never in the URL.
    request.headers = {{"x-goog-api-key", key->toUtf8()}, {"content-type", "application/json"}};
    request.body = requestBody(prompt);
    HttpLimits limits;
    limits.headTimeoutMs = timeoutMs_;
    limits.idleTimeoutMs = timeoutMs_;
    // One value bounds the wait for the head, the silence between chunks and the whole exchange,
    // which is what the constructor's timeoutMs promises.
    limits.totalTimeoutMs = timeoutMs_;
    limits.maxBodyBytes = maxBodyBytes;

    HttpResponse response;
    try {
        // The asker is also handed to the client for the fetch itself.
        QFuture<HttpResponse> fetching = client->fetch(request, limits, askedBy.data());
        HttpResponse fetched = co_await fetching;
        response = std::move(fetched);
    } catch (const HttpTransportError& failure) {
        throw AiUnavailableException(AiProblem::unreachable, failureName(failure.kind()));
    }

    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = strict.decode(response.body);
    // Decoding is checked before the status is looked at, so even an error response must be valid
    // UTF-8 or it ends in ResponseFormatException.
    if (strict.hasError()) throw ResponseFormatException();

    const int status = response.status;
    // A 400 counts as a key problem only when its body names API_KEY_INVALID; any other 400 falls
    // through to the general report below, with its message.
    if (status == 401 || status == 403 || (status == 400 && text.contains(QStringLiteral("API_KEY_INVALID")))) {
        throw AiUnavailableException(AiProblem::keyInvalid);
    }
    if (status == 200) {
        // White space is trimmed before the emptiness check, so an answer made only of blanks
        // counts as no suggestion.
        const QString answer = extractText(response.body).value_or(QString()).trimmed();
        if (answer.isEmpty()) throw AiUnavailableException(AiProblem::noSuggestion);
        co_return answer;
    }
    // Any other status, a redirect included: nothing is followed.
    QString detail = QString::number(status);
    // Example: a 429 whose body carries the message "quota" gives the detail "429: quota"; a 500
    // without a JSON error gives "500".
    if (const std::optional<QString> message = errorMessage(response.body)) detail += QStringLiteral(": ") + *message;
    throw AiUnavailableException(AiProblem::unreachable, detail);
}

const Provider<std::shared_ptr<CommitMessageSuggester>> commitMessageSuggesterProvider{
    QStringLiteral("commitMessageSuggesterProvider"),
    [](Ref ref) -> std::shared_ptr<CommitMessageSuggester> {
        // The suggester watches the key-store provider and shares ownership of the store; host and
        // timeout take their defaults.
        return std::make_shared<ApiKeyGeminiSuggester>(ref.watch(geminiKeyStoreProvider),
                                                       std::make_shared<HttpClient>());
    },
    Lifetime::keepAlive};

// The factory ignores its Ref, so the flag is true whatever the other state is.
const Provider<bool> aiAvailableProvider{QStringLiteral("aiAvailableProvider"), [](Ref) { return true; },
                                         Lifetime::keepAlive};

}  // namespace zorvik
