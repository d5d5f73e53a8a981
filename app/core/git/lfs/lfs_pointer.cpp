/*
 * Parses and writes large-file pointer texts. tryParse accepts only valid UTF-8 of at most maxSize
 * bytes that starts with versionLine and holds a well-formed oid line and a non-negative size
 * line; toText writes the canonical three-line form.
 */
#include "core/git/lfs/lfs_pointer.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace zorvik {

QByteArray LfsPointer::versionLine() {
    return QByteArrayLiteral("version https://git-lfs.github.com/spec/v1");
}

std::optional<LfsPointer> LfsPointer::tryParse(const QByteArray& bytes) {
    if (bytes.size() > maxSize) return std::nullopt;
    // Keep a leading byte-order mark: it makes the first line differ from the version
    // line, as it does for git-lfs.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;

    // Only "\n" separates lines, so a first line ending in "\r" differs from the version line and
    // the bytes are rejected.
    const QStringList lines = text.split(u'\n');
    if (lines.first() != QString::fromLatin1(versionLine())) return std::nullopt;

    static const QString oidPrefix = QStringLiteral("oid sha256:");
    static const QString sizePrefix = QStringLiteral("size ");
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression oidPattern(QStringLiteral("^[0-9a-f]{64}$"));

    std::optional<QString> oid;
    std::optional<qint64> size;
    // Unknown lines are ignored and a later oid or size line overrides an earlier one. "size 12"
    // followed by "size x" leaves no size, so the result is none.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(oidPrefix)) {
            oid = line.mid(oidPrefix.size());
        } else if (line.startsWith(sizePrefix)) {
            const QString rest = line.mid(sizePrefix.size());
            bool ok = false;
            const qint64 value = rest.toLongLong(&ok);
            // toLongLong catches values outside the qint64 range, and the pattern allows only an
            // optional sign and digits. "+5" becomes 5, and "-3" is parsed here but rejected
            // below.
            if (ok && digits.match(rest).hasMatch()) {
                size = value;
            } else {
                size.reset();
            }
        }
    }
    if (!oid || !size || *size < 0 || !oidPattern.match(*oid).hasMatch()) return std::nullopt;
    return LfsPointer{*oid, *size};
}

QByteArray LfsPointer::toText() const {
    return versionLine() + "\noid sha256:" + oid.toLatin1() + "\nsize " + QByteArray::number(size) +
           "\n";
}

}  // namespace zorvik
