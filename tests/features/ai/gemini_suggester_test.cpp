// The Gemini client against a loopback fake of generateContent, the key store over
// the in-memory secure store, and the gathering of staged diffs from repositories
// made with the git program.

#include "core/async/guarded.h"
#include "core/git/git_service_provider.h"
#include "core/net/http_client.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/ai/api_key_gemini_suggester.h"
#include "features/ai/commit_prompt.h"
#include "features/ai/commit_suggestion.h"
#include "features/ai/gemini_key_store.h"
#include "features/ai/secret_redaction.h"
#include "l10n/app_localizations.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/gemini_fake.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "features/ai/secret_shapes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include <functional>
#include <span>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }
const QString key = s("AIza-test-key-0123456789");

struct Outcome {
    QString message;                  // on success
    std::optional<AiProblem> problem;  // on failure
    QString detail;
};

class GeminiTest : public ::testing::Test {
protected:
    FakeGemini fake;
    std::shared_ptr<MemorySecureStorage> storage =
        std::make_shared<MemorySecureStorage>(QMap<QString, QString>{{geminiApiKeyEntry, s("  ") + key + s("\n")}});
    std::shared_ptr<GeminiKeyStore> keys = std::make_shared<GeminiKeyStore>(storage);
    std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>(fake.clientConfiguration());

    std::shared_ptr<ApiKeyGeminiSuggester> suggester(int timeoutMs = ApiKeyGeminiSuggester::defaultTimeoutMs) {
        return std::make_shared<ApiKeyGeminiSuggester>(keys, client, fake.host(), timeoutMs);
    }
    Outcome ask(const QString& prompt, int timeoutMs = ApiKeyGeminiSuggester::defaultTimeoutMs) {
        auto s = suggester(timeoutMs);
        try {
            return {awaitTask(s->suggest(prompt)), std::nullopt, {}};
        } catch (const AiUnavailableException& e) {
            return {{}, e.problem(), e.detail().value_or(QString())};
        }
    }
};

TEST_F(GeminiTest, SendsTheKeyAndTheCompactBodyToThePathWithoutQuery) {
    const Outcome outcome = ask(s("Ändere \"a\"\nzeile"));
    EXPECT_EQ(outcome.message, s("Fix it"));
    EXPECT_TRUE(fake.faults().isEmpty()) << fake.faults().join(u'\n').toStdString();
    ASSERT_EQ(fake.requests().size(), 1);
    const auto request = fake.requests().first();
    EXPECT_EQ(request.header("x-goog-api-key"), key.toUtf8()) << "stored with blanks around it, sent trimmed";
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(request.body, QByteArray("{\"contents\":[{\"parts\":[{\"text\":\"\xC3\x84ndere \\\"a\\\"\\nzeile\"}]}]}"));
}

struct ResponseCase {
    const char* name;
    std::function<FakeGemini::Response(const FakeGemini&)> answer;
    QString message;
    std::optional<AiProblem> problem;
    QString detail;
    int timeoutMs = ApiKeyGeminiSuggester::defaultTimeoutMs;  // shortened for the silent server
};
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class GeminiResponses : public GeminiTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(GeminiResponses, BecomeAMessageOrAProblem) {
    const ResponseCase& c = GetParam();
    fake.answer(c.answer(fake));
    const Outcome outcome = ask(s("prompt"), c.timeoutMs);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.problem, c.problem);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_TRUE(fake.faults().isEmpty()) << fake.faults().join(u'\n').toStdString();
    // No retry and no redirect followed: one request, to the API path only.
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests().first().path, FakeGemini::path);
}

