// Values that look secret but that no rule of the filter names: whatever keeps them
// out (the file held back or the value replaced), they never reach the prompt, and
// code without a secret reaches it as it is.

#include "features/ai/commit_prompt.h"
#include "features/ai/secret_redaction.h"
#include "features/ai/secret_shapes.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// A new file of the given lines (split at line feeds only, as git splits them).
StagedFileDiff newFile(const QString& path, const QString& text) {
    StagedFileDiff diff;
    diff.path = path;
    DiffHunk hunk;
    const QStringList lines = text.split(u'\n');
    hunk.header = QStringLiteral("@@ -0,0 +1,%1 @@").arg(lines.size());
    int n = 0;
    for (const QString& line : lines) hunk.lines.append(DiffLine{DiffLineKind::added, line, std::nullopt, ++n});
    diff.hunks.append(hunk);
    return diff;
}

QString sentText(const QList<StagedFileDiff>& diffs) {
    QList<StagedFileDiff> all = diffs;
    all.append(newFile(s("README.md"), s("words")));
    const auto prompt = buildCommitPrompt(all, s("Deutsch"));
    return prompt ? prompt->text : QString();
}

class SecretValues : public ::testing::TestWithParam<test::SecretValue> {};

TEST_P(SecretValues, NeverReachThePrompt) {
    const test::SecretValue& c = GetParam();
    const QString sent = sentText({newFile(s("src/settings.txt"), s(c.text))});
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_FALSE(sent.contains(s(c.value))) << c.text << "\n---\n" << sent.toStdString();
}

// The value as a file's own name, and in a line of a file stored as UTF-16 that a
// diff attribute shows as text (a zero byte beside every character).
TEST_P(SecretValues, NeverReachThePromptFromUtf16Text) {
    const test::SecretValue& c = GetParam();
    QString wide;
    for (QChar ch : s(c.text)) {
        wide += ch;
        wide += QChar(0);
    }
    const QString sent = sentText({newFile(s("src/settings.txt"), wide)});
    QString plain = sent;
    plain.remove(QChar(0));
    EXPECT_FALSE(plain.contains(s(c.value))) << c.text;
}

const auto caseName = [](const auto& info) { return "case" + std::to_string(info.index); };

INSTANTIATE_TEST_SUITE_P(RandomRuns, SecretValues, ::testing::ValuesIn(test::randomValues), caseName);
INSTANTIATE_TEST_SUITE_P(CallArguments, SecretValues, ::testing::ValuesIn(test::callValues), caseName);
INSTANTIATE_TEST_SUITE_P(ToolFlags, SecretValues, ::testing::ValuesIn(test::flagValues), caseName);
INSTANTIATE_TEST_SUITE_P(SixLanguages, SecretValues, ::testing::ValuesIn(test::languageValues), caseName);
INSTANTIATE_TEST_SUITE_P(WithoutSeparator, SecretValues, ::testing::ValuesIn(test::bareValues), caseName);
INSTANTIATE_TEST_SUITE_P(OnTheNextLine, SecretValues, ::testing::ValuesIn(test::nextLineValues), caseName);
INSTANTIATE_TEST_SUITE_P(CookiesAndSessions, SecretValues, ::testing::ValuesIn(test::cookieValues), caseName);
INSTANTIATE_TEST_SUITE_P(OtherNamesAndShapes, SecretValues, ::testing::ValuesIn(test::otherValues), caseName);
INSTANTIATE_TEST_SUITE_P(HiddenPlaces, SecretValues, ::testing::ValuesIn(test::placedValues), caseName);
INSTANTIATE_TEST_SUITE_P(ShapedWithoutAName, SecretValues, ::testing::ValuesIn(test::shapedValues), caseName);
INSTANTIATE_TEST_SUITE_P(OtherLanguages, SecretValues, ::testing::ValuesIn(test::otherLanguageValues), caseName);
INSTANTIATE_TEST_SUITE_P(Prose, SecretValues, ::testing::ValuesIn(test::proseValues), caseName);

// Values that words give: replaced where they stand, the file sent, whichever of the
// file's lines (added, removed or context) carries them.
class WordValues : public ::testing::TestWithParam<test::SecretValue> {};

