// Secrets planted as people and tools really leave them, each in a diff of its own
// (added, removed or unchanged lines, the line a hunk header quotes, a file's name):
// the share that reaches the prompt stays small, and every case that gets through is
// printed with its group so that a change to the filter shows what it won and lost.
// Lines that only talk about secrets reach the prompt unchanged.

#include "features/ai/commit_prompt.h"
#include "features/ai/other_secrets.h"
#include "features/ai/secret_redaction.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::OtherPlace;

QString s(const char* text) { return QString::fromUtf8(text); }

DiffHunk hunkOf(const QString& header) {
    DiffHunk hunk;
    hunk.header = header;
    return hunk;
}

// The planted text in the diff of one file, at the place the case names.
StagedFileDiff otherDiff(const test::OtherSecret& c) {
    const QStringList lines = s(c.text).split(u'\n');
    const auto n = int(lines.size());
    StagedFileDiff diff;
    diff.path = s(c.path);
    DiffHunk hunk;
    switch (c.place) {
    case OtherPlace::added:
    case OtherPlace::path:
        hunk = hunkOf(QStringLiteral("@@ -0,0 +1,%1 @@").arg(n));
        for (int i = 0; i < n; ++i) hunk.lines.append(DiffLine{DiffLineKind::added, lines[i], std::nullopt, i + 1});
        break;
    case OtherPlace::oldPath:
        diff.oldPath = diff.path;
        diff.path = QStringLiteral("notes/renamed.txt");
        hunk = hunkOf(QStringLiteral("@@ -1,%1 +1,%1 @@").arg(n));
        for (int i = 0; i < n; ++i) hunk.lines.append(DiffLine{DiffLineKind::context, lines[i], i + 1, i + 1});
        break;
    case OtherPlace::removed:
        hunk = hunkOf(QStringLiteral("@@ -1,%1 +0,0 @@").arg(n));
        for (int i = 0; i < n; ++i) hunk.lines.append(DiffLine{DiffLineKind::removed, lines[i], i + 1, std::nullopt});
        break;
    case OtherPlace::context:
        hunk = hunkOf(QStringLiteral("@@ -10,%1 +10,%2 @@").arg(n).arg(n + 1));
        for (int i = 0; i < n; ++i) hunk.lines.append(DiffLine{DiffLineKind::context, lines[i], 10 + i, 10 + i});
        hunk.lines.append(DiffLine{DiffLineKind::added, QString(), std::nullopt, 10 + n});
        break;
    case OtherPlace::header:
        hunk = hunkOf(QStringLiteral("@@ -20,2 +20,3 @@ ") + lines.join(u' '));
        hunk.lines.append(DiffLine{DiffLineKind::context, QString(), 20, 20});
        hunk.lines.append(DiffLine{DiffLineKind::added, QString(), std::nullopt, 21});
        hunk.lines.append(DiffLine{DiffLineKind::context, QString(), 21, 22});
        break;
    }
    diff.hunks.append(hunk);
    return diff;
}

StagedFileDiff newFile(const QString& path, const QString& line) {
    StagedFileDiff diff;
    diff.path = path;
    DiffHunk hunk = hunkOf(QStringLiteral("@@ -0,0 +1 @@"));
    hunk.lines.append(DiffLine{DiffLineKind::added, line, std::nullopt, 1});
    diff.hunks.append(hunk);
    return diff;
}

// The prompt's text, beside a file that is always sent (so that a prompt exists
// even when the planted file is held back); nothing of a held file is in it.
QString sentWith(const StagedFileDiff& diff) {
    const auto prompt = buildCommitPrompt({diff, newFile(s("README.md"), s("words"))}, s("Deutsch"));
    return prompt ? prompt->text : QString();
}

