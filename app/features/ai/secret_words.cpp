#include "features/ai/secret_redaction.h"
#include "features/ai/secret_scan.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace zorvik::secret_scan {

namespace {

// A word as partsOf leaves it: lower case, without what is no letter or digit (the
// vowel signs of Devanagari and Thai are marks, and partsOf drops them).
QString compacted(const char* word) {
    QString out;
    for (QChar c : QString::fromUtf8(word).toLower()) {
        if (c.isLetterOrNumber()) out += c;
    }
    return out;
}

QStringList compactedAll(std::initializer_list<const char*> words) {
    QStringList out;
    for (const char* w : words) out.append(compacted(w));
    return out;
}

// Characters of scripts written without blanks between words: a value among them
// ends at the first.
bool unspacedScript(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0E00 && u <= 0x0E7F) || u >= 0x2E80;
}

bool isAscii(QStringView s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

// Names of secrets in languages beyond the six of classifyName's own tables. Words of
// scripts without word breaks (Chinese, Japanese, Thai) and long words no English
// identifier holds count wherever they stand in a name; short transliterations only
// as whole parts, so that English identifiers keep their meaning.
NameKind otherLanguageName(const QString& compact, const QStringList& parts) {
    static const QStringList contained = compactedAll({
        // Polish and Russian (the Cyrillic words alone are whole parts below)
        "hasło", "hasła", "hasłem", "кододоступа",
        // Chinese, Japanese, Korean
        "密码", "密碼", "口令", "密钥", "密鑰", "秘钥", "秘鑰", "令牌", "私钥", "私鑰", "凭据", "憑據", "パスワード",
        "暗証番号", "合言葉", "秘密鍵", "パスフレーズ", "認証情報", "トークン", "비밀번호", "패스워드", "비밀키", "토큰",
        // Dutch, Turkish, Nordic, Finnish, Hungarian, Greek, Vietnamese, Indonesian and Malay
        "wachtwoord", "toegangscode", "şifre", "lösenord", "losenord", "passord", "adgangskode", "kodeord",
        "tilgangskode", "lykilorð", "salasana", "jelszó", "jelszo", "jelszav", "κωδικός", "κωδικος", "κωδικού",
        "κωδικοσ", "συνθηματικ", "mậtkhẩu", "matkhau", "katasandi", "katalaluan",
        // Romanian, Catalan, Galician, Basque, Baltic, Slovenian, Croatian, Albanian,
        // Welsh, Afrikaans, Swahili, Esperanto
        "parolă", "contrasenya", "contrasinal", "pasahitz", "slaptažod", "lozinka", "fjalëkalim", "cyfrinair",
        "wagwoord", "nenosiri", "pasvort",
        // Arabic, Persian, Hebrew, Hindi, Bengali, Thai
        "كلمةالمرور", "كلمةالسر", "كلمةمرور", "رمزعبور", "סיסמה", "סיסמא", "पासवर्ड", "পাসওয়ার্ড", "รหัสผ่าน",
        // English, German, Italian, Spanish and Portuguese words the main tables lack
        "accesscode", "zugangscode", "geheimzahl", "codicediaccesso", "codiceaccesso", "codigodeacceso",
        "códigodeacceso", "codigodeacesso", "códigodeacesso", "personalidentificationnumber",
    });
    // Whole parts: short words that English identifiers may hold.
    static const QSet<QString> strongParts{
        QStringLiteral("haslo"), QStringLiteral("hasla"),   QStringLiteral("heslo"),   QStringLiteral("hesla"),
        QStringLiteral("heslem"), QStringLiteral("sandi"),  QStringLiteral("parola"),  QStringLiteral("parolası"),
        QStringLiteral("parolanız"), QStringLiteral("sifre"), QStringLiteral("sifreniz"), QStringLiteral("sifresi"),
        QStringLiteral("parool"), QStringLiteral("geslo"),  QStringLiteral("puk"),
        // Cyrillic: the forms a label takes, not the cases a sentence puts them in
        QStringLiteral("пароль"), QStringLiteral("пароля"), QStringLiteral("пароли"), QStringLiteral("паролі"),
        QStringLiteral("парола"), QStringLiteral("лозинка"), QStringLiteral("пинкод"), QStringLiteral("токен"),
        QStringLiteral("секрет"), QStringLiteral("секретный"), QStringLiteral("секретное"),
        QStringLiteral("암호"),   QStringLiteral("비번"),    QStringLiteral("pinkod"),
        QStringLiteral("pinkode"), QStringLiteral("pinkoodi"), QStringLiteral("tunnusluku"),
    };
    static const QSet<QString> weakParts{
        QStringLiteral("ключ"),  QStringLiteral("klucz"),  QStringLiteral("sleutel"), QStringLiteral("anahtar"),
        QStringLiteral("nyckel"), QStringLiteral("nøgle"),  QStringLiteral("nøkkel"),  QStringLiteral("avain"),
        QStringLiteral("klíč"),  QStringLiteral("kulcs"),  QStringLiteral("κλειδί"),  QStringLiteral("khóa"),
        QStringLiteral("kunci"), QStringLiteral("cheie"),  QStringLiteral("키"),
    };
    // Most names are plain ASCII: only the ASCII words can be in them.
    static const QStringList asciiContained = [] {
        QStringList out;
        for (const QString& w : contained) {
            if (isAscii(w)) out.append(w);
        }
        return out;
    }();
    static const qsizetype shortestAscii =
        std::min_element(asciiContained.begin(), asciiContained.end(), [](const QString& a, const QString& b) {
            return a.size() < b.size();
        })->size();
    const bool ascii = isAscii(compact);
    // Longer words that hold one of them and mean something else: a secretary,
    // cryptography, encryption.
    static const QStringList unlike = compactedAll({"секретар", "密码学", "密碼學"});
    if (!ascii || compact.size() >= shortestAscii) {
        for (const QString& word : ascii ? asciiContained : contained) {
            const qsizetype at = compact.lastIndexOf(word);
            if (at < 0) continue;
            // Without blanks a sentence is one name: the word must end it, a particle
            // at most after it (비밀번호는, not 制限付きトークンを作成できませんでした).
            const qsizetype after = compact.size() - at - word.size();
            if (unspacedScript(word.front()) &&
                (after > 1 || (after == 1 && !QStringView(u"는은이가을를はがを").contains(compact.back())))) {
                continue;
            }
            if (std::any_of(unlike.begin(), unlike.end(),
                            [&](const QString& u) { return u.contains(word) && compact.contains(u); })) {
                continue;
            }
            return NameKind::strong;
        }
    }
    bool weak = false;
    for (const QString& part : parts) {
        if (strongParts.contains(part)) return NameKind::strong;
        if (weakParts.contains(part)) weak = true;
    }
    return weak ? NameKind::weak : NameKind::none;
}

// ---- values that sentences, logs and tables give to a secret's name -------------------

namespace {

// A line longer than any sentence or table row is data (minified code, an encoded
// blob): it has no prose to read, and reading it would cost more than all the rest.
constexpr qsizetype longestProse = 16384;

// The words of one language that name a secret, and the words that give it a value
// there ("is", "lautet", "est"). Scripts without blanks between words have their
// value right after the copula and end it at their first own character.
// When an ordinary word (no digit, symbol or mixed case) is taken as the value: never,
// at a sentence's end after a copula that leaves no doubt ("lautet", ":"), or at a
// sentence's end after any copula, where a list of the words that say a password's
// state keeps those ("the password is admin", not "the password is required").
enum class Words { never, afterStrongCopula, atSentenceEnd };

struct Language {
    const char* names;
    const char* copulas;
    Words words;
    bool unspaced;
};

constexpr std::array languages{
    Language{R"(pass(?:word|wd|phrase|code)s?|access\s+code)",
             R"(is\s+now|is\s+set\s+to|(?:was\s+)?(?:changed|set|reset)\s+to|is|was)", Words::atSentenceEnd, false},
    Language{R"(secret(?:\s+key)?|token|api[\s_-]?key|credentials?|PIN(?:[\s-]?(?:code|Code|Nummer|number|kod|kode|koodi|kód))?|)"
             R"(PUK(?:[\s-]?(?:code|Code|Nummer|number))?|(?:code|codice|c[óo]digo|num[ée]ro|kod)\s+(?:PIN|PUK)|пин-?код|)"
             R"(personal\s+identification\s+number)",
             R"(is\s+set\s+to|is|was|ist|lautet|war|è|est|é|es|és|jest|это|luidt|är|er|on|je|είναι|là|adalah|este|ir|yra)", Words::never, false},
    Language{R"(Passw(?:o|ö)rt(?:es)?|Kennwort(?:es)?|Zugangscode|Geheimzahl|Passphrase)", R"(lautet|lautete|ist|war|heißt)",
             Words::afterStrongCopula, false},
    Language{R"(password|parola\s+d['’]\s*ordine|codice\s+di\s+accesso)", R"(è|e'|era)", Words::afterStrongCopula, false},
    Language{R"(mot\s+de\s+passe|mdp|code\s+d['’]acc[èe]s|phrase\s+secr[èe]te)", R"(est|était|etait)", Words::afterStrongCopula, false},
    Language{R"(senha|palavra[\s-]passe|c[óo]digo\s+de\s+acesso)", R"(é|era)", Words::afterStrongCopula, false},
    Language{R"(contraseña|contrasena|contrasenya|clave\s+de\s+acceso|c[óo]digo\s+de\s+acceso)", R"(es|era|és)", Words::afterStrongCopula, false},
    Language{R"(hasło|haslo|hasła)", R"(to|jest|brzmi)", Words::afterStrongCopula, false},
    Language{R"(пароль|пароля|парола|лозинка|код\s+доступа|кодовое\s+слово)", R"(это|це|є|е|является|-)", Words::afterStrongCopula, false},
    Language{R"(wachtwoord|toegangscode)", R"(is|luidt|was)", Words::afterStrongCopula, false},
    Language{R"(l[öo]senord(?:et)?|passord(?:et)?|adgangskode(?:n)?|kodeord(?:et)?|lykilorð(?:ið)?)", R"(är|var|er)", Words::afterStrongCopula, false},
    Language{R"(salasana(?:si|nne)?|tunnusluku|parool)", R"(on|oli)", Words::afterStrongCopula, false},
    Language{R"(heslo|geslo|lozinka)", R"(je|zní|bylo)", Words::afterStrongCopula, false},
    Language{R"(jelsz[óo]|jelszava|jelszavad)", nullptr, Words::afterStrongCopula, false},
    Language{R"(κωδικός(?:\s+πρόσβασης)?|κωδικος|συνθηματικό|συνθηματικο)", R"(είναι|ειναι|ήταν)", Words::afterStrongCopula, false},
    Language{R"(mật\s+khẩu|mat\s+khau)", R"(là|la)", Words::afterStrongCopula, false},
    Language{R"(kata\s+sandi|sandi|kata\s+laluan)", R"(adalah|ialah|yaitu|yakni)", Words::afterStrongCopula, false},
    Language{R"(parolă|parola|parole|slaptažodis)", R"(este|era|ir|yra)", Words::afterStrongCopula, false},
    Language{R"(şifre(?:niz|si|m)?|sifre(?:niz|si)?|parola(?:nız|sı))", nullptr, Words::afterStrongCopula, false},
    Language{R"(كلمة\s+(?:المرور|السر)|رمز\s+عبور|ה?סיסמ[הא]|पासवर्ड|nenosiri|wagwoord|pasvorto)", R"(هي|هو|היא|הוא|ni|is|estas)",
             Words::afterStrongCopula, false},
    Language{R"(密码|密碼|口令|密钥|密鑰|秘钥|秘鑰|令牌|PIN码|PIN碼)", R"((?:都|也|还|仍)?是|为|為)", Words::afterStrongCopula, true},
    Language{R"(パスワード|暗証番号|合言葉|秘密鍵|パスフレーズ|PINコード)", R"(は)", Words::afterStrongCopula, true},
    Language{R"(비밀번호|패스워드|암호|비번|PIN\s*번호)", R"(는|은)", Words::afterStrongCopula, true},
    Language{R"(รหัสผ่าน)", R"(คือ)", Words::afterStrongCopula, true},
};

// Copulas after which even a plain word is plainly given as the value.
bool strongCopula(QStringView copula) {
    return copula.isEmpty() || equalsAny(copula, {"lautet", "lautete", "luidt", "brzmi"});
}

const std::vector<QRegularExpression>& languagePatterns() {
    static const std::vector<QRegularExpression> all = [] {
        std::vector<QRegularExpression> out;
        for (const Language& l : languages) {
            // Words of scripts without blanks stand right after the word before them.
            QString p = QStringLiteral("(?i)") + (l.unspaced ? QString() : QStringLiteral(R"((?<![\p{L}\p{N}_.$@-]))")) +
                        QStringLiteral("(?:") + QString::fromUtf8(l.names) + u')';
            const QString signs = QStringLiteral(R"(\s*(?<sign>[:：＝—–](?![=:])|=(?![=>~])))");
            if (l.unspaced) {
                p += QStringLiteral(R"(\s*(?:(?<cop>)") + QString::fromUtf8(l.copulas) + QStringLiteral(R"()\s*[:：]?|[:：=＝]))");
            } else {
                // "the password for bob is", "das Passwort von root lautet"
                p += QStringLiteral(R"((?![\p{L}\p{N}_])(?:\s+(?:for|of|to|für|von|vom|des|de|du|di|del|da|do|pour|para|per|voor|)"
                                    R"(van|dla|для|от|för|til)(?:\s+[^\s:=]{1,40}){1,3}?)?)");
                if (l.copulas) {
                    p += QStringLiteral(R"((?:\s+(?<cop>)") + QString::fromUtf8(l.copulas) +
                         QStringLiteral(R"()(?![\p{L}\p{N}_'’])\s*(?<colon>:)?|)") + signs + u')';
                } else {
                    p += signs;
                }
            }
            out.emplace_back(p, QRegularExpression::UseUnicodePropertiesOption);
        }
        return out;
    }();
    return all;
}

// Any name of any language, to pass by the lines that hold none at once.
const QRegularExpression& anyName() {
    static const QRegularExpression re = [] {
        QStringList names;
        for (const Language& l : languages) names.append(QString::fromUtf8(l.names));
        names.append(QStringLiteral("pass|pw|pwd|hasłem|haslem|heslem|salasanalla|jelszóval"));
        return QRegularExpression(QStringLiteral("(?i)(?:") + names.join(u'|') + u')',
                                  QRegularExpression::UseUnicodePropertiesOption);
    }();
    return re;
}

// Participles and adjectives ("encrypted", "logging", "readable", "gespeichert").
bool isParticiple(const QString& lower) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:\w+(?:ed|ing|able|ible|less|ful|ive|ous)|\w{0,5}ge\w+(?:t|en)|\w+(?:ment|tion|ness|ity))$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return form.match(lower).hasMatch();
}

