// What may leave the machine: the file-name and line filters, the per-file cut and
// the overall budget of the prompt, on diffs built in the test.

#include "features/ai/commit_prompt.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

FileDiff fileWith(const QString& path, QList<DiffLine> lines, const QString& header = s("@@ -1,2 +1,2 @@")) {
    FileDiff diff;
    diff.path = path;
    diff.hunks.append(DiffHunk{header, std::move(lines), {}});
    return diff;
}
FileDiff added(const QString& path, const QString& line) {
    return fileWith(path, {DiffLine{DiffLineKind::added, line, std::nullopt, 1}});
}

struct NameCase {
    const char* path;
    bool secret;
};

class SecretFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SecretFileNames, AreNeverSentAndListedAsNotSent) {
    const NameCase& c = GetParam();
    EXPECT_EQ(_secretFileName().match(s(c.path)).hasMatch(), c.secret) << c.path;
    const auto prompt = buildCommitPrompt({added(s(c.path), s("harmless")), added(s("README.md"), s("words"))},
                                          s("Deutsch"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->notSent.contains(s(c.path)), c.secret);
    EXPECT_EQ(prompt->text.contains(s("--- ") + s(c.path) + u'\n'), !c.secret);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecretFileNames,
    ::testing::Values(NameCase{".env", true}, NameCase{".env.local", true}, NameCase{"app/.ENV.production", true},
                      NameCase{"config/credentials.yml", true}, NameCase{"certs/server.PEM", true},
                      NameCase{"id_ed25519", true}, NameCase{"home/.ssh/id_rsa", true}, NameCase{"id_dsa", true},
                      NameCase{"id_ecdsa", true}, NameCase{"keys/id_rsa_work", true}, NameCase{"id_ed25519_sk", true},
                      NameCase{"deploy.key", true}, NameCase{"client.p12", true}, NameCase{"a.pfx", true},
                      NameCase{"release.jks", true}, NameCase{"android.keystore", true},
                      NameCase{"putty/server.ppk", true}, NameCase{"prod.tfvars", true},
                      NameCase{"infra/terraform.tfstate", true}, NameCase{"terraform.tfstate.backup", true},
                      NameCase{".netrc", true}, NameCase{"home/_netrc", true}, NameCase{".npmrc", true},
                      NameCase{".pypirc", true}, NameCase{".pgpass", true}, NameCase{"web/.htpasswd", true},
                      NameCase{".git-credentials", true}, NameCase{"secrets/app.yml", true},
                      NameCase{"deploy/Secrets/x/y.txt", true}, NameCase{"db_password.txt", true},
                      NameCase{"docs/MySecretThing.md", true},
                      // public halves, look-alikes and folders that only resemble the names
                      NameCase{"id_ed25519.pub", false}, NameCase{"keys/id_rsa_work.pub", false},
                      NameCase{"src/main.cpp", false}, NameCase{"my.env.example", false},
                      NameCase{"docs/environment.md", false}, NameCase{"secretsauce/readme.md", false},
                      NameCase{"src/keyboard.cpp", false}, NameCase{"src/tokenizer.cpp", false},
                      NameCase{"certs/README", false}, NameCase{"state.tf", false}),
    [](const auto& info) {
        std::string name = std::to_string(info.index) + "_" + info.param.path;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

struct LineCase {
    const char* line;
    bool secret;
};

// Each line as an added, a removed and a context line, a note and a hunk header: a
// secret anywhere in what would be sent keeps the whole file back.
class SecretLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SecretLines, KeepTheWholeFileBackInEveryKindOfLine) {
    const LineCase& c = GetParam();
    const QString line = s(c.line);
    EXPECT_EQ(_secretLine().match(line).hasMatch(), c.secret) << c.line;
    const DiffLine before{DiffLineKind::context, s("int a;"), 1, 1};
    for (DiffLineKind kind : {DiffLineKind::added, DiffLineKind::removed, DiffLineKind::context, DiffLineKind::note}) {
        const FileDiff diff = fileWith(s("src/app.cfg"), {before, DiffLine{kind, line, 2, 2}});
        EXPECT_EQ(_hasSecret(diff), c.secret) << c.line << " as kind " << int(kind);
    }
    EXPECT_EQ(_hasSecret(fileWith(s("src/app.cfg"), {before}, s("@@ -1,2 +1,2 @@ ") + line)), c.secret)
        << c.line << " in a hunk header";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecretLines,
    ::testing::Values(
        LineCase{"-----BEGIN RSA PRIVATE KEY-----", true}, LineCase{"-----BEGIN OPENSSH PRIVATE KEY-----", true},
        LineCase{"  \"-----begin private key-----\\n\"", true},
        LineCase{"-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
        LineCase{"auth = ghp_0123456789abcdefghijKLMNOPqrstuvwxyz", true},
        LineCase{"gho_0123456789ABCDEFGHIJ", true}, LineCase{"x ghu_0123456789abcdefghij", true},
        LineCase{"ghs_0123456789abcdefghij", true}, LineCase{"ghr_0123456789abcdefghij", true},
        LineCase{"url: glpat-abcDEF_12-x", true}, LineCase{"AKIAIOSFODNN7EXAMPLE", true},
        LineCase{"key=AIzaSyD-0123456789abcdefghijklmnopqrs", true}, LineCase{"xoxb-1234567890-abcdef", true},
        LineCase{"xoxp-12345-67890abcde", true}, LineCase{"xoxa-2-0123456789", true},
        LineCase{"password=hunter22", true}, LineCase{"PASSWORD: hunter22", true},
        LineCase{"db.passwort = geheim123", true}, LineCase{"passwd:letmein", true},
        LineCase{"client_secret = abcdef", true}, LineCase{"TOKEN=abcdef", true},
        LineCase{"api-key = abcdef", true}, LineCase{"apiKey: abcdef1", true},
        LineCase{"API_KEY_PROD=\"zyxwvu\"", true},
        // the wider forms: quoted keys, "=>" and ":="
        LineCase{"  \"password\": \"hunter22\",", true}, LineCase{"'api_key' => 'abcdef123',", true},
        LineCase{"token := \"abcdef123\"", true}, LineCase{"{\"secret\":\"abcdefgh\"}", true},
        // URLs with a password, bearer tokens, authorization headers
        LineCase{"url = https://anna:s3cretpw@example.com/repo.git", true},
        LineCase{"postgres://app:pw@db.internal:5432/app", true},
        LineCase{"https://:token123@host/x", true},
        LineCase{"-H 'Bearer eyJhbGciOiJIUzI1NiJ9.abcdefgh'", true},
        LineCase{"Authorization: Basic dXNlcjpwYXNzd29yZA==", true},
        LineCase{"\"Authorization\": \"token abcdef123\"", true},
        // look-alikes that must pass
        LineCase{"password = short", false}, LineCase{"passwordless login is supported", false},
        LineCase{"token: ${{ secrets.X }}", false}, LineCase{"ghp_short", false},
        LineCase{"AKIA123", false}, LineCase{"see https://example.com/path?a=b", false},
        LineCase{"ssh://git@example.com:22/repo.git", false}, LineCase{"git@github.com:anna/repo.git", false},
        LineCase{"http://localhost:8080/@scope/pkg", false},
        LineCase{"Authorization: Bearer ${TOKEN}", false}, LineCase{"Bearer short", false},
        LineCase{"the secret of good code", false}, LineCase{"int tokens = 5;", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- rendering, cut and budget -----------------------------------------------------

// A file whose rendering is exactly `length` code units: "--- fN\n", a 12-unit hunk
// header line and one added line.
FileDiff ofLength(int n, qsizetype length) {
    const QString path = s("f") + QString::number(n);
    const qsizetype fixed = 4 + path.size() + 1 + 12 + 2;
    return fileWith(path, {DiffLine{DiffLineKind::added, QString(length - fixed, u'x'), std::nullopt, 1}},
                    s("@@ -1 +1 @@"));
}

TEST(CommitPrompt, MatchesByteForByte) {
    FileDiff diff;
    diff.path = s("src/a.txt");
    diff.hunks.append(DiffHunk{s("@@ -1,3 +1,3 @@ int main()"),
                               {DiffLine{DiffLineKind::context, s("eins"), 1, 1},
                                DiffLine{DiffLineKind::removed, s("zwei"), 2, std::nullopt},
                                DiffLine{DiffLineKind::added, s("drei"), std::nullopt, 2},
                                DiffLine{DiffLineKind::note, s(" No newline at end of file"), std::nullopt, std::nullopt}},
                               {}});
    const auto prompt = buildCommitPrompt({diff}, s("Englisch"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text,
              s("Schreibe eine Git-Commit-Nachricht für diese Änderungen. Eine Betreffzeile mit höchstens 72 Zeichen "
                "im Imperativ, ohne Punkt am Ende; nur wenn nötig danach eine Leerzeile und kurze Stichpunkte, die das "
                "Warum erklären. Sprache: Englisch. Antworte nur mit der Nachricht, ohne Anführungszeichen und ohne "
                "Markdown.\n\n--- src/a.txt\n@@ -1,3 +1,3 @@ int main()\n eins\n-zwei\n+drei\n\\ No newline at end of file\n"));
    EXPECT_TRUE(prompt->notSent.isEmpty());
}

QString diffsOf(const CommitPrompt& prompt) { return prompt.text.mid(prompt.text.indexOf(s("\n\n")) + 2); }

TEST(CommitPrompt, ARenderingOfTheLimitIsSentWholeOneMoreIsCut) {
    const FileDiff whole = ofLength(1, 6000);
    ASSERT_EQ(_render(whole, 1 << 20).size(), 6000);
    EXPECT_EQ(diffsOf(*buildCommitPrompt({whole}, s("Deutsch"))), _render(whole, 1 << 20));

    const FileDiff over = ofLength(1, 6001);
    const QString full = _render(over, 1 << 20);
    ASSERT_EQ(full.size(), 6001);
    const QString sent = diffsOf(*buildCommitPrompt({over}, s("Deutsch")));
    EXPECT_EQ(sent, full.left(6000) + s("\n[gekürzt]\n"));
    EXPECT_EQ(sent.size(), 6011);
}

TEST(CommitPrompt, ACutNeverSplitsACharacter) {
    FileDiff diff = ofLength(1, 6001);
    // The 6000th code unit is the first half of a pair.
    diff.hunks[0].lines[0].text = diff.hunks[0].lines[0].text.chopped(1) + QString::fromUcs4(U"\U0001F600");
    const QString sent = diffsOf(*buildCommitPrompt({diff}, s("Deutsch")));
    EXPECT_EQ(sent.size(), 5999 + 11);
    EXPECT_TRUE(sent.endsWith(s("x\n[gekürzt]\n")));
}

TEST(CommitPrompt, TheBudgetSkipsAFileThatDoesNotFitButTakesALaterShorterOne) {
    const QList<FileDiff> diffs{ofLength(1, 7000), ofLength(2, 6001), ofLength(3, 9000), ofLength(4, 6500),
                                ofLength(5, 100)};
    const auto prompt = buildCommitPrompt(diffs, s("Deutsch"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->notSent, QStringList{s("f4")});
    const QString sent = diffsOf(*prompt);
    EXPECT_EQ(sent.size(), 3 * 6011 + 100);
    for (const char* path : {"--- f1\n", "--- f2\n", "--- f3\n", "--- f5\n"}) EXPECT_TRUE(sent.contains(s(path)));
    EXPECT_FALSE(sent.contains(s("--- f4\n")));
}

TEST(CommitPrompt, NothingWhenNoFileMayBeSent) {
    FileDiff binary;
    binary.path = s("logo.png");
    binary.binary = true;
    FileDiff lfs = added(s("video.mp4"), s("version https://git-lfs.github.com/spec/v1"));
    lfs.lfs = LfsDiff{};
    EXPECT_FALSE(buildCommitPrompt({binary, lfs, added(s(".env"), s("A=1"))}, s("Deutsch")));
    EXPECT_FALSE(buildCommitPrompt({}, s("Deutsch")));
    // Excluded files are still named, in order.
    const auto prompt = buildCommitPrompt({binary, added(s("a.txt"), s("x")), lfs}, s("Deutsch"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->notSent, (QStringList{s("logo.png"), s("video.mp4")}));
}

}  // namespace
}  // namespace zorvik