// The kinds of the hold rules that a held line or its path matches.
std::string holdingRules(const QString& path, const QString& line) {
    std::string kinds;
    const auto collect = [&](std::span<const SecretRule> rules, const QString& text) {
        for (const SecretRule& rule : rules) {
            const QRegularExpression re(s(rule.pattern), QRegularExpression::CaseInsensitiveOption |
                                                              QRegularExpression::MultilineOption);
            if (re.match(text).hasMatch()) kinds += std::string(kinds.empty() ? "" : ", ") + rule.kind;
        }
    };
    collect(secretFileNameRules(), path);
    collect(secretLineRules(), path + u'\n' + line);
    return kinds.empty() ? "no rule of the tables" : kinds;
}

const char* placeName(OtherPlace place) {
    switch (place) {
    case OtherPlace::added: return "added line";
    case OtherPlace::removed: return "removed line";
    case OtherPlace::context: return "unchanged line";
    case OtherPlace::header: return "hunk header";
    case OtherPlace::path: return "file name";
    case OtherPlace::oldPath: return "old file name";
    }
    return "";
}

struct GroupCount {
    std::string group;
    int leaked = 0;
    int total = 0;
};

// The tally of `name` in `counts`, added at the end when it is new.
GroupCount& tally(std::vector<GroupCount>& counts, const std::string& name) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const GroupCount& g) { return g.group == name; });
    return it != counts.end() ? *it : counts.emplace_back(GroupCount{name});
}

TEST(OtherSecrets, AtMostSixPercentReachThePrompt) {
    // The prompt around a file without a secret: a value already in it would say
    // nothing about the filter.
    const QString frame = sentWith(newFile(s("src/empty.txt"), QString()));
    ASSERT_FALSE(frame.isEmpty());

    std::vector<GroupCount> groups;
    std::vector<GroupCount> places;
    int leaked = 0;
    for (const test::OtherSecret& c : test::otherSecrets) {
        const QString value = s(c.value);
        const bool inPath = c.place == OtherPlace::path || c.place == OtherPlace::oldPath;
        ASSERT_TRUE(!value.isEmpty() && (inPath ? s(c.path) : s(c.text)).contains(value)) << c.path;
        ASSERT_FALSE(frame.contains(value)) << c.value;

        GroupCount& group = tally(groups, c.group);
        GroupCount& place = tally(places, placeName(c.place));
        ++group.total;
        ++place.total;
        if (!sentWith(otherDiff(c)).contains(value)) continue;
        ++group.leaked;
        ++place.leaked;
        ++leaked;
        std::cout << "leaked [" << c.group << "] " << c.path << ": " << c.text << "\n";
    }
    for (const GroupCount& g : groups)
        std::cout << "group " << g.group << ": " << g.leaked << " of " << g.total << " leaked\n";
    for (const GroupCount& p : places)
        std::cout << "place " << p.group << ": " << p.leaked << " of " << p.total << " leaked\n";
    const auto total = int(test::otherSecrets.size());
    std::cout << "all: " << leaked << " of " << total << " leaked\n";
    EXPECT_LE(leaked * 100, total * 6);
}

TEST(OtherSecrets, HarmlessLinesReachThePromptAsTheyAre) {
    int changed = 0;
    for (const test::OtherHarmlessLine& h : test::otherHarmlessLines) {
        const QString line = s(h.line);
        SecretRedactor redactor;
        const QString redacted = redactor.redact(line);
        const auto prompt = buildCommitPrompt({newFile(s(h.path), line)}, s("Deutsch"));
        const bool held = !prompt || !prompt->notSent.isEmpty();
        const bool whole = prompt && prompt->text.contains(u'+' + line + u'\n');
        if (redacted == line && !held && whole) continue;
        // A file the hold rules keep back whole is named, not counted: those rules err
        // towards withholding by design, and the measurement on real histories bounds
        // what they cost. A harmless line sent with a part replaced is a fault.
        if (held) {
            std::cout << "held " << h.path << ": " << h.line << "\n    by " << holdingRules(s(h.path), line) << "\n";
            continue;
        }
        ++changed;
        std::cout << "changed " << h.path << ": " << h.line << "\n    -> " << redacted.toStdString() << "\n";
    }
    EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace zorvik