// Words that follow "password is" as a state, not a value, in the languages above.
bool isStateWord(const QString& lower) {
    static const QSet<QString> words = [] {
        QSet<QString> all;
        for (const char* w :
             {// English
              "required", "incorrect", "correct", "invalid", "valid", "wrong", "right", "empty", "blank", "missing", "expired",
              "locked", "blocked", "set", "unset", "stored", "saved", "hashed", "encrypted", "optional", "mandatory",
              "needed", "necessary", "used", "unused", "changed", "reset", "random", "weak", "strong", "short", "long",
              "ok", "okay", "fine", "same", "different", "known", "unknown", "given", "provided", "hidden", "masked",
              "visible", "shown", "cleared", "removed", "sent", "accepted", "rejected", "disabled", "enabled", "active",
              "inactive", "present", "absent", "here", "there", "below", "above", "this", "that", "it", "mine", "yours",
              "ours", "theirs", "his", "hers", "also", "still", "now", "then", "not", "never", "always", "only", "just",
              "too", "very", "new", "old", "good", "bad", "secure", "insecure", "safe", "unsafe", "case", "plain",
              "plaintext", "cleartext", "unchanged", "available", "unavailable", "protected", "supported", "ignored",
              "needed", "null", "nil", "empty", "false", "true", "undefined", "unspecified", "generated", "what", "which",
              "where", "how", "why", "when", "who", "whatever", "something", "anything", "nothing", "everything",
              "none", "all", "any", "some", "one", "both", "either", "neither", "each", "an", "a", "the", "your", "my",
              "our", "their", "its", "in", "on", "at", "to", "of", "for", "by", "from", "with", "as", "and", "or", "but",
              "so", "if", "yes", "no", "sensitive", "insensitive", "unique", "private", "public", "personal",
              "confidential", "temporary", "permanent", "static", "dynamic", "optional", "default", "configurable",
              "found", "lost", "kept", "made", "done", "taken", "written", "broken", "stolen", "forgotten", "chosen",
              "read", "left", "built", "held", "sent", "got", "gotten", "seen", "told", "paid", "bound", "fixed",
              // German
              "falsch", "richtig", "korrekt", "ungültig", "gültig", "leer", "erforderlich", "notwendig", "nötig",
              "abgelaufen", "gesperrt", "gesetzt", "geändert", "gespeichert", "verschlüsselt", "optional", "zu",
              "kurz", "lang", "sicher", "unsicher", "bekannt", "unbekannt", "hier", "da", "nicht", "ok", "pflicht",
              "gleich", "neu", "alt", "falsch", "ein", "eine", "der", "die", "das", "dein", "ihr", "mein", "noch",
              "schon", "jetzt", "immer", "nie", "auch", "nur", "wie", "was", "folgt", "folgendes",
              // Italian, French, Portuguese, Spanish, Catalan
              "errata", "errato", "sbagliata", "sbagliato", "corretta", "corretto", "obbligatoria", "obbligatorio",
              "vuota", "vuoto", "scaduta", "scaduto", "bloccata", "necessaria", "valida", "non", "richiesta",
              "cambiata", "salvata", "incorrect", "requis", "obligatoire", "vide", "expiré", "bloqué", "invalide",
              "valide", "nécessaire", "pas", "erroné", "faux", "fausse", "incorreta", "incorreto", "inválida",
              "obrigatória", "obrigatório", "vazia", "expirada", "bloqueada", "correta", "necessária", "não",
              "incorrecta", "obligatoria", "requerida", "requerido", "vacía", "caducada", "correcta", "necesaria",
              "errónea", "buena", "mala", "segura", "débil", "fuerte", "larga", "corta", "nueva", "vieja", "la", "le",
              "il", "el", "un", "una", "une", "o", "lo", "los", "las", "les", "de", "di", "del", "que", "qui", "che",
              // Polish, Russian, Dutch, Nordic, Finnish, Czech, Hungarian, Greek, Vietnamese,
              // Indonesian, Turkish, Romanian
              "nieprawidłowe", "wymagane", "puste", "błędne", "poprawne", "niepoprawne", "nie", "неверный", "неправильный",
              "обязателен", "пустой", "верный", "не", "onjuist", "verplicht", "vereist", "leeg", "ongeldig", "verlopen",
              "fout", "juist", "niet", "fel", "felaktigt", "obligatoriskt", "tomt", "feil", "obligatorisk", "inte",
              "ikke", "väärä", "virheellinen", "pakollinen", "tyhjä", "oikein", "nesprávné", "povinné", "prázdné",
              "špatné", "správné", "není", "helytelen", "kötelező", "üres", "λάθος", "λανθασμένος", "υποχρεωτικός",
              "sai", "trống", "đúng", "salah", "wajib", "kosong", "benar", "yanlış", "hatalı", "gerekli", "boş",
              "greșită", "gresita", "obligatorie", "goală", "corectă"}) {
            all.insert(QString::fromUtf8(w));
        }
        return all;
    }();
    return words.contains(lower) || isParticiple(lower);
}

