/*
 * Runs exploratory checks of the commit prompt builder and the secret redactor on inputs read from
 * files under /tmp or from the LINE environment variable, and prints what each check finds instead
 * of asserting. Planted counts the listed values that still appear in a built prompt. Harmless and
 * Paths count the lines the redactor changes. Shape prints the spans that shapedValues reports,
 * and Redact prints the redaction of each piece of LINE. A test whose input file cannot be opened
 * is skipped, so these tests pass wherever those files are absent.
 */
#include "features/ai/commit_prompt.h"
#include "features/ai/secret_redaction.h"

#include <QFile>
#include <gtest/gtest.h>

namespace zorvik {
namespace {
// Wraps text as a newly added file: one hunk whose header claims N new lines and whose lines are
// all additions numbered from 1. Splitting on '\n' keeps a trailing empty piece, so "a\nb\n"
// yields three lines and the header "@@ -0,0 +1,3 @@".
StagedFileDiff scratchFile(const QString& path, const QString& text) {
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
TEST(Scratch, Planted) {
    QFile f(QStringLiteral("/tmp/shape_cases.tsv"));
    if (!f.open(QIODevice::ReadOnly)) GTEST_SKIP();
    int total = 0, leaked = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        // Each row is tab-separated: the value that must not leak, the text holding it and an
        // optional path. Blank rows, rows starting with '#' and rows with fewer than two fields
        // are skipped.
        if (raw.trimmed().isEmpty() || raw.startsWith('#')) continue;
        const QList<QByteArray> parts = raw.split('\t');
        if (parts.size() < 2) continue;
        const QString value = QString::fromUtf8(parts[0]);
        QString text = QString::fromUtf8(parts[1]);
        // A literal backslash-n in the file becomes a real line break, so multi-line text fits on
        // one row.
        text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        const QString path = parts.size() > 2 ? QString::fromUtf8(parts[2]) : QStringLiteral("notes/a.txt");
        ++total;
        // The planted file is sent next to a one-line README, so the prompt always has a second,
        // harmless file.
        const auto prompt = buildCommitPrompt({scratchFile(path, text), scratchFile(QStringLiteral("README.md"), QStringLiteral("x"))},
                                              QStringLiteral("Deutsch"));
        // A missing prompt counts as no leak. Only a prompt whose text contains the exact value is
        // reported.
        if (prompt && prompt->text.contains(value)) {
            ++leaked;
            std::printf("LEAK\t%s\t%s\n", qPrintable(value), qPrintable(text));
        }
    }
    std::printf("leaked %d of %d\n", leaked, total);
}
TEST(Scratch, Harmless) {
    QFile f(QStringLiteral("/tmp/shape_harmless.txt"));
    if (!f.open(QIODevice::ReadOnly)) GTEST_SKIP();
    int total = 0, changed = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty()) continue;
        const QString line = QString::fromUtf8(raw);
        ++total;
        // A new redactor for each line, so every line is redacted on its own.
        SecretRedactor r;
        const QString out = r.redact(line);
        if (out != line) {
            ++changed;
            std::printf("CHANGED\t%s\n", qPrintable(out));
        }
    }
    std::printf("changed %d of %d\n", changed, total);
}
}  // namespace
}  // namespace zorvik
#include "features/ai/secret_scan.h"
namespace zorvik {
TEST(Scratch, Shape) {
    // LINE is empty when unset, which gives one empty line to scan.
    const QString line = qEnvironmentVariable("LINE");
    std::vector<secret_scan::Span> spans;
    secret_scan::shapedValues(line, spans);
    // The spans are half-open: the length passed to mid is end minus start.
    for (auto sp : spans) std::printf("shape: [%s]\n", qPrintable(line.mid(sp.start, sp.end - sp.start)));
}
}
namespace zorvik {
TEST(Scratch, Redact) {
    // One process can redact several inputs when they are joined with "||".
    for (const QString& line : qEnvironmentVariable("LINE").split(QStringLiteral("||"))) {
        SecretRedactor r;
        std::printf("redact: %s\n", qPrintable(r.redact(line)));
    }
}
}
namespace zorvik {
TEST(Scratch, Paths) {
    QFile f(QStringLiteral("/tmp/allpaths.txt"));
    if (!f.open(QIODevice::ReadOnly)) GTEST_SKIP();
    int total = 0, changed = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty()) continue;
        const QString line = QString::fromUtf8(raw);
        ++total;
        SecretRedactor r;
        const QString out = r.redact(line);
        if (out != line) { ++changed; std::printf("PATH\t%s\t%s\n", qPrintable(out), qPrintable(line)); }
    }
    std::printf("paths changed %d of %d\n", changed, total);
}
}
