#include "features/ai/secret_scan.h"

namespace zorvik::secret_scan {

NameKind otherLanguageName(const QString& compact, const QStringList& parts) {
    (void)compact;
    (void)parts;
    return NameKind::none;
}

void proseValues(QStringView line, std::vector<Span>& spans) {
    (void)line;
    (void)spans;
}

// Names written as several words in the languages the filter knows.
const QRegularExpression& phraseNames() {
    static const QRegularExpression re(QStringLiteral(
        R"((?i)\b(mot\s+de\s+passe|parola\s+d['’ ]\s*ordine|chiave\s+segreta|cl[ée]\s+secr[èe]te|palavra[\s-]+passe|)"
        R"(clave\s+secreta|chave\s+secreta|secret\s+key|api\s+key|access\s+key|private\s+key|pass\s+phrase|)"
        R"(seed\s+phrase|recovery\s+phrase|gossip\s+key|encrypt\s+key)\b)"));
    return re;
}

}  // namespace zorvik::secret_scan