// The quote that closes one that opens (none for what opens no quote).
QChar closingQuote(QChar open) {
    static constexpr char16_t opening[] = u"\"'`‘’“”„«‹「『＂";
    static constexpr char16_t closing[] = u"\"'`’’””“»›」』＂";
    const qsizetype at = QStringView(opening).indexOf(open);
    return at < 0 ? QChar() : QChar(closing[at]);
}

// A unit after a number: the number is a quantity ("4 digits", "3600 seconds").
bool quantityAfter(QStringView rest) {
    static const QRegularExpression unit(QStringLiteral(
        R"(^\s+(?i:digits?|stellen|stellig|chiffres|cifre|d[ií]gitos|characters|chars|zeichen|bytes|bits|times|mal|)"
        R"(attempts|versuche|tries|seconds|sekunden|minutes|minuten|hours|days|ms|s)\b)"));
    return unit.match(rest).hasMatch();
}

// A value's shape: one a person or a tool made (a digit, a symbol, mixed case) rather
// than a word of the sentence.
bool madeShape(QStringView v) {
    int lower = 0, upper = 0, digits = 0, symbols = 0;
    for (QChar c : v) {
        if (c.isLower()) ++lower;
        else if (c.isUpper()) ++upper;
        else if (c.isDigit()) ++digits;
        else if (QStringView(u"!@#$%^&*+=~?§/\\|<>€£").contains(c)) ++symbols;
    }
    const bool mixedCase = lower > 0 && upper > 0 && (upper > 1 || !v.front().isUpper());
    return digits > 0 || symbols > 0 || mixedCase;
}

