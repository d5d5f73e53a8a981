/*
 * Tests reading and writing LFS pointer text. A table of raw texts runs through
 * `LfsPointer::tryParse`, and each row expects either one pointer or a rejection. The rows cover
 * key order, a missing final line end, extension keys, a repeated size key, the 1024-byte limit
 * and several malformed inputs. Two more tests check that `toText` gives three lines that parse
 * back to the same pointer, and that it matches byte for byte what `git lfs pointer` prints for
 * the same content.
 */
#include "core/git/lfs/lfs_pointer.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

using namespace zorvik;

namespace {

const QByteArray kVersion = "version https://git-lfs.github.com/spec/v1";
// 64 lower-case hex digits, a valid sha256 oid; its upper-case form and its 63-character prefix
// give the rejected variants.
const QByteArray kOid(64, 'a');

// An empty `expected` means `tryParse` must reject the text; `name` is streamed into each failure
// so the failing row can be told apart.
struct ParseCase {
    const char* name;
    QByteArray text;
    std::optional<LfsPointer> expected;
};

// Builds a valid pointer of exactly `total` bytes by adding one filler line. The base text is 42 +
// 12 + 64 + 9 = 127 bytes and the prefix is 12, so for 1024 the filler is 1024 − 127 − 12 − 1 =
// 884 'p's. `total` must be at least 140 for the filler count to stay non-negative.
QByteArray paddedTo(qsizetype total) {
    QByteArray text = kVersion + "\noid sha256:" + kOid + "\nsize 12\n";
    const QByteArray prefix = "x-extension ";
    // The trailing minus one leaves room for the closing '\n'.
    text += prefix + QByteArray(total - text.size() - prefix.size() - 1, 'p') + "\n";
    return text;
}

}  // namespace

TEST(LfsPointerParse, Table) {
    // The result most accepted rows expect; "later size wins" only matches it if the second size
    // line overrides the first.
    const LfsPointer twelve{QString::fromLatin1(kOid), 12};
    const std::vector<ParseCase> cases = {
        {"canonical", kVersion + "\noid sha256:" + kOid + "\nsize 12\n", twelve},
        {"size before oid", kVersion + "\nsize 12\noid sha256:" + kOid + "\n", twelve},
        {"no final line end", kVersion + "\noid sha256:" + kOid + "\nsize 12", twelve},
        {"extension lines ignored", kVersion + "\next-0-foo sha256:" + kOid + "\noid sha256:" + kOid + "\nsize 12\n", twelve},
        {"later size wins", kVersion + "\noid sha256:" + kOid + "\nsize 3\nsize 12\n", twelve},
        {"size zero", kVersion + "\noid sha256:" + kOid + "\nsize 0\n", LfsPointer{QString::fromLatin1(kOid), 0}},
        {"exactly 1024 bytes", paddedTo(1024), twelve},
        {"1025 bytes", paddedTo(1025), std::nullopt},
        {"crlf line ends", kVersion + "\r\noid sha256:" + kOid + "\r\nsize 12\r\n", std::nullopt},
        {"upper-case oid", kVersion + "\noid sha256:" + kOid.toUpper() + "\nsize 12\n", std::nullopt},
        {"63-digit oid", kVersion + "\noid sha256:" + kOid.left(63) + "\nsize 12\n", std::nullopt},
        {"negative size", kVersion + "\noid sha256:" + kOid + "\nsize -1\n", std::nullopt},
        {"second size not a number", kVersion + "\noid sha256:" + kOid + "\nsize 12\nsize twelve\n", std::nullopt},
        {"missing size", kVersion + "\noid sha256:" + kOid + "\n", std::nullopt},
        {"missing oid", kVersion + "\nsize 12\n", std::nullopt},
        {"other version", "version https://git-lfs.github.com/spec/v2\noid sha256:" + kOid + "\nsize 12\n", std::nullopt},
        {"version not first", "oid sha256:" + kOid + "\n" + kVersion + "\nsize 12\n", std::nullopt},
        {"malformed utf-8", kVersion + "\noid sha256:" + kOid + "\nsize 12\n\xff\xfe\n", std::nullopt},
        {"byte-order mark", "\xef\xbb\xbf" + kVersion + "\noid sha256:" + kOid + "\nsize 12\n", std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    // Presence is compared first and the values only when both exist, so a wrong accept or reject
    // is reported without dereferencing an empty optional.
    for (const auto& c : cases) {
        const auto parsed = LfsPointer::tryParse(c.text);
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
        if (parsed && c.expected) EXPECT_EQ(*parsed, *c.expected) << c.name;
    }
}

TEST(LfsPointerText, ThreeLinesEachEnded) {
    const LfsPointer pointer{QString::fromLatin1(kOid), 12};
    const QByteArray text = pointer.toText();
    EXPECT_EQ(text, kVersion + "\noid sha256:" + kOid + "\nsize 12\n");
    EXPECT_EQ(LfsPointer::tryParse(text), pointer);
}

// The oid is the hex SHA-256 of the content and the size its byte count, the same inputs `git lfs
// pointer` uses.
TEST(LfsPointerText, EqualsGitLfsPointerOutput) {
    test::TempDir dir;
    const QByteArray content = "large content\n";
    QFile file(dir.file(QStringLiteral("big.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const auto oracle = test::runGit(dir.path(), {QStringLiteral("lfs"), QStringLiteral("pointer"),
                                                  QStringLiteral("--file=big.bin")});
    // A nonzero exit, for example when git-lfs is not installed, stops the test and prints git's
    // error output.
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err.toStdString();
    const LfsPointer pointer{
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
        content.size()};
    // runGit drops the final line end of the output.
    EXPECT_EQ(pointer.toText(), oracle.out.toUtf8() + "\n");
}
