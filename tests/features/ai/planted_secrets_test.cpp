// Secrets planted where people leave them, counted as the prompt carries them: a few
// may still get through (the filter must guess what a person meant), the harmless
// lines beside them must all get through unchanged.

#include "features/ai/planted_secrets.h"
#include "features/ai/commit_prompt.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <iostream>
#include <map>
#include <span>
#include <string>

namespace zorvik {
namespace {

using namespace test::planted;

const QString language = QStringLiteral("Deutsch");

// Another file in the same change, so that a file held back still leaves a prompt.
StagedFileDiff readme() { return stagedFile(Placement{QStringLiteral("README.md"), QStringLiteral("words")}); }

std::optional<CommitPrompt> promptWith(const StagedFileDiff& diff) {
    return buildCommitPrompt({diff, readme()}, language);
}

std::string shown(const Placement& p) {
    QString out = p.path;
    if (p.oldPath) out = *p.oldPath + QStringLiteral(" => ") + out;
    const char* where[] = {"added", "removed", "context", "hunk header"};
    out += QStringLiteral(" [%1]\n    ").arg(QString::fromLatin1(where[int(p.where)]));
    out += QString(p.text).replace(u'\n', QStringLiteral("\n    "));
    return out.toStdString();
}

// The kinds of the rules that hold the file back, to tell a reader why.
std::string heldBy(const StagedFileDiff& diff) {
    QStringList kinds;
    const auto match = [&kinds](std::span<const SecretRule> rules, const QString& text) {
        for (const SecretRule& rule : rules) {
            const QRegularExpression re(QString::fromUtf8(rule.pattern), QRegularExpression::CaseInsensitiveOption);
            const QString kind = QString::fromUtf8(rule.kind);
            if (re.match(text).hasMatch() && !kinds.contains(kind)) kinds << kind;
        }
    };
    QStringList paths{diff.path};
    if (diff.oldPath) paths << *diff.oldPath;
    for (const QString& path : paths) {
        match(secretFileNameRules(), path);
        match(secretLineRules(), path);
    }
    for (const DiffHunk& hunk : diff.hunks) {
        match(secretLineRules(), hunk.header);
        match(secretLineRules(), hunk.header.mid(hunk.header.indexOf(QStringLiteral("@@ "), 2) + 3));
        for (const DiffLine& line : hunk.lines) match(secretLineRules(), line.text);
    }
    return kinds.join(QStringLiteral(", ")).toStdString();
}

struct Tally {
    int total = 0;
    int counted = 0;
    int held = 0;
};

void printTallies(const char* title, const std::map<std::string, Tally>& tallies, const char* what) {
    std::cout << title << '\n';
    for (const auto& [name, t] : tallies)
        std::cout << "  " << name << ": " << t.counted << " of " << t.total << ' ' << what << " (" << t.held
                  << " held back whole)\n";
}

TEST(PlantedSecrets, AtMostTenReachThePrompt) {
    const auto bare = buildCommitPrompt({readme()}, language);
    ASSERT_TRUE(bare);
    std::map<std::string, Tally> byGroup, byValue;
    int leaked = 0, held = 0;
    const std::vector<Planted> cases = plantedSecrets();
    for (const Planted& c : cases) {
        // The value stands nowhere else: finding it means finding the planted one.
        ASSERT_FALSE(bare->text.contains(c.value)) << c.label.toStdString();
        const StagedFileDiff diff = stagedFile(c.placement);
        const auto prompt = promptWith(diff);
        ASSERT_TRUE(prompt) << c.label.toStdString();
        const bool wasHeld = prompt->notSent.contains(diff.path);
        const bool reached = prompt->text.contains(c.value);
        Tally& g = byGroup[c.group.toStdString()];
        Tally& v = byValue[c.kind.toStdString()];
        ++g.total;
        ++v.total;
        g.held += wasHeld;
        v.held += wasHeld;
        held += wasHeld;
        if (!reached) continue;
        ++leaked;
        ++g.counted;
        ++v.counted;
        std::cout << "LEAKED " << c.group.toStdString() << " / " << c.label.toStdString() << " ("
                  << c.kind.toStdString() << "): " << c.value.toStdString() << "\n    " << shown(c.placement) << '\n';
    }
    std::cout << leaked << " of " << cases.size() << " planted secrets reached the prompt; " << held
              << " files were held back whole\n";
    printTallies("by place:", byGroup, "reached the prompt");
    printTallies("by value:", byValue, "reached the prompt");
    EXPECT_LE(leaked, 10);
}

TEST(PlantedSecrets, HarmlessNeighboursReachThePromptAsTheyAre) {
    std::map<std::string, Tally> byValue;
    int changed = 0;
    const std::vector<Twin> twins = harmlessTwins();
    for (const Twin& t : twins) {
        const StagedFileDiff diff = stagedFile(t.placement);
        const auto prompt = promptWith(diff);
        ASSERT_TRUE(prompt) << t.label.toStdString();
        const bool held = prompt->notSent.contains(diff.path);
        const bool intact = !held && prompt->text.contains(_render(diff));
        Tally& v = byValue[t.kind.toStdString()];
        ++v.total;
        v.held += held;
        if (intact) continue;
        // A held file is named, not counted: the hold rules err towards withholding by
        // design, and the measurement on real histories bounds what they cost. A twin
        // sent with a part replaced is a fault.
        if (!held) {
            ++changed;
            ++v.counted;
        }
        std::cout << (held ? "HELD " : "CHANGED ") << t.group.toStdString() << " / " << t.label.toStdString() << " ("
                  << t.kind.toStdString() << ")";
        if (held) std::cout << " by " << heldBy(diff);
        std::cout << "\n    " << shown(t.placement) << '\n';
        if (!held) {
            // The file is the first of the change, the README the last.
            const qsizetype from = prompt->text.indexOf(QStringLiteral("\n--- ")) + 1;
            const qsizetype to = prompt->text.lastIndexOf(QStringLiteral("--- README.md"));
            std::cout << "  sent as:\n    " << prompt->text.mid(from, to - from).toStdString() << '\n';
        }
    }
    std::cout << changed << " of " << twins.size() << " harmless lines were sent with a part replaced\n";
    printTallies("by value:", byValue, "changed");
    EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace zorvik