// A line of code that compares or tests rather than tells (if token is None:).
bool codeBefore(QStringView before) {
    static const QRegularExpression keyword(QStringLiteral(
        R"((?:^|[\s(!])(?:if|elif|while|assert|return|and|or|not|unless|until|when|expect|assertThat)\s+(?:[\w\[\]'"]+\.)*$)"));
    return keyword.match(before).hasMatch();
}

// The value a sentence gives at `p`, judged; `strong` when the sentence leaves no doubt
// that what follows is the value, `words` when an ordinary word may be one.
void sentenceValue(QStringView s, qsizetype nameStart, qsizetype p, bool strong, Words words, bool unspaced,
                   bool assigned, std::vector<Span>& spans) {
    while (p < s.size() && (s[p] == u' ' || s[p] == u'\t' || s[p] == QChar(0x3000))) ++p;
    if (p >= s.size()) return;
    if (codeBefore(s.mid(std::max<qsizetype>(0, nameStart - 80), std::min<qsizetype>(nameStart, 80)))) return;
    const QChar close = closingQuote(s[p]);
    if (!close.isNull()) {
        const qsizetype e = s.indexOf(close, p + 1);
        if (e < 0) return;
        // A quote that closes the string the name stands in ("Password:", b"x").
        if (s[p].unicode() < 0x80 && s.left(p).count(s[p]) % 2 == 1) return;
        const QStringView v = s.mid(p + 1, e - p - 1);
        if (v.size() < 4 && std::all_of(v.begin(), v.end(), [](QChar c) { return c.isDigit(); })) return;
        // A string that ends before the value is code ("password is " + pw).
        if (v.isEmpty() || v.size() > 128 || v.front().isSpace() || v.back().isSpace()) return;
        if (isSafeValue(v) || QStringView(u"{[<$%").contains(v.front())) return;
        // Code in backticks names where the value is, not the value (`cfg.token`, `Token::Eof`).
        static const QRegularExpression member(QStringLiteral(R"(^[A-Za-z_]\w*(?:(?:\.|::|->)\w+)+(?:\(\))?$|\()"));
        if (s[p] == u'`' && member.match(v).hasMatch()) return;
        add(spans, p + 1, e);
        return;
    }
    if (s[p] == u'(') ++p;
    qsizetype e = p;
    while (e < s.size() && !s[e].isSpace() && closingQuote(s[e]).isNull() && !(unspaced && unspacedScript(s[e]))) ++e;
    // Punctuation that ends the sentence ends the value; inside it, it is the value's.
    while (e > p && QStringView(u".,;:)]}").contains(s[e - 1])) --e;
    if (e <= p) return;
    const QStringView v = s.mid(p, e - p);
    if (v.size() > 128 || isSafeValue(v) || QStringView(u"{[<$%(=:&?").contains(v.front())) return;
    if (!unspaced && unspacedSentence(v)) return;
    if (v.contains(QLatin1String("://")) || v.startsWith(u'/') || v.startsWith(u'~') || v.startsWith(QLatin1String("./")) ||
        v.contains(u'(') || v.contains(u'[') || v.contains(QLatin1String("->")) || v.contains(QLatin1String("::"))) {
        return;
    }
    // After ":" or "=" code gives a type or a variable (token: TokenInfo, data: dict).
    if (assigned && e < s.size() && s[e] != u'.' && isCode(s, Span{p, e})) return;
    // A block of code opens after it (if token is Sentinel:).
    qsizetype rest = e;
    while (rest < s.size() && QStringView(u".)]}!?\"'’”»」』").contains(s[rest])) ++rest;
    if (e < s.size() && s[e] == u':' && skipBlanks(s, e + 1) >= s.size() && !unspaced) return;
    // Without blanks the sentence goes on right after the value: only its end or a
    // copula's ending may follow (Sakura2024です, not MD5認証で使用不能です).
    if (const qsizetype next = skipBlanks(s, e); unspaced && next < s.size() && unspacedScript(s[next])) {
        static const QRegularExpression ending(QStringLiteral(R"(^(?:です|だ|입니다|이다|이에요|예요|요|[。，、！？）」』]))"));
        if (!ending.match(s.mid(next, 8)).hasMatch()) return;
    }
    const bool endsSentence = rest >= s.size() || (s[rest].isSpace() && (rest > e || skipBlanks(s, rest) >= s.size())) ||
                              (unspaced && unspacedScript(s[rest]));
    const bool followedByWord = [&] {
        const qsizetype n = skipBlanks(s, rest);
        return rest == e && n < s.size() && s[n].isLetter();
    }();
    if (std::all_of(v.begin(), v.end(), [](QChar c) { return c.isDigit(); })) {
        // A number of digits long enough for a PIN, not a quantity ("4 digits").
        if (v.size() >= 4 && v.size() <= 20 && !quantityAfter(s.mid(e))) add(spans, p, e);
        return;
    }
    QStringView core = v;
    while (!core.isEmpty() && QStringView(u"!?").contains(core.back())) core.chop(1);
    if (core.isEmpty()) return;
    const QString lower = core.toString().toLower();
    if (madeShape(core) || madeShape(v)) {
        // A state with a tool's name in it ("SHA256 hashed", "JWT-based").
        if (isStateWord(lower) || (lower.contains(u'-') && isStateWord(lower.section(u'-', -1)))) return;
        if (followedByWord && isParticiple(s.mid(skipBlanks(s, rest)).toString().section(u' ', 0, 0).toLower())) return;
        // Beyond English a sentence that goes on after a plain copula says more about
        // the value than that it is one ("parool on SOCKSv5 protokolli jaoks liiga pikk").
        if (words == Words::afterStrongCopula && !strong && !endsSentence) return;
        add(spans, p, e);
        return;
    }
    // A word: only the last of a sentence that tells a password, and none that says
    // what state the password is in.
    if (words == Words::never || (words == Words::afterStrongCopula && !strong) || !endsSentence || followedByWord) return;
    if (core.size() < (strong ? 3 : 4)) return;
    if (!std::all_of(core.begin(), core.end(), [](QChar c) { return c.isLetter() || c == u'-' || c == u'\''; })) return;
    for (const QString& part : lower.split(u'-')) {
        if (isStateWord(part)) return;
    }
    add(spans, p, e);
}

}  // namespace

