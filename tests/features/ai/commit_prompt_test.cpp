// What may leave the machine: the file-name and line filters, the per-file cut and
// the overall budget of the prompt, on diffs built in the test.

#include "features/ai/commit_prompt.h"
#include "support/qt_printers.h"
#include "features/ai/secret_shapes.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Reads a UTF-8 literal into a QString.
QString s(const char* text) { return QString::fromUtf8(text); }

// Builds a staged file with one hunk under the given header; the hunk's third field is left empty.
StagedFileDiff fileWith(const QString& path, QList<DiffLine> lines, const QString& header = s("@@ -1,2 +1,2 @@")) {
    StagedFileDiff diff;
    diff.path = path;
    diff.hunks.append(DiffHunk{header, std::move(lines), {}});
    return diff;
}
StagedFileDiff added(const QString& path, const QString& line) {
    return fileWith(path, {DiffLine{DiffLineKind::added, line, std::nullopt, 1}});
}

struct NameCase {
    const char* path;
    bool secret;
};

class SecretFileNames : public ::testing::TestWithParam<NameCase> {};

// Checks that the name pattern and the prompt agree. README.md is added so the prompt still has
// one file to send, since a prompt with nothing to send is not built at all.
TEST_P(SecretFileNames, AreNeverSentAndListedAsNotSent) {
    const NameCase& c = GetParam();
    // The pattern is matched against the whole path, folders included.
    EXPECT_EQ(_secretFileName().match(s(c.path)).hasMatch(), c.secret) << c.path;
    const auto prompt = buildCommitPrompt({added(s(c.path), s("harmless")), added(s("README.md"), s("words"))},
                                          s("Deutsch"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->notSent.contains(s(c.path)), c.secret);
    // A sent file shows up as its "--- path" header line, so its absence means the file was left
    // out.
    EXPECT_EQ(prompt->text.contains(s("--- ") + s(c.path) + u'\n'), !c.secret);
}

// Either path of a rename or a copy: a secret file under a harmless name is still a
// secret file, and a harmless one moved to a secret name becomes one.
TEST_P(SecretFileNames, CountForBothPathsOfARenameOrCopy) {
    // Both directions are tried: the secret name first as the old path, then as the new path.
    const NameCase& c = GetParam();
    StagedFileDiff from = added(s("conf/app.conf"), s("harmless"));
    from.oldPath = s(c.path);
    StagedFileDiff to = added(s(c.path), s("harmless"));
    to.oldPath = s("conf/app.conf");
    for (const StagedFileDiff& diff : {from, to}) {
        const auto prompt = buildCommitPrompt({diff, added(s("README.md"), s("words"))}, s("Deutsch"));
        ASSERT_TRUE(prompt);
        // notSent names the new path even when only the old path is a secret name.
        EXPECT_EQ(prompt->notSent.contains(diff.path), c.secret) << c.path;
        EXPECT_EQ(prompt->text.contains(s("harmless")), !c.secret) << c.path;
    }
}

// Parameter names may hold only letters, digits and underscores, so every other character becomes
// "_". The index prefix keeps names unique; ".env" at index 0 becomes "0__env".
std::string nameOf(const char* text, size_t index) {
    std::string name = std::to_string(index) + "_" + text;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// Secret names of many kinds first, then public key halves and names that only resemble them,
// which must be sent.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretFileNames,
    ::testing::Values(NameCase{".env", true}, NameCase{".env.local", true}, NameCase{"app/.ENV.production", true},
                      NameCase{"deploy/prod.env", true}, NameCase{".envrc", true},
                      NameCase{"config/credentials.yml", true}, NameCase{"certs/server.PEM", true},
                      NameCase{"id_ed25519", true}, NameCase{"home/.ssh/id_rsa", true}, NameCase{"id_dsa", true},
                      NameCase{"id_ecdsa", true}, NameCase{"keys/id_rsa_work", true}, NameCase{"id_ed25519_sk", true},
                      NameCase{"deploy_key", true}, NameCase{"ci/deploy_key_prod", true},
                      NameCase{"deploy.key", true}, NameCase{"client.p12", true}, NameCase{"a.pfx", true},
                      NameCase{"AuthKey_ABC123.p8", true}, NameCase{"release.jks", true},
                      NameCase{"android.keystore", true}, NameCase{"putty/server.ppk", true},
                      NameCase{"vault.kdbx", true}, NameCase{"vpn/client.ovpn", true}, NameCase{"prod.tfvars", true},
                      NameCase{"infra/terraform.tfstate", true}, NameCase{"terraform.tfstate.backup", true},
                      NameCase{".netrc", true}, NameCase{"home/_netrc", true}, NameCase{"netrc", true},
                      NameCase{".npmrc", true}, NameCase{".pypirc", true}, NameCase{".pgpass", true},
                      NameCase{"pgpass", true}, NameCase{"web/.htpasswd", true}, NameCase{"web/htpasswd", true},
                      NameCase{".git-credentials", true}, NameCase{".vault-token", true},
                      NameCase{"home/.docker/config.json", true}, NameCase{".kube/config", true},
                      NameCase{"ci/kubeconfig", true}, NameCase{"token.json", true},
                      NameCase{"oauth/refresh_token.json", true}, NameCase{"secrets/app.yml", true},
                      NameCase{"deploy/Secrets/x/y.txt", true}, NameCase{"config/secret/app.yml", true},
                      NameCase{"credentials/gcp.json", true}, NameCase{"ops/credential/x.txt", true},
                      NameCase{"db_password.txt", true}, NameCase{"docs/MySecretThing.md", true},
                      NameCase{"app.secrets", true},
                      // public halves, look-alikes and folders that only resemble the names
                      NameCase{"id_ed25519.pub", false}, NameCase{"keys/id_rsa_work.pub", false},
                      NameCase{"deploy_key.pub", false}, NameCase{"src/main.cpp", false},
                      NameCase{"my.env.example", false}, NameCase{"docs/environment.md", false},
                      NameCase{"secretsauce/readme.md", false}, NameCase{"src/keyboard.cpp", false},
                      NameCase{"src/tokenizer.cpp", false}, NameCase{"src/tokens.cpp", false},
                      NameCase{"certs/README", false}, NameCase{"state.tf", false},
                      NameCase{"docker/config.json", false}, NameCase{"kube/config.yaml", false},
                      NameCase{"keys/README.md", false}),
    [](const auto& info) { return nameOf(info.param.path, info.index); });

// Copies of those files that a tool, an editor or a person left beside them, and
// copies of ordinary files, which stay ordinary.
INSTANTIATE_TEST_SUITE_P(
    Copies, SecretFileNames,
    ::testing::Values(NameCase{".env.bak", true}, NameCase{"deploy/prod.env.orig", true}, NameCase{"id_rsa.old", true},
                      NameCase{"tls/server.key~", true}, NameCase{".netrc.save", true}, NameCase{".pgpass.backup", true},
                      NameCase{"credentials.json.1", true}, NameCase{"ci/kubeconfig.copy", true},
                      NameCase{"secrets.yaml.swp", true}, NameCase{"certs/site.pem.bak", true},
                      NameCase{"terraform.tfstate.1699999999.backup", true}, NameCase{"web/htpasswd.old", true},
                      NameCase{"copy of .env", true}, NameCase{".env (copy)", true}, NameCase{".env-copy", true},
                      NameCase{"Copy of id_ed25519", true}, NameCase{"tls/server.key - Copy", true},
                      NameCase{"client.p12 (2)", true}, NameCase{"home/.kube/config.bak", true},
                      NameCase{"home/.docker/config.json~", true},
                      NameCase{"src/main.cpp.orig", false}, NameCase{"notes.txt.bak", false}, NameCase{"README.md~", false},
                      NameCase{"docs/copy of readme.md", false}, NameCase{"src/keyboard.cpp.1", false},
                      NameCase{"src/tokens.cpp.bak", false}, NameCase{"man/git.1", false},
                      NameCase{"kube/config.yaml.bak", false}, NameCase{"id_ed25519.pub", false},
                      NameCase{"my.env.example", false}, NameCase{"copy of main.c", false}),
    [](const auto& info) { return nameOf(info.param.path, info.index); });

// ---- lines, by kind ------------------------------------------------------------------

// A line that holds a secret, or only looks like it, anywhere in what a file's diff
// carries: an added, a removed, a context line, a note, the file's line that a hunk
// header quotes. A secret anywhere keeps the whole file back.
void expectJudged(const QString& line, bool secret) {
    // The line pattern alone must give the same verdict as the whole file check.
    EXPECT_EQ(_secretLine().match(line).hasMatch(), secret) << line.toStdString();
    // A harmless context line ahead of the tested one, so the verdict does not rest on the line
    // being first.
    const DiffLine before{DiffLineKind::context, s("int a;"), 1, 1};
    // Each kind of diff line is tried in turn, since a secret in any of them keeps the file back.
    for (DiffLineKind kind : {DiffLineKind::added, DiffLineKind::removed, DiffLineKind::context, DiffLineKind::note}) {
        // The path is no secret name, so only the tested line decides.
        const StagedFileDiff diff = fileWith(s("src/app.cfg"), {before, DiffLine{kind, line, 2, 2}});
        EXPECT_EQ(_hasSecret(diff), secret) << line.toStdString() << " as kind " << int(kind);
        const auto prompt = buildCommitPrompt({diff, added(s("README.md"), s("words"))}, s("Deutsch"));
        ASSERT_TRUE(prompt);
        // A secret line keeps back exactly its own file; README.md is still sent.
        EXPECT_EQ(prompt->notSent, secret ? QStringList{s("src/app.cfg")} : QStringList());
        EXPECT_EQ(prompt->text.contains(line), !secret) << line.toStdString();
    }
    // The same text is also tried after the hunk header's ranges, where it must count just as a
    // line does.
    EXPECT_EQ(_hasSecret(fileWith(s("src/app.cfg"), {before}, s("@@ -1,2 +1,2 @@ ") + line)), secret)
        << line.toStdString() << " in a hunk header";
}

class SecretLines : public ::testing::TestWithParam<const char*> {};
// Each line in these tables must keep its file out of the prompt.
TEST_P(SecretLines, KeepTheWholeFileBack) { expectJudged(s(GetParam()), true); }

class HarmlessLines : public ::testing::TestWithParam<const char*> {};
// Each look-alike must be sent unchanged.
TEST_P(HarmlessLines, AreSent) { expectJudged(s(GetParam()), false); }

// The lines hold arbitrary characters, so the cases are named only by their index.
const auto lineName = [](const auto& info) { return "case" + std::to_string(info.index); };

// The line tables come from secret_shapes.h, grouped by the shape of the secret.
INSTANTIATE_TEST_SUITE_P(KeyFiles, SecretLines, ::testing::ValuesIn(test::keyLines), lineName);
INSTANTIATE_TEST_SUITE_P(NamedValues, SecretLines, ::testing::ValuesIn(test::namedValueLines), lineName);
INSTANTIATE_TEST_SUITE_P(ValuesOnTheNextLine, SecretLines, ::testing::ValuesIn(test::nextLineLines), lineName);
INSTANTIATE_TEST_SUITE_P(Xml, SecretLines, ::testing::ValuesIn(test::xmlLines), lineName);
INSTANTIATE_TEST_SUITE_P(Calls, SecretLines, ::testing::ValuesIn(test::callLines), lineName);
INSTANTIATE_TEST_SUITE_P(CommandAndNetrcLines, SecretLines, ::testing::ValuesIn(test::commandLines), lineName);
INSTANTIATE_TEST_SUITE_P(TokensByShape, SecretLines, ::testing::ValuesIn(test::tokenLines), lineName);
INSTANTIATE_TEST_SUITE_P(LookAlikes, HarmlessLines, ::testing::ValuesIn(test::harmlessLines), lineName);

// Every rule of the table finds something and is a valid pattern on its own.
TEST(SecretRules, EachRuleIsValidOnItsOwn) {
    // Each rule is compiled alone so that a broken pattern is reported under its own kind, not
    // only as part of the combined pattern.
    for (const auto rules : {secretFileNameRules(), secretLineRules()}) {
        for (const SecretRule& rule : rules) {
            const QRegularExpression re(QString::fromUtf8(rule.pattern));
            EXPECT_TRUE(re.isValid()) << rule.kind << ": " << re.errorString().toStdString();
        }
    }
    // The combined patterns built from the rules must compile too.
    EXPECT_TRUE(_secretFileName().isValid());
    EXPECT_TRUE(_secretLine().isValid());
}

// A secret past the cut but within what was read still keeps the file back; one cut in
// two by the limit is seen whole.
TEST(CommitPrompt, SecretsPastTheCutStillKeepTheFileBack) {
    // The rendering is "--- src/long.txt\n" (17 units), the 16-unit hunk header line and "+", so
    // the filler starts at 34. After the filler and a space the token starts at 17 + 16 + 1 + 5960
    // + 1 = 5995, five units short of the 6000 cut.
    const QString filler(5960, u'x');  // the token starts 5 units before the cut
    StagedFileDiff split = fileWith(s("src/long.txt"), {DiffLine{DiffLineKind::added, filler + s(" ghp_0123456789abcdefghijKLMN"),
                                                            std::nullopt, 1}});
    // This secret line comes after 7000 other characters, wholly past the cut.
    StagedFileDiff later = fileWith(s("src/later.txt"), {DiffLine{DiffLineKind::added, QString(7000, u'y'), std::nullopt, 1},
                                                   DiffLine{DiffLineKind::added, s("password = hunter2"), std::nullopt, 2}});
    const auto prompt = buildCommitPrompt({split, later, added(s("README.md"), s("words"))}, s("Deutsch"));
    ASSERT_TRUE(prompt);
    // Both files are kept back, in input order, although neither secret would appear in the cut
    // text.
    EXPECT_EQ(prompt->notSent, (QStringList{s("src/long.txt"), s("src/later.txt")}));
    // No part of the token reaches the prompt.
    EXPECT_FALSE(prompt->text.contains(s("ghp_")));
}

// For a renamed file the header line names the old path and the new path with " => ", and the hunk
// follows directly.
TEST(CommitPrompt, ARenameShowsWhereItCameFrom) {
    StagedFileDiff moved = added(s("src/new_name.cpp"), s("int a;"));
    moved.oldPath = s("src/old_name.cpp");
    const auto prompt = buildCommitPrompt({moved}, s("Deutsch"));
    ASSERT_TRUE(prompt);
    // The blank line separates the instruction text from the first file.
    EXPECT_TRUE(prompt->text.contains(s("\n\n--- src/old_name.cpp => src/new_name.cpp\n@@")));
}

// ---- rendering, cut and budget -----------------------------------------------------

// A file whose rendering is exactly `length` code units: "--- fN\n", a 12-unit hunk
// header line and one added line.
StagedFileDiff ofLength(int n, qsizetype length) {
    // Paths f1, f2 and so on keep each file's length fixed and easy to count.
    const QString path = s("f") + QString::number(n);
    // "--- " is 4 units, the path plus its newline follows, "@@ -1 +1 @@\n" is 12 and "+" with the
    // line's newline is 2. For f1 this is 21, so a length of 6000 leaves 5979 x's.
    const qsizetype fixed = 4 + path.size() + 1 + 12 + 2;
    return fileWith(path, {DiffLine{DiffLineKind::added, QString(length - fixed, u'x'), std::nullopt, 1}},
                    s("@@ -1 +1 @@"));
}

// Pins the complete text: a German instruction naming the requested language, a blank line, then
// the file. Context, removed and added lines get " ", "-" and "+", and a note gets a backslash.
TEST(CommitPrompt, MatchesByteForByte) {
    StagedFileDiff diff;
    diff.path = s("src/a.txt");
    diff.hunks.append(DiffHunk{s("@@ -1,3 +1,3 @@ int main()"),
                               {DiffLine{DiffLineKind::context, s("eins"), 1, 1},
                                DiffLine{DiffLineKind::removed, s("zwei"), 2, std::nullopt},
                                DiffLine{DiffLineKind::added, s("drei"), std::nullopt, 2},
                                DiffLine{DiffLineKind::note, s(" No newline at end of file"), std::nullopt, std::nullopt}},
                               {}});
    // The language name is placed into the instruction as given.
    const auto prompt = buildCommitPrompt({diff}, s("Englisch"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text,
              s("Schreibe eine Git-Commit-Nachricht für diese Änderungen. Eine Betreffzeile mit höchstens 72 Zeichen "
                "im Imperativ, ohne Punkt am Ende; nur wenn nötig danach eine Leerzeile und kurze Stichpunkte, die das "
                "Warum erklären. Sprache: Englisch. Antworte nur mit der Nachricht, ohne Anführungszeichen und ohne "
                "Markdown.\n\n--- src/a.txt\n@@ -1,3 +1,3 @@ int main()\n eins\n-zwei\n+drei\n\\ No newline at end of file\n"));
    EXPECT_TRUE(prompt->notSent.isEmpty());
}

// Takes everything after the first blank line, which is the rendered diffs, provided the
// instruction has no blank line itself.
QString diffsOf(const CommitPrompt& prompt) { return prompt.text.mid(prompt.text.indexOf(s("\n\n")) + 2); }

// A rendering of exactly 6000 units is sent whole. At 6001 only the first 6000 are sent, followed
// by an 11-unit cut marker, 6011 in all.
TEST(CommitPrompt, ARenderingOfTheLimitIsSentWholeOneMoreIsCut) {
    const StagedFileDiff whole = ofLength(1, 6000);
    // A limit of 1 << 20 is far above these sizes, so _render gives the full rendering here.
    ASSERT_EQ(_render(whole, 1 << 20).size(), 6000);
    EXPECT_EQ(diffsOf(*buildCommitPrompt({whole}, s("Deutsch"))), _render(whole, 1 << 20));

    const StagedFileDiff over = ofLength(1, 6001);
    const QString full = _render(over, 1 << 20);
    ASSERT_EQ(full.size(), 6001);
    const QString sent = diffsOf(*buildCommitPrompt({over}, s("Deutsch")));
    EXPECT_EQ(sent, full.left(6000) + s("\n[gekürzt]\n"));
    EXPECT_EQ(sent.size(), 6011);
}

// Where the cut would split a surrogate pair, it ends one unit earlier and drops the whole
// character.
TEST(CommitPrompt, ACutNeverSplitsACharacter) {
    StagedFileDiff diff = ofLength(1, 6001);
    // The 6000th code unit is the first half of a pair.
    diff.hunks[0].lines[0].text = diff.hunks[0].lines[0].text.chopped(1) + QString::fromUcs4(U"\U0001F600");
    const QString sent = diffsOf(*buildCommitPrompt({diff}, s("Deutsch")));
    // 5999 units kept plus the 11-unit marker.
    EXPECT_EQ(sent.size(), 5999 + 11);
    EXPECT_TRUE(sent.endsWith(s("x\n[gekürzt]\n")));
}

// f1, f2 and f3 are each cut to 6011, using 18033. The cut f4 would need another 6011 and does not
// fit in what is left, while the 100 units of f5 do.
TEST(CommitPrompt, TheBudgetSkipsAFileThatDoesNotFitButTakesALaterShorterOne) {
    const QList<StagedFileDiff> diffs{ofLength(1, 7000), ofLength(2, 6001), ofLength(3, 9000), ofLength(4, 6500),
                                ofLength(5, 100)};
    const auto prompt = buildCommitPrompt(diffs, s("Deutsch"));
    ASSERT_TRUE(prompt);
    // A file dropped by the budget is listed as not sent, like a secret one.
    EXPECT_EQ(prompt->notSent, QStringList{s("f4")});
    const QString sent = diffsOf(*prompt);
    // 3 * 6011 + 100 = 18133 units of diffs.
    EXPECT_EQ(sent.size(), 3 * 6011 + 100);
    for (const char* path : {"--- f1\n", "--- f2\n", "--- f3\n", "--- f5\n"}) EXPECT_TRUE(sent.contains(s(path)));
    EXPECT_FALSE(sent.contains(s("--- f4\n")));
}

// Binary files, files marked by their lfs field and secret files are never sent. When these are
// all there is, or the list is empty, no prompt is built.
TEST(CommitPrompt, NothingWhenNoFileMayBeSent) {
    StagedFileDiff binary;
    binary.path = s("logo.png");
    binary.binary = true;
    StagedFileDiff lfs = added(s("video.mp4"), s("version https://git-lfs.github.com/spec/v1"));
    lfs.lfs = LfsDiff{};
    EXPECT_FALSE(buildCommitPrompt({binary, lfs, added(s(".env"), s("A=1"))}, s("Deutsch")));
    EXPECT_FALSE(buildCommitPrompt({}, s("Deutsch")));
    // Excluded files are still named, in order.
    const auto prompt = buildCommitPrompt({binary, added(s("a.txt"), s("x")), lfs}, s("Deutsch"));
    ASSERT_TRUE(prompt);
    // The excluded files are listed in input order, and the one plain file still gets a prompt
    // built.
    EXPECT_EQ(prompt->notSent, (QStringList{s("logo.png"), s("video.mp4")}));
}

}  // namespace
}  // namespace zorvik