FakeGemini::Response withStatus(FakeGemini::Response r, int status) {
    r.status = status;
    return r;
}
FakeGemini::Response raw(int status, QByteArray body, QByteArray type) {
    FakeGemini::Response r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(type);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeminiResponses,
    ::testing::Values(
        ResponseCase{"two_parts_joined_outer_ends_trimmed",
                     [](const FakeGemini&) {
                         return FakeGemini::success({s("\n  Add the parser"), s(" and its tests\n\n- why  \n")});
                     },
                     s("Add the parser and its tests\n\n- why"), std::nullopt, {}},
        ResponseCase{"empty_candidates", [](const FakeGemini&) { return FakeGemini::success({}); }, {},
                     AiProblem::noSuggestion, {}},
        ResponseCase{"only_white_space", [](const FakeGemini&) { return FakeGemini::success({s(" \n"), s("\t")}); },
                     {}, AiProblem::noSuggestion, {}},
        ResponseCase{"parts_not_text",
                     [](const FakeGemini&) {
                         return raw(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{}}, 5]}}]})",
                                    "application/json");
                     },
                     {}, AiProblem::noSuggestion, {}},
        ResponseCase{"status_401",
                     [](const FakeGemini&) {
                         return FakeGemini::error(401, s("Request had invalid authentication credentials."),
                                                  s("UNAUTHENTICATED"));
                     },
                     {}, AiProblem::keyInvalid, {}},
        ResponseCase{"status_403",
                     [](const FakeGemini&) {
                         return FakeGemini::error(403, s("Method doesn't allow unregistered callers."),
                                                  s("PERMISSION_DENIED"));
                     },
                     {}, AiProblem::keyInvalid, {}},
        ResponseCase{"status_400_key_invalid",
                     [](const FakeGemini&) {
                         return FakeGemini::error(400, s("API key not valid. Please pass a valid API key."),
                                                  s("INVALID_ARGUMENT"), s("API_KEY_INVALID"));
                     },
                     {}, AiProblem::keyInvalid, {}},
        ResponseCase{"status_400_other",
                     [](const FakeGemini&) {
                         return FakeGemini::error(400, s("Request contains an invalid argument."),
                                                  s("INVALID_ARGUMENT"));
                     },
                     {}, AiProblem::unreachable, s("400: Request contains an invalid argument.")},
        ResponseCase{"status_429",
                     [](const FakeGemini&) {
                         return FakeGemini::error(429, s("Resource has been exhausted (e.g. check quota)."),
                                                  s("RESOURCE_EXHAUSTED"));
                     },
                     {}, AiProblem::unreachable, s("429: Resource has been exhausted (e.g. check quota).")},
        ResponseCase{"status_500_json",
                     [](const FakeGemini&) {
                         return FakeGemini::error(500, s("An internal error has occurred."), s("INTERNAL"));
                     },
                     {}, AiProblem::unreachable, s("500: An internal error has occurred.")},
        ResponseCase{"status_500_html",
                     [](const FakeGemini&) {
                         return raw(500, "<html><body>Server Error</body></html>", "text/html");
                     },
                     {}, AiProblem::unreachable, s("500")},
        ResponseCase{"redirect_not_followed",
                     [](const FakeGemini& f) {
                         FakeGemini::Response r = raw(302, "", "text/html");
                         r.headers = {{"Location", "https://" + f.host().toUtf8() + "/elsewhere"}};
                         return r;
                     },
                     {}, AiProblem::unreachable, s("302")},
        ResponseCase{"silent_server",
                     [](const FakeGemini&) {
                         FakeGemini::Response r;
                         r.silent = true;
                         return r;
                     },
                     {}, AiProblem::unreachable, s("timedOut"), 1500},
        ResponseCase{"body_over_the_cap",
                     [](const FakeGemini&) {
                         return raw(200, QByteArray(ApiKeyGeminiSuggester::maxBodyBytes + 1, ' '), "application/json");
                     },
                     {}, AiProblem::unreachable, s("responseTooLarge")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeminiTest, ABodyThatIsNotUtf8FailsWithTheDecoderError) {
    fake.answer(raw(200, "{\"candidates\":[\xC3\x28]}", "application/json"));
    auto s = suggester();
    EXPECT_THROW(awaitTask(s->suggest(QStringLiteral("p"))), ResponseFormatException);
}