// Values that prose, logs and tables give to a secret's name in any language the
// filter knows ("with password 'x'", "das Passwort lautet x", "PIN: 1234").
void proseValues(QStringView s, std::vector<Span>& spans) {
    if (s.size() > longestProse) return;
    // One search for any name; each language's reading only where one starts.
    auto names = anyName().globalMatch(s);
    if (!names.hasNext()) return;
    const auto& patterns = languagePatterns();
    while (names.hasNext()) {
        const qsizetype at = names.next().capturedStart();
        for (size_t k = 0; k < languages.size(); ++k) {
            const auto m = patterns[k].match(s, at, QRegularExpression::NormalMatch,
                                             QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch()) continue;
            const bool strong = languages[k].unspaced || m.capturedStart(u"sign") >= 0 || m.capturedStart(u"colon") >= 0 ||
                                strongCopula(m.capturedView(u"cop"));
            sentenceValue(s, m.capturedStart(), m.capturedEnd(), strong, languages[k].words, languages[k].unspaced,
                          m.capturedStart(u"sign") >= 0, spans);
        }
    }
    // "with password x", "mit dem Passwort x", "authenticated with pass x": only a value
    // of a made shape or in quotes, for an ordinary word goes on the sentence.
    static const QRegularExpression with(QStringLiteral(
        R"((?i)(?<![\p{L}\p{N}_])(?:with|using|via|mit|avec|con|com|met|med|por|par|z|ze|с|со)\s+)"
        R"((?:(?:the|a|an|its|their|your|his|her|dem|das|den|einem|seinem|ihrem|le|la|el|il|o|het|de|son|sa|su|sua|seu)\s+)?)"
        R"((?:new\s+|neuem\s+|nouveau\s+)?)"
        R"((?:pass(?:word|wd|phrase|code)?|pw|pwd|Passwort|Kennwort|mot\s+de\s+passe|contraseña|senha|wachtwoord|паролем|)"
        R"(hasłem|haslem|heslem|l[öo]senord(?:et)?|passord(?:et)?|salasanalla|jelszóval|token|secret|PIN|PUK)(?![\p{L}\p{N}_])\s+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    auto w = with.globalMatch(s);
    while (w.hasNext()) {
        const auto m = w.next();
        std::vector<Span> found;
        sentenceValue(s, m.capturedStart(), m.capturedEnd(), false, Words::never, false, false, found);
        for (const Span& f : found) {
            const QStringView v = s.mid(f.start, f.end - f.start);
            const bool quoted = f.start > 0 && !closingQuote(s[f.start - 1]).isNull();
            if (quoted || madeShape(v)) add(spans, f.start, f.end);
        }
    }
    // "PIN 4711", "PUK 12345678": a PIN's own digits right after its name.
    static const QRegularExpression pin(QStringLiteral(
        R"((?<![\p{L}\p{N}_-])(?:PIN|PUK)(?:[\s-]?(?:[Cc]ode|Nummer|number|码|碼|コード|번호|kod|kode|koodi))?\s*[#=]?\s*(?<v>\d{4,12})(?![\p{L}\p{N}_]|[.,]\d))"),
        QRegularExpression::UseUnicodePropertiesOption);
    if (!s.contains(QLatin1String("PIN")) && !s.contains(QLatin1String("PUK"))) return;
    auto n = pin.globalMatch(s);
    while (n.hasNext()) {
        const auto m = n.next();
        if (quantityAfter(s.mid(m.capturedEnd(u"v")))) continue;
        add(spans, m.capturedStart(u"v"), m.capturedEnd(u"v"));
    }
}

// ---- tables whose header names a secret column ----------------------------------------

namespace {

// The cells of a row: [start, end) of each, blanks, quotes and code marks around it left out.
std::vector<Span> cellsOf(QStringView s, QChar delimiter) {
    std::vector<Span> cells;
    qsizetype a = 0;
    qsizetype end = s.size();
    if (delimiter == u'|') {
        a = s.indexOf(u'|') + 1;
        while (end > a && s[end - 1].isSpace()) --end;
        if (end > a && s[end - 1] == u'|') --end;
    }
    auto trimmed = [&](qsizetype from, qsizetype to) {
        while (from < to && s[from].isSpace()) ++from;
        while (to > from && s[to - 1].isSpace()) --to;
        while (to - from >= 2 && QStringView(u"`\"'*").contains(s[from]) && s[to - 1] == s[from]) {
            ++from;
            --to;
        }
        return Span{from, to};
    };
    qsizetype i = a;
    while (i <= end) {
        if (i < end && s[i] == u'"' && delimiter != u'|') {
            // A quoted field may hold the delimiter.
            const qsizetype q = s.indexOf(u'"', i + 1);
            if (q > 0 && q < end) {
                i = q + 1;
                continue;
            }
        }
        if (i == end || s[i] == delimiter) {
            cells.push_back(trimmed(a, i));
            a = i + 1;
        }
        ++i;
    }
    return cells;
}

// A header cell that names a password, a PIN or a secret (not a token of a grammar,
// an auth flag or a key's name: their values are often no secrets).
bool secretColumn(QStringView cell) {
    if (cell.isEmpty() || cell.size() > 40) return false;
    if (!std::all_of(cell.begin(), cell.end(), [](QChar c) { return c.isLetterOrNumber() || QStringView(u" _-.()").contains(c); })) {
        return false;
    }
    // (a pin of a chip's pinout neither)
    if (equalsAny(cell, {"token", "tokens", "auth", "salt", "seed", "sid", "cookie", "otp", "hmac", "authorization",
                         "encrypt", "key", "keys", "secret key", "credentials", "creds", "cred", "pin", "pins",
                         "pin no", "pin no.", "pin number", "pin #", "pin name"})) {
        return false;
    }
    return classifyName(cell) == NameKind::strong || phraseNames().match(cell).hasMatch();
}

// A Markdown header's cells are labels; a delimited file's are field names.
bool isHeaderCell(QStringView cell, bool markdown) {
    static const QRegularExpression label(QStringLiteral(R"(^[\p{L}\p{N}_][\p{L}\p{N}_ .()-]{0,39}$)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression field(QStringLiteral(R"(^[\p{L}_][\p{L}\p{N}_.-]{0,39}$)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    return (markdown ? label : field).match(cell).hasMatch();
}

// What a table cell under a secret's column shows when it shows no value.
bool noValueCell(QStringView v) {
    if (v.size() >= 2 && v.front() == u'(' && v.back() == u')') v = v.mid(1, v.size() - 2);
    if (isSafeValue(v)) return true;
    if (std::all_of(v.begin(), v.end(), [](QChar c) { return QStringView(u"-:= ?/✓✗✔✘").contains(c); })) return true;
    return equalsAny(v, {"n/a", "na", "-", "yes", "no", "x", "required", "optional", "none", "empty", "blank", "unset",
                         "set", "hidden", "masked", "secret", "password", "ja", "nein", "oui", "non", "sí", "sim", "não"});
}

}  // namespace

void tableValues(QStringView s, SecretTableColumns& table, std::vector<Span>& spans) {
    if (s.size() > longestProse) return;
    const qsizetype first = skipBlanks(s, 0);
    const bool markdown = first < s.size() && s[first] == u'|';
    if (table.delimiter != 0) {
        const bool sameKind = markdown ? table.delimiter == u'|' : table.delimiter != u'|';
        const std::vector<Span> cells = sameKind ? cellsOf(s, QChar(table.delimiter)) : std::vector<Span>{};
        if (sameKind && int(cells.size()) == table.fields) {
            static const QRegularExpression rule(QStringLiteral(R"(^\s*\|?(\s*:?-{2,}:?\s*\|?)+\s*$)"));
            if (markdown && !table.ruled) {
                // Lines between bars without the rule of a header are no table (|FILE|text).
                table.ruled = rule.match(s).hasMatch();
                if (table.ruled) return;
                table = {};
                return tableValues(s, table, spans);
            }
            for (int column : table.secret) {
                const Span c = cells[size_t(column)];
                const QStringView v = s.mid(c.start, c.end - c.start);
                // A field of a delimited row is one value; a sentence in one is a note.
                const bool quoted = c.start > 0 && s[c.start - 1] == u'"';
                if (!markdown && !quoted && v.contains(u' ')) continue;
                const bool count = v.size() < 4 && std::all_of(v.begin(), v.end(), [](QChar c) { return c.isDigit(); });
                if (!noValueCell(v) && !count && v.size() <= 128) add(spans, c.start, c.end);
            }
            return;
        }
        table = {};
    }
    // A header: every cell a name, one of them a secret's.
    if (!anyName().match(s).hasMatch()) return;
    for (QChar delimiter : {QChar(u'|'), QChar(u','), QChar(u';'), QChar(u'\t')}) {
        if ((delimiter == u'|') != markdown || !s.contains(delimiter)) continue;
        const std::vector<Span> cells = cellsOf(s, delimiter);
        if (cells.size() < 2 || cells.size() > 40) continue;
        std::vector<int> secret;
        bool names = true;
        bool other = false;
        for (size_t k = 0; k < cells.size() && names; ++k) {
            const QStringView cell = s.mid(cells[k].start, cells[k].end - cells[k].start);
            names = isHeaderCell(cell, markdown);
            if (names && secretColumn(cell)) secret.push_back(int(k));
            else if (classifyName(cell) == NameKind::none) other = true;
        }
        // Beside the secret a column that is none (user, host): a list of secrets' names
        // in a sentence is no header.
        if (names && !secret.empty() && other) {
            table = {delimiter.unicode(), int(cells.size()), std::move(secret), delimiter != u'|'};
            return;
        }
    }
}

// Words of scripts without blanks that run on with the sentence (密码未变更, 错误码为).
bool unspacedSentence(QStringView value) {
    return std::any_of(value.begin(), value.end(), unspacedScript) &&
           std::none_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x80 && c.isDigit(); });
}

bool sentenceWord(QStringView value) {
    while (!value.isEmpty() && QStringView(u".,:;!?").contains(value.back())) value.chop(1);
    if (value.isEmpty()) return false;
    // A mnemonic's mark or a compound's dash stays a word (_Plekke, forbi-koblet).
    return unspacedSentence(value) ||
           std::all_of(value.begin(), value.end(), [](QChar c) { return c.isLetter() || QStringView(u"_&-").contains(c); });
}

bool foreignName(QStringView name) {
    const QStringList parts = partsOf(name);
    return !parts.isEmpty() && otherLanguageName(parts.join(QString()), parts) != NameKind::none;
}

// Names written as several words in the languages the filter knows.
const QRegularExpression& phraseNames() {
    static const QRegularExpression re(QStringLiteral(
        R"((?i)\b(mot\s+de\s+passe|parola\s+d['’ ]\s*ordine|chiave\s+segreta|cl[ée]\s+secr[èe]te|palavra[\s-]+passe|)"
        R"(clave\s+secreta|chave\s+secreta|secret\s+key|api\s+key|access\s+key|private\s+key|pass\s+phrase|)"
        R"(seed\s+phrase|recovery\s+phrase|gossip\s+key|encrypt\s+key|)"
        R"(m[ậa]t[\s_-]+kh[ẩa]u|kata[\s_-]+(?:sandi|laluan)|clave[\s_-]+de[\s_-]+acceso|c[óo]digo[\s_-]+de[\s_-]+ace(?:s|ss)o|)"
        R"(code[\s_-]+(?:PIN|PUK|d['’]acc[èe]s)|(?:PIN|PUK)[\s_-]+(?:code|Code|number|Nummer)|num[ée]ro[\s_-]+(?:PIN|PUK)|)"
        R"(personal[\s_-]+identification[\s_-]+number|access[\s_-]+code|codice[\s_-]+(?:PIN|PUK|di[\s_-]+accesso)|)"
        R"(c[óo]digo[\s_-]+(?:PIN|PUK)|chave[\s_-]+de[\s_-]+acesso|llave[\s_-]+secreta|пин[\s_-]+код|код[\s_-]+доступа|)"
        R"(секретный[\s_-]+ключ|кодовое[\s_-]+слово|κωδικός[\s_-]+πρόσβασης|كلمة[\s_-]+(?:المرور|السر)|رمز[\s_-]+عبور)\b)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

}  // namespace zorvik::secret_scan