TEST_P(WordValues, AreReplacedInTheFileSent) {
    const test::SecretValue& c = GetParam();
    StagedFileDiff diff = newFile(s("notes/access.md"), s(c.text));
    const DiffLineKind kinds[] = {DiffLineKind::context, DiffLineKind::removed, DiffLineKind::added};
    int n = 0;
    for (DiffLine& line : diff.hunks[0].lines) line.kind = kinds[n++ % 3];
    const auto prompt = buildCommitPrompt({diff}, s("Deutsch"));
    ASSERT_TRUE(prompt) << c.text;
    EXPECT_TRUE(prompt->notSent.isEmpty()) << c.text;
    EXPECT_FALSE(prompt->text.contains(s(c.value))) << c.text << "\n---\n" << prompt->text.toStdString();
    EXPECT_TRUE(prompt->text.contains(secretPlaceholder)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(OtherLanguages, WordValues, ::testing::ValuesIn(test::otherLanguageValues), caseName);
INSTANTIATE_TEST_SUITE_P(Prose, WordValues, ::testing::ValuesIn(test::proseValues), caseName);

INSTANTIATE_TEST_SUITE_P(Statements, SecretValues, ::testing::ValuesIn(test::sqlValues), caseName);
INSTANTIATE_TEST_SUITE_P(DaemonsAndDevices, SecretValues, ::testing::ValuesIn(test::daemonValues), caseName);
INSTANTIATE_TEST_SUITE_P(CommandLines, SecretValues, ::testing::ValuesIn(test::commandValues), caseName);
INSTANTIATE_TEST_SUITE_P(CodeThatBuildsCredentials, SecretValues, ::testing::ValuesIn(test::codeValues), caseName);

// Values that only their place makes secret are replaced, not left to a hold of the
// whole file: by the redactor itself, fed the lines in order, and wherever a diff
// carries the line (a removed or a context line, the line a hunk header quotes).
class ReplacedValues : public ::testing::TestWithParam<test::SecretValue> {};

TEST_P(ReplacedValues, AreReplacedWhereverTheLineStands) {
    const test::SecretValue& c = GetParam();
    const QStringList lines = s(c.text).split(u'\n');
    SecretRedactor redactor;
    QString out;
    for (const QString& line : lines) out += redactor.redact(line) + u'\n';
    EXPECT_FALSE(out.contains(s(c.value))) << c.text << "\n---\n" << out.toStdString();
    EXPECT_TRUE(out.contains(secretPlaceholder)) << c.text;
    for (DiffLineKind kind : {DiffLineKind::removed, DiffLineKind::context}) {
        StagedFileDiff diff;
        diff.path = s("conf/site.txt");
        DiffHunk hunk;
        hunk.header = QStringLiteral("@@ -1,%1 +1,%1 @@").arg(lines.size());
        int n = 0;
        for (const QString& line : lines) {
            ++n;
            hunk.lines.append(DiffLine{kind, line, n, kind == DiffLineKind::context ? std::optional<int>(n) : std::nullopt});
        }
        diff.hunks.append(hunk);
        EXPECT_FALSE(sentText({diff}).contains(s(c.value))) << c.text << " as kind " << int(kind);
    }
    if (lines.size() == 1) {
        StagedFileDiff quoted = newFile(s("conf/site.txt"), s("x"));
        quoted.hunks[0].header = s("@@ -1 +1 @@ ") + lines[0];
        EXPECT_FALSE(sentText({quoted}).contains(s(c.value))) << c.text << " in a hunk header";
    }
}

INSTANTIATE_TEST_SUITE_P(Statements, ReplacedValues, ::testing::ValuesIn(test::sqlValues), caseName);
INSTANTIATE_TEST_SUITE_P(DaemonsAndDevices, ReplacedValues, ::testing::ValuesIn(test::daemonValues), caseName);
INSTANTIATE_TEST_SUITE_P(CommandLines, ReplacedValues, ::testing::ValuesIn(test::commandValues), caseName);
INSTANTIATE_TEST_SUITE_P(CodeThatBuildsCredentials, ReplacedValues, ::testing::ValuesIn(test::codeValues), caseName);

// A value that is the name of a file, of the file or of where it was renamed from.
TEST(SecretValuesInPaths, AreReplacedInTheNamesSent) {
    StagedFileDiff named = newFile(s("exports/dump-Wq8Zt3Lm9Xp2Kv7Rn4Bc.sql"), s("select 1;"));
    StagedFileDiff moved = newFile(s("notes/plain.txt"), s("words"));
    moved.oldPath = s("notes/token=Vz8Kq3Lm7Xp2Wt9Rn4.txt");
    const QString sent = sentText({named, moved});
    EXPECT_FALSE(sent.contains(s("Wq8Zt3Lm9Xp2Kv7Rn4Bc")));
    EXPECT_FALSE(sent.contains(s("Vz8Kq3Lm7Xp2Wt9Rn4")));
    EXPECT_TRUE(sent.contains(s("--- exports/dump-") + secretPlaceholder + s(".sql\n")));
    EXPECT_TRUE(sent.contains(s("\n+select 1;\n")));
}

// A PHP session's file is named by the session's id: the id is replaced in the name.
TEST(SecretValuesInPaths, SessionFilesLoseTheirIds) {
    StagedFileDiff session = newFile(s("var/lib/php/sessions/sess_ebkqlrmvjtgahdusonpfci3auw"), s("user|s:4:\"mara\";"));
    const QString sent = sentText({session});
    EXPECT_FALSE(sent.contains(s("ebkqlrmvjtgahdusonpfci3auw"))) << sent.toStdString();
    EXPECT_TRUE(sent.contains(s("--- var/lib/php/sessions/sess_") + secretPlaceholder + u'\n')) << sent.toStdString();
}

// A value is replaced, not the file withheld: the rest of the file keeps its context.
TEST(SecretValuesInContext, OnlyTheValueIsReplaced) {
    const auto prompt = buildCommitPrompt(
        {newFile(s("deploy/run.sh"), s("set -e\nmysqldump -u root -pKiesel88Stein shop > dump.sql\necho done"))},
        s("Deutsch"));
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->notSent.isEmpty());
    EXPECT_TRUE(prompt->text.contains(s("+mysqldump -u root -p") + secretPlaceholder + s(" shop > dump.sql\n")))
        << prompt->text.toStdString();
    EXPECT_TRUE(prompt->text.contains(s("+set -e\n")));
    EXPECT_TRUE(prompt->text.contains(s("+echo done\n")));
}

// A value written with JSON escapes is replaced where it stands, escapes kept around it.
TEST(SecretValuesInContext, EscapedTextKeepsItsEscapes) {
    SecretRedactor redactor;
    EXPECT_EQ(redactor.redact(s(R"(  "cmd": "sshpass -p \"Fluss_Ufer_31\" ssh host\n",)")),
              s(R"(  "cmd": "sshpass -p \")") + secretPlaceholder + s(R"(\" ssh host\n",)"));
    EXPECT_EQ(redactor.replaced(), 1);
}

// Items of a list stand for themselves right under a secret's name only: a list that
// a nested key holds is that key's.
TEST(SecretValuesInContext, ListsUnderOtherKeysAreKept) {
    SecretRedactor redactor;
    for (const char* line : {"cache:", "  key:", "    files:", "      - ci/install-dependencies.ps1", "      - Gemfile.lock"}) {
        EXPECT_EQ(redactor.redact(s(line)), s(line));
    }
}

class ReadableLines : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadableLines, AreSentAsTheyAre) {
    const QString line = s(GetParam());
    SecretRedactor redactor;
    EXPECT_EQ(redactor.redact(line), line);
    const auto prompt = buildCommitPrompt({newFile(s("src/code.c"), line)}, s("Deutsch"));
    ASSERT_TRUE(prompt) << GetParam();
    EXPECT_TRUE(prompt->notSent.isEmpty()) << GetParam();
    EXPECT_TRUE(prompt->text.contains(u'+' + line + u'\n')) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Code, ReadableLines, ::testing::ValuesIn(test::readableLines), caseName);
INSTANTIATE_TEST_SUITE_P(ShapedLookAlikes, ReadableLines, ::testing::ValuesIn(test::shapedLookAlikes), caseName);
INSTANTIATE_TEST_SUITE_P(SentencesAboutSecrets, ReadableLines, ::testing::ValuesIn(test::proseLines), caseName);

class ReadableTables : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadableTables, AreSentAsTheyAre) {
    SecretRedactor redactor;
    for (const QString& line : s(GetParam()).split(u'\n')) EXPECT_EQ(redactor.redact(line), line) << GetParam();
    EXPECT_EQ(redactor.replaced(), 0);
}

INSTANTIATE_TEST_SUITE_P(TablesAboutSecrets, ReadableTables, ::testing::ValuesIn(test::harmlessTables), caseName);
INSTANTIATE_TEST_SUITE_P(LikeToolPlaces, ReadableLines, ::testing::ValuesIn(test::toolReadableLines), caseName);

}  // namespace
}  // namespace zorvik