TEST_F(GeminiTest, WithoutAKeyNothingIsSent) {
    for (const std::optional<QString>& stored : {std::optional<QString>(), std::optional<QString>(s("")),
                                                 std::optional<QString>(s(" \t\n"))}) {
        if (stored) {
            await(storage->write(geminiApiKeyEntry, *stored));
        } else {
            await(storage->remove(geminiApiKeyEntry));
        }
        const Outcome outcome = ask(s("prompt"));
        EXPECT_EQ(outcome.problem, AiProblem::keyInvalid);
    }
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(GeminiTest, TheKeyStoreTrimsAndCountsBlanksAsNoKey) {
    EXPECT_EQ(await(keys->read()), key);
    await(keys->write(s("  new-key \n")));
    EXPECT_EQ(storage->entries().value(geminiApiKeyEntry), s("new-key"));
    EXPECT_EQ(await(keys->read()), s("new-key"));
    await(storage->write(geminiApiKeyEntry, s("   ")));
    EXPECT_EQ(await(keys->read()), std::nullopt);
    await(keys->remove());
    EXPECT_FALSE(storage->entries().contains(geminiApiKeyEntry));
    EXPECT_EQ(await(keys->read()), std::nullopt);
}

TEST(AiDescribe, EveryProblemInThreeLanguages) {
    const AppLocalizationsEn en;
    const AppLocalizationsDe de;
    const AppLocalizationsIt it;
    const AiUnavailableException nothing(AiProblem::nothingToSend);
    EXPECT_EQ(nothing.describe(en), s("There is nothing that may be sent to Gemini: nothing staged, only binary "
                                      "files, or files that may contain secrets."));
    EXPECT_EQ(nothing.describe(de), s("Es gibt nichts, was an Gemini gesendet werden dürfte: nichts vorgemerkt, nur "
                                      "Binärdateien oder Dateien mit möglichen Geheimnissen."));
    EXPECT_EQ(nothing.describe(it), s("Non c’è nulla che possa essere inviato a Gemini: niente in staging, solo file "
                                      "binari o file con possibili segreti."));
    const AiUnavailableException none(AiProblem::noSuggestion);
    EXPECT_EQ(none.describe(en), s("Gemini did not return a suggestion."));
    EXPECT_EQ(none.describe(de), s("Gemini hat keinen Vorschlag geliefert."));
    EXPECT_EQ(none.describe(it), s("Gemini non ha fornito alcun suggerimento."));
    const AiUnavailableException away(AiProblem::unreachable);
    EXPECT_EQ(away.describe(en), s("Gemini is currently not reachable: "));
    EXPECT_EQ(away.describe(de), s("Gemini ist gerade nicht erreichbar: "));
    EXPECT_EQ(away.describe(it), s("Gemini al momento non è raggiungibile: "));

    // A failed request names its failure in code; the user reads it as a sentence.
    struct Failure {
        const char* detail;
        const char *en, *de, *it;
    };
    const Failure failures[] = {
        {"timedOut", "Gemini is currently not reachable: the server did not answer in time.",
         "Gemini ist gerade nicht erreichbar: Der Server hat nicht rechtzeitig geantwortet.",
         "Gemini al momento non è raggiungibile: il server non ha risposto in tempo."},
        {"connectionFailed", "Gemini is currently not reachable: no connection to the server could be made.",
         "Gemini ist gerade nicht erreichbar: Es kam keine Verbindung zum Server zustande.",
         "Gemini al momento non è raggiungibile: non è stato possibile collegarsi al server."},
        {"tlsHandshakeFailed", "Gemini is currently not reachable: no secure connection could be set up.",
         "Gemini ist gerade nicht erreichbar: Es ließ sich keine sichere Verbindung aufbauen.",
         "Gemini al momento non è raggiungibile: non è stato possibile stabilire una connessione sicura."},
        {"clientError", "Gemini is currently not reachable: the request failed.",
         "Gemini ist gerade nicht erreichbar: Die Anfrage ist fehlgeschlagen.",
         "Gemini al momento non è raggiungibile: la richiesta non è riuscita."},
        {"responseTooLarge", "Gemini is currently not reachable: the answer was too large.",
         "Gemini ist gerade nicht erreichbar: Die Antwort war zu groß.",
         "Gemini al momento non è raggiungibile: la risposta era troppo grande."},
        {"503: Service unavailable", "Gemini is currently not reachable: 503: Service unavailable",
         "Gemini ist gerade nicht erreichbar: 503: Service unavailable",
         "Gemini al momento non è raggiungibile: 503: Service unavailable"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.detail);
        const AiUnavailableException failed(AiProblem::unreachable, s(f.detail));
        EXPECT_EQ(failed.detail(), s(f.detail)) << "the detail keeps the failure's name";
        EXPECT_EQ(failed.describe(en), s(f.en));
        EXPECT_EQ(failed.describe(de), s(f.de));
        EXPECT_EQ(failed.describe(it), s(f.it));
    }
}

// ---- gathering the staged diffs from a repository ------------------------------------

class Gathering : public GeminiTest {
protected:
    GitRepo repo;

    void SetUp() override {
        repo.write("a.txt", "one\n");
        repo.write("unstaged.txt", "one\n");
        repo.write("m.txt", "base\n");
        repo.git({"add", "."});
        repo.git({"commit", "-m", "base"});
    }
};

TEST_F(Gathering, OnlyStagedNonConflictedDiffs) {
    repo.git({"checkout", "-b", "other"});
    repo.write("m.txt", "theirs\n");
    repo.write("merged.txt", "from the other branch\n");
    repo.git({"add", "."});
    repo.git({"commit", "-m", "other"});
    repo.git({"checkout", "-"});
    repo.write("m.txt", "ours\n");
    repo.git({"commit", "-am", "ours"});
    EXPECT_NE(repo.tryGit({"merge", "other"}).exitCode, 0) << "the merge stops on the conflict";
    ASSERT_TRUE(repo.git({"status", "--porcelain"}).contains(s("UU m.txt")));
    repo.write("a.txt", "one\nstaged line\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "one\nstaged line\nunstaged line\n");
    repo.write("unstaged.txt", "one\nunstaged only\n");
    repo.write("new.txt", "untracked\n");

    const CommitSuggestion suggestion = awaitTask(suggestCommitMessage(suggester(), repo.path(), s("Deutsch")));
    ASSERT_EQ(fake.prompts().size(), 1);
    const QString sent = fake.prompts().first();
    EXPECT_TRUE(sent.contains(s("--- a.txt\n")));
    EXPECT_TRUE(sent.contains(s("+staged line\n")));
    EXPECT_TRUE(sent.contains(s("--- merged.txt\n")));
    for (const char* never : {"unstaged line", "unstaged only", "untracked", "--- m.txt", "ours\n", "theirs\n"}) {
        EXPECT_FALSE(sent.contains(s(never))) << never;
    }
    EXPECT_EQ(suggestion.message, s("Fix it"));
    EXPECT_TRUE(suggestion.notSent.isEmpty());
}

TEST_F(Gathering, OnlyBinaryOrLargeFileChangesSendNothing) {
    repo.write(".gitattributes", "*.bin binary\n*.psd filter=lfs diff=lfs merge=lfs -text\n");
    repo.git({"add", ".gitattributes"});
    repo.git({"commit", "-m", "attributes"});
    repo.write("logo.bin", QByteArray("\x00\x01\x02binary", 9));
    repo.write("art.psd", "version https://git-lfs.github.com/spec/v1\n"
                          "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
                          "size 12345\n");
    repo.git({"-c", "filter.lfs.clean=cat", "add", "logo.bin", "art.psd"});
    try {
        awaitTask(suggestCommitMessage(suggester(), repo.path(), s("Deutsch")));
        ADD_FAILURE() << "a suggestion without anything to send";
    } catch (const AiUnavailableException& e) {
        EXPECT_EQ(e.problem(), AiProblem::nothingToSend);
    }
    EXPECT_TRUE(fake.requests().isEmpty());
}

// ---- the secret sweep: no planted secret reaches the service --------------------------

// Every shape of secret planted in one repository, staged in the ways a change holds
// them: new files, removed lines, a key file changed in the middle, a secret file
// renamed and copied under harmless names, files with secret names.
TEST_F(Gathering, NoPlantedSecretReachesTheService) {
    QStringList planted;        // paths that must be listed as not sent
    QStringList plantedLines;   // texts that must not reach the service
    QList<QByteArray> shapes;
    for (const auto& table : {std::span<const char* const>(keyLines), std::span<const char* const>(namedValueLines),
                              std::span<const char* const>(nextLineLines), std::span<const char* const>(xmlLines),
                              std::span<const char* const>(callLines), std::span<const char* const>(commandLines),
                              std::span<const char* const>(tokenLines)}) {
        for (const char* line : table) shapes.append(QByteArray(line));
    }

    // The base: files whose lines will be removed, a key under a harmless name, and
    // secret files that will be renamed and copied.
    QByteArray key = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (int i = 0; i < 14; ++i) {
        key += QByteArray("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW").left(60) +
               QByteArray::number(1000000000 + i * 7919) + "\n";
    }
    key += "-----END OPENSSH PRIVATE KEY-----\n";
    repo.write("notes/deploy.txt", key);
    for (qsizetype i = 0; i < shapes.size(); i += 4) {
        repo.write(QString("src/removed_%1.txt").arg(i), "keep\n" + shapes[i] + "\nkeep too\n");
    }
    const QByteArray env = "FEATURE_FLAG=1\nREGION=eu\nWORKERS=4\nLOG_LEVEL=info\nCACHE_DIR=/var/cache/app\n";
    repo.write(".env", env);
    repo.write("credentials/prod.yml", "region: eu-west\nreplicas: 3\n");
    QByteArray pipeline;
    for (int i = 0; i < 20; ++i) pipeline += "step " + QByteArray::number(i) + ": run the suite\n";
    repo.write("secrets/ci.yml", pipeline);
    repo.git({"add", "."});
    repo.git({"commit", "-m", "base"});

    // The staged change.
    for (qsizetype i = 0; i < shapes.size(); ++i) {
        const QString path = QString("src/planted_%1.txt").arg(i);
        repo.write(path, "harmless\n" + shapes[i] + "\n");
        planted.append(path);
        plantedLines.append(QString::fromUtf8(shapes[i]));
    }
    for (qsizetype i = 0; i < shapes.size(); i += 4) {
        repo.write(QString("src/removed_%1.txt").arg(i), "keep\nkeep too\n");
        planted.append(QString("src/removed_%1.txt").arg(i));
    }
    QList<QByteArray> keyLinesOfFile = key.split('\n');
    const QByteArray changedBody = keyLinesOfFile[8];
    keyLinesOfFile[8] = changedBody.left(20) + "ZZZZ" + changedBody.mid(24);
    repo.write("notes/deploy.txt", keyLinesOfFile.join('\n'));
    planted.append(s("notes/deploy.txt"));
    plantedLines.append(QString::fromLatin1(changedBody.left(20)));
    repo.git({"mv", ".env", "app.conf"});
    repo.write("app.conf", env + "PLANTED_AFTER_RENAME=1\n");
    planted.append(s("app.conf"));
    repo.write("deploy/settings.yml", "region: eu-west\nreplicas: 3\n");
    planted.append(s("deploy/settings.yml"));
    repo.write("ci/pipeline.yml", pipeline.replace("step 7: run", "step 7: skip"));
    planted.append(s("ci/pipeline.yml"));
    for (const char* name : secretFileNames) {
        repo.write(s(name), "PLANTED_BY_NAME\n");
        planted.append(s(name));
    }
    repo.write("src/clean.txt", "a fine line\n");
    repo.git({"add", "-A"});

    const CommitSuggestion suggestion = awaitTask(suggestCommitMessage(suggester(), repo.path(), s("Deutsch")));
    ASSERT_EQ(fake.prompts().size(), 1);
    const QString sent = fake.prompts().first();
    EXPECT_TRUE(sent.contains(s("--- src/clean.txt\n@@ -0,0 +1 @@\n+a fine line\n"))) << sent.toStdString();
    for (const QString& path : planted) {
        EXPECT_TRUE(suggestion.notSent.contains(path)) << path.toStdString();
        EXPECT_FALSE(sent.contains(s("--- ") + path)) << path.toStdString();
    }
    for (const QString& line : plantedLines) EXPECT_FALSE(sent.contains(line)) << line.toStdString();
    for (const char* never : {"PLANTED", "PRIVATE KEY", "FEATURE_FLAG", "region: eu-west", "step 7"}) {
        EXPECT_FALSE(sent.contains(s(never))) << never;
    }
    EXPECT_FALSE(suggestion.notSent.contains(s("src/clean.txt")));
}

// Values that no rule names, planted in one repository in every place a staged change
// carries them: lines of new files, a removed line, a file shown as text from UTF-16
// through a diff attribute, a file's name, and a secret file copied and rewritten so
// that less than half of it stays the same. None reaches the service, and the files
// that only carry such values are still sent, with the value replaced.
TEST_F(Gathering, NoPlantedValueReachesTheService) {
    QStringList values;
    // The base: a line to remove, and a file of settings with a secret name whose
    // values carry no name that says so.
    repo.write("deploy/old.sh", "set -e\nsshpass -p 'Fluss_Ufer_31' ssh deploy@host\necho done\n");
    repo.write(".env.production", "MAIL_RELAY=postbox-relay-77\nBILLING_ACCOUNT=kontor-ablage-12\nWORKERS=4\n");
    repo.write(".gitattributes", "*.u16 diff\n");
    repo.git({"add", "."});
    repo.git({"commit", "-m", "base"});

    // The staged change.
    int n = 0;
    for (const auto& table : {std::span<const SecretValue>(randomValues), std::span<const SecretValue>(callValues),
                              std::span<const SecretValue>(flagValues), std::span<const SecretValue>(languageValues),
                              std::span<const SecretValue>(bareValues), std::span<const SecretValue>(nextLineValues),
                              std::span<const SecretValue>(cookieValues), std::span<const SecretValue>(otherValues),
                              std::span<const SecretValue>(placedValues)}) {
        for (const SecretValue& c : table) {
            repo.write(QString("src/value_%1.txt").arg(++n), QByteArray("context\n") + c.text + "\nmore context\n");
            values.append(s(c.value));
        }
    }
    repo.write("deploy/old.sh", "set -e\necho done\n");
    // UTF-16 with its byte-order mark: a diff attribute shows it as text.
    const QString wide = s("[build]\nredis-cli -h cache -a Nebel9Horn ping\nhost = cache\n");
    QByteArray utf16("\xff\xfe", 2);
    for (QChar c : wide) utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
    repo.write("tools/run.u16", utf16);
    repo.write("exports/dump-Wq8Zt3Lm9Xp2Kv7Rn4Bc.sql", "select 1;\n");
    values.append(s("Wq8Zt3Lm9Xp2Kv7Rn4Bc"));
    repo.write("config/mail.ini",
               "; settings of the mail relay, rewritten from the old file\n[mail]\nrelay = \"postbox-relay-77\"\n"
               "[billing]\naccount = \"kontor-ablage-12\"\ncurrency = EUR\nround = half-up\n");
    values.append(s("postbox-relay-77"));
    values.append(s("kontor-ablage-12"));
    repo.write("src/clean.txt", "a fine line\n");
    repo.git({"add", "-A"});
    ASSERT_TRUE(repo.git({"diff", "--cached", "--find-copies-harder", "--name-status"}).contains(s("A\tconfig/mail.ini")))
        << "the rewrite is no copy for git";

    const CommitSuggestion suggestion = awaitTask(suggestCommitMessage(suggester(), repo.path(), s("Deutsch")));
    ASSERT_EQ(fake.prompts().size(), 1);
    const QString sent = fake.prompts().first();
    for (const QString& value : values) EXPECT_FALSE(sent.contains(value)) << value.toStdString();
    for (const QString& value : {s("Fluss_Ufer_31"), s("Nebel9Horn")}) EXPECT_FALSE(sent.contains(value));
    EXPECT_TRUE(suggestion.notSent.contains(s("config/mail.ini")));
    // What only carries a value is sent without it, with its context.
    EXPECT_TRUE(sent.contains(s("--- deploy/old.sh\n"))) << sent.toStdString();
    EXPECT_TRUE(sent.contains(s("-sshpass -p '") + secretPlaceholder + u'\''));
    EXPECT_TRUE(sent.contains(s("--- tools/run.u16\n")));
    EXPECT_TRUE(sent.contains(s("+redis-cli -h cache -a ") + secretPlaceholder + s(" ping")));
    EXPECT_TRUE(sent.contains(s("--- src/value_1.txt\n@@ -0,0 +1,3 @@\n+context\n")));
    EXPECT_TRUE(sent.contains(s("--- src/clean.txt\n@@ -0,0 +1 @@\n+a fine line\n")));
}

// Once the prompt's budget is full, a file that cannot fit is named among the files
// not sent without being read: its content is not even in the object store here,
// and a later file that fits is still sent.
TEST_F(Gathering, FilesBeyondTheBudgetAreNotRead) {
    QByteArray block;
    for (int line = 0; line < 100; ++line) block += QByteArray(68, char('a' + line % 26)) + '\n';
    for (const char* name : {"a1.txt", "a2.txt", "a3.txt"}) repo.write(s(name), block);
    QByteArray huge;
    for (int i = 0; i < 8; ++i) huge += block;
    repo.write("b_huge.txt", huge);
    repo.write("c_small.txt", "hello\n");
    repo.git({"add", "."});
    const QString blob = repo.git({"rev-parse", ":b_huge.txt"});
    ASSERT_TRUE(QFile::remove(repo.file(s(".git/objects/") + blob.left(2) + u'/' + blob.mid(2))));

    const CommitSuggestion suggestion = awaitTask(suggestCommitMessage(suggester(), repo.path(), s("Deutsch")));
    EXPECT_EQ(suggestion.notSent, QStringList{s("b_huge.txt")});
    ASSERT_EQ(fake.prompts().size(), 1);
    const QString sent = fake.prompts().first();
    for (const char* path : {"--- a1.txt\n", "--- a2.txt\n", "--- a3.txt\n"}) EXPECT_TRUE(sent.contains(s(path))) << path;
    EXPECT_TRUE(sent.contains(s("--- c_small.txt\n@@ -0,0 +1 @@\n+hello\n")));
}

}  // namespace
}  // namespace zorvik
