#include "features/ai/secret_scan.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

// The look that needs no name: a value that a person or a program made to be secret
// has a shape of its own (a word with digits and a sign in it, letters that change
// case and digits in the middle, a run without any pattern), and it stands where a
// value stands. Either alone says little; both together say enough, whatever the
// names around it, so the reader takes it in any language and any file format.

namespace zorvik::secret_scan {

namespace {

// Where a candidate stands. A value position is one the line's structure gives a
// value (quoted, assigned, a flag's argument, a field of a row, a part of an
// address); a bare word is any other word, and needs a stronger shape.
enum class Place { value, bare, fileName };

// "=" is left out: it assigns, and pads base64.
bool isClassicSign(QChar c) { return QStringView(u"!@#$%^&*+?~§€£").contains(c); }

// Numbers that programs put into names: bit widths, versions of formats and
// protocols, dimensions.
bool isTechnicalNumber(QStringView digits) {
    static const QSet<QString> numbers{
        QStringLiteral("10"),   QStringLiteral("11"),
        QStringLiteral("12"),   QStringLiteral("16"),   QStringLiteral("24"),   QStringLiteral("32"),
        QStringLiteral("48"),   QStringLiteral("64"),   QStringLiteral("96"),   QStringLiteral("128"),
        QStringLiteral("160"),  QStringLiteral("224"),  QStringLiteral("256"),  QStringLiteral("384"),
        QStringLiteral("512"),  QStringLiteral("1024"), QStringLiteral("2048"), QStringLiteral("3072"),
        QStringLiteral("4096"), QStringLiteral("8192"), QStringLiteral("25519"), QStringLiteral("448"),
        QStringLiteral("509"),  QStringLiteral("264"),  QStringLiteral("265"),  QStringLiteral("1252"),
        QStringLiteral("8859"), QStringLiteral("8601"), QStringLiteral("3339"), QStringLiteral("2822"),
        QStringLiteral("1123"), QStringLiteral("5322"), QStringLiteral("7231"), QStringLiteral("1305"),
        QStringLiteral("20"),   QStringLiteral("22"),   QStringLiteral("80"),   QStringLiteral("443"),
        QStringLiteral("8080"), QStringLiteral("16le"), QStringLiteral("16be"), QStringLiteral("32le"),
    };
    return numbers.contains(digits.toString());
}

// Short words of programs that numbers follow (utf8, sha256, x509, int64, h264,
// base64, ipv6, win32, oauth2, i18n, k8s).
bool isTechnicalStem(QStringView letters) {
    static const QSet<QString> stems{
        QStringLiteral("utf"),   QStringLiteral("ucs"),    QStringLiteral("sha"),    QStringLiteral("md"),
        QStringLiteral("x"),     QStringLiteral("int"),    QStringLiteral("uint"),   QStringLiteral("float"),
        QStringLiteral("h"),     QStringLiteral("base"),   QStringLiteral("ipv"),    QStringLiteral("win"),
        QStringLiteral("oauth"), QStringLiteral("i"),      QStringLiteral("k"),      QStringLiteral("l"),
        QStringLiteral("a"),     QStringLiteral("s"),      QStringLiteral("http"),   QStringLiteral("vec"),
        QStringLiteral("mat"),   QStringLiteral("crc"),    QStringLiteral("adler"),  QStringLiteral("fnv"),
        QStringLiteral("xxh"),   QStringLiteral("blake"),  QStringLiteral("aes"),    QStringLiteral("des"),
        QStringLiteral("ed"),    QStringLiteral("curve"),  QStringLiteral("secp"),   QStringLiteral("p"),
        QStringLiteral("rsa"),   QStringLiteral("tls"),    QStringLiteral("ssl"),    QStringLiteral("ssh"),
        QStringLiteral("smb"),   QStringLiteral("snmp"),   QStringLiteral("v"),      QStringLiteral("mp"),
        QStringLiteral("vp"),    QStringLiteral("av"),     QStringLiteral("ec"),     QStringLiteral("py"),
        QStringLiteral("python"), QStringLiteral("es"),    QStringLiteral("cp"),     QStringLiteral("iso"),
        QStringLiteral("rfc"),   QStringLiteral("latin"),  QStringLiteral("arm"),    QStringLiteral("amd"),
        QStringLiteral("u"),     QStringLiteral("f"),      QStringLiteral("c"),      QStringLiteral("d"),
        QStringLiteral("b"),     QStringLiteral("e"),      QStringLiteral("t"),      QStringLiteral("n"),
        QStringLiteral("m"),     QStringLiteral("r"),      QStringLiteral("q"),      QStringLiteral("w"),
        QStringLiteral("y"),     QStringLiteral("z"),      QStringLiteral("g"),      QStringLiteral("o"),
        QStringLiteral("j"),     QStringLiteral("gen"),    QStringLiteral("level"),  QStringLiteral("ext"),
        QStringLiteral("fat"),   QStringLiteral("cjk"),    QStringLiteral("gb"),     QStringLiteral("big"),
        QStringLiteral("koi"),   QStringLiteral("mac"),    QStringLiteral("pkcs"),   QStringLiteral("dh"),
        QStringLiteral("chacha"), QStringLiteral("salsa"), QStringLiteral("poly"),   QStringLiteral("murmur"),
        QStringLiteral("xz"),    QStringLiteral("bz"),     QStringLiteral("lz"),     QStringLiteral("zstd"),
        QStringLiteral("gzip"),  QStringLiteral("png"),    QStringLiteral("jpeg"),   QStringLiteral("ogg"),
        QStringLiteral("id"),    QStringLiteral("ids"),    QStringLiteral("tab"),    QStringLiteral("col"),
        QStringLiteral("row"),   QStringLiteral("arg"),    QStringLiteral("args"),   QStringLiteral("var"),
        QStringLiteral("tmp"),   QStringLiteral("test"),   QStringLiteral("file"),   QStringLiteral("dir"),
        QStringLiteral("step"),  QStringLiteral("phase"),  QStringLiteral("stage"),  QStringLiteral("item"),
        QStringLiteral("node"),  QStringLiteral("user"),   QStringLiteral("host"),   QStringLiteral("port"),
        QStringLiteral("db"),    QStringLiteral("api"),    QStringLiteral("lib"),    QStringLiteral("libgit"),
        QStringLiteral("git"),   QStringLiteral("pack"),   QStringLiteral("idx"),    QStringLiteral("rev"),
        QStringLiteral("ref"),   QStringLiteral("commit"), QStringLiteral("branch"), QStringLiteral("tag"),
        QStringLiteral("topic"), QStringLiteral("side"),   QStringLiteral("main"),   QStringLiteral("master"),
        QStringLiteral("case"),  QStringLiteral("cases"),  QStringLiteral("sample"), QStringLiteral("example"),
        QStringLiteral("version"), QStringLiteral("ver"),  QStringLiteral("rc"),     QStringLiteral("beta"),
        QStringLiteral("alpha"), QStringLiteral("ubuntu"), QStringLiteral("debian"), QStringLiteral("fedora"),
        QStringLiteral("centos"), QStringLiteral("rhel"),  QStringLiteral("macos"),  QStringLiteral("windows"),
        QStringLiteral("msvc"),  QStringLiteral("vs"),     QStringLiteral("gcc"),    QStringLiteral("clang"),
        QStringLiteral("cxx"),   QStringLiteral("node"),   QStringLiteral("java"),   QStringLiteral("jdk"),
        QStringLiteral("net"),   QStringLiteral("ie"),     QStringLiteral("html"),   QStringLiteral("css"),
        QStringLiteral("ecma"),  QStringLiteral("sql"),    QStringLiteral("office"), QStringLiteral("exchange"),
    };
    return stems.contains(letters.toString().toLower());
}

struct Classes {
    int lower = 0;
    int upper = 0;
    int digits = 0;
    int signs = 0;   // other characters, blanks excluded
    int classic = 0; // of them, the signs passwords take (! @ # $ % ...)
    int letters() const { return lower + upper; }
};

Classes classesOf(QStringView v) {
    Classes c;
    for (QChar ch : v) {
        if (ch.isLower()) ++c.lower;
        else if (ch.isUpper()) ++c.upper;
        else if (ch.isDigit()) ++c.digits;
        else if (ch.isLetter()) ++c.lower;  // letters without case count as lower
        else {
            ++c.signs;
            if (isClassicSign(ch)) ++c.classic;
        }
    }
    return c;
}

// The runs of letters and of digits of a value, in order.
struct Run {
    QStringView text;
    bool digits;
    bool joined;  // follows the run before it without anything between
};

std::vector<Run> runsOf(QStringView v) {
    std::vector<Run> runs;
    if (v.isEmpty()) return runs;
    qsizetype a = 0;
    qsizetype lastEnd = -1;
    const auto kind = [&](qsizetype k) { return v[k].isDigit() ? 1 : v[k].isLetter() ? 0 : 2; };
    for (qsizetype i = 1; i <= v.size(); ++i) {
        if (i == v.size() || kind(i) != kind(a)) {
            if (kind(a) != 2) {
                runs.push_back({v.mid(a, i - a), kind(a) == 1, lastEnd == a});
                lastEnd = i;
            }
            a = i;
        }
    }
    return runs;
}

// Whether the digits of a value read as the numbers of a name (utf8Decoder,
// Sha256Hash, x86_64, ipv6Addr, Level2Cache): every run of digits is a number programs
// use, or follows a word programs number.
bool digitsOfAName(QStringView v) {
    const std::vector<Run> runs = runsOf(v);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].digits) continue;
        if (isTechnicalNumber(runs[i].text)) continue;
        // one digit that ends the value or a part of it (Player1, test2_dir)
        if (runs[i].text.size() == 1 && (i + 1 == runs.size() || !runs[i + 1].joined)) continue;
        if (i > 0 && !runs[i - 1].digits && runs[i].joined) {
            // the letters right before the digits, from their last capital on
            QStringView stem = runs[i - 1].text;
            qsizetype cap = stem.size() - 1;
            while (cap > 0 && !stem[cap].isUpper()) --cap;
            if (isTechnicalStem(runs[i - 1].text)) continue;
            if (stem[cap].isUpper() && cap > 0) stem = stem.mid(cap);
            if (isTechnicalStem(stem)) continue;
        }
        return false;
    }
    return true;
}

// A digit among the letters of one word (tr0ub4dor, p4ssw0rd, s3cr3t), as no name has
// it: l10n, i18n, k8s and their kind excepted.
bool leetWord(QStringView v) {
    const std::vector<Run> runs = runsOf(v);
    int inner = 0;
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        if (!runs[i].digits || runs[i].text.size() > 2 || !runs[i].joined || !runs[i + 1].joined) continue;
        const QStringView before = runs[i - 1].text;
        const QStringView after = runs[i + 1].text;
        // both sides lower case letters that go on the same word
        if (!before.back().isLower() || !after.front().isLower()) continue;
        if (before.size() <= 2 && after.size() <= 2) continue;  // a11y, i18n, k8s
        if (isTechnicalStem(before) || before.size() <= 2) continue;  // sha1sum, utf8to, py3compat
        const QChar d = runs[i].text.front();
        // a zero for an o stands alone (passw0rd); the other digits count in twos
        // (tr0ub4dor, s3cr3t), a single one is a counter (role1vars, songof7cities)
        if (d == u'0' && runs[i].text.size() == 1) inner += 2;
        else if (QStringView(u"134579").contains(d) && runs[i].text.size() == 1) ++inner;
    }
    return inner >= 2;
}

// A value that is no secret whatever it looks like: addresses, paths, file and host
// names, numbers, versions, dates, ids, formats, patterns, options, code.
bool isPlainValue(QStringView v) {
    if (isSafeValue(v)) return true;
    static const QRegularExpression plain(QStringLiteral(
        // an address, a mail address, a host or a dotted name, a package with its version
        R"(^(?:[a-z][\w+.-]*://|www\.|mailto:)|^[\w.+-]+@[\w-]+(?:\.[\w-]+)+$|)"
        R"(^(?-i:[a-z0-9-]+(?:\.[a-z0-9-]+)+)$|^@?[\w./-]+@[\^~]?v?\d[\w.+-]*$|^[\w.-]+[=<>~!]=\d[\w.*]*$|)"
        // numbers, versions, dates, times, addresses of machines, sizes, colours
        R"(^[-+]?v?\d+(?:[.,:_/-]\d+)*(?-i:(?:[-+.~]?[a-z]{1,8}\d*)?|[KMGTPkmgtp]i?[Bb]?)$|)"
        R"(^[vV]?\d+(?:\.\d+)+(?:[-+~][\w.+-]+)?$|^[\^~<>=]+\s*\d|)"
        R"(^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?$|)"
        R"(^(?:[0-9a-f]{1,4}:){2,7}[0-9a-f]{0,4}$|^#[0-9a-f]{3,8}$|)"
        // ids: uuids, object ids, hexadecimal numbers
        R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$|^(?:0x)?[0-9a-f]+$|^(?-i:[0-9a-f]{40})|)"
        // formats and patterns
        R"(%[-+ #0-9.*]*[a-zA-Z]|\{\d*\}|\{\w+\}|\\[dwsbntrx]|\[\^?[\w-]+\]|\.\*|\(\?|^\^|)"
        // markup, entities, escapes
        R"(&[a-z]+;|&#\d+;|^</?[a-z]|/>$|)"
        // digests that name their algorithm
        R"(^(?:sha\d*|md5|sha3-\d+|blake\w*|crc\d*)[-_:])"),
        QRegularExpression::CaseInsensitiveOption);
    if (plain.match(v).hasMatch()) return true;
    // Style sheets, entities, JDBC addresses, versions inside (x-3.13!skip), numbers
    // with a letter or two between them (path data of drawings: 37.8c-36.6-37.3).
    static const QRegularExpression more(QStringLiteral(
        R"(!important|&(?:amp|lt|gt|quot|apos|nbsp)\b|^jdbc:|[-_]\d+\.\d+|\?\.|(?:main|master|HEAD|head)[~^]\d|^[A-Z]\w*(?:\.[A-Z]\w*)*\.[A-Z][A-Z0-9_]+$)"));
    if (more.match(v).hasMatch()) return true;
    {
        int letters = 0, numeric = 0;
        for (QChar ch : v) {
            if (ch.isLetter()) ++letters;
            else if (ch.isDigit() || ch == u'.' || ch == u'-' || ch == u',') ++numeric;
        }
        if (letters <= 2 && numeric * 10 >= v.size() * 7) return true;
    }
    if (v.size() > 1 && v[0] == u'$' && v[1].isDigit()) return true;  // $1: a group or an argument
    // A variable of a shell, of Perl or PHP inside (url.$name.x, ${a}b): "$$" and a
    // "$" inside a word are signs of a password.
    for (qsizetype i = 0; i + 1 < v.size(); ++i) {
        if (v[i] == u'$' && (v[i + 1].isLetter() || v[i + 1] == u'{' || v[i + 1] == u'(' || v[i + 1] == u'_') &&
            (i == 0 || (!v[i - 1].isLetterOrNumber() && v[i - 1] != u'$'))) {
            return true;
        }
    }
    // A node or a user at a host (rabbit@node1), a stamp with a date in it.
    static const QRegularExpression atHost(QStringLiteral(R"(^(?-i:[a-z][\w.-]*@[a-z][\w.-]*)$|\d{4}-\d{2}-\d{2})"));
    if (atHost.match(v).hasMatch()) return true;
    // A setting or a member: a dotted name that starts in lower case.
    static const QRegularExpression dotted(QStringLiteral(R"(^[a-z_][\w-]*(?:\.[\w-]+)+$)"));
    if (dotted.match(v).hasMatch()) return true;
    // A path: separators between names (a random chunk in it is the reader of random
    // runs' business).
    if (v.contains(u'/') || v.contains(u'\\')) return true;
    // A file name with its extension.
    static const QRegularExpression fileName(QStringLiteral(R"(^[\w.-]+\.[a-z][a-z0-9]{0,4}$)"));
    if (fileName.match(v).hasMatch() && !v.contains(QRegularExpression(QStringLiteral("[!@#$%^&*+=?~]")))) {
        const QStringView ext = v.mid(v.lastIndexOf(u'.') + 1);
        if (ext.size() >= 1 && std::all_of(ext.begin(), ext.end(), [](QChar c) { return c.isLower() || c.isDigit(); })) {
            return true;
        }
    }
    return false;
}

// Words that numbers follow in names and in prose (Figure12, Player1), besides the
// stems of isTechnicalStem (Python3, Level2).
bool isNumberedWord(QStringView word) {
    static const QSet<QString> words = [] {
        QSet<QString> all;
        for (const char* w :
             {"chapter", "section", "figure", "table", "part", "page", "round", "player", "server", "worker",
              "thread", "task", "job", "run", "build", "iteration", "day", "week", "month", "year", "quarter",
              "sprint", "milestone", "release", "sheet", "column", "field", "label", "button", "option", "choice",
              "answer", "question", "room", "floor", "unit", "group", "team", "class", "module", "object", "entity",
              "handler", "service", "php", "perl", "ruby", "dotnet", "vue", "angular", "react", "bootstrap",
              "jquery", "junit", "mockito", "swagger", "excel", "word", "outlook", "iphone", "ipad", "galaxy",
              "pixel", "playstation", "xbox", "mysql", "postgres", "postgresql", "redis", "mongo", "oracle",
              "sqlite", "alpine", "android", "chrome", "firefox", "safari", "edge", "gtk", "gnome", "cuda", "opengl",
              "vulkan", "directx", "unicode", "cpp", "llvm", "visual", "studio", "netcore", "netstandard", "tests",
              "demo", "feature", "patch", "image", "photo", "video", "track", "episode", "season", "volume", "issue",
              "note", "notes", "draft", "final", "vector", "matrix", "point", "layer", "slot", "lane", "zone",
              "region", "shard", "replica", "index", "model", "type", "struct", "param", "value", "data", "buffer",
              "block", "chunk", "line", "jinja", "sparc", "flask", "django", "rails", "spring", "boost", "numpy",
              "webpack", "babel", "author", "committer", "tagger", "reviewer", "owner", "member", "admin", "client",
              "customer"}) {
            all.insert(QString::fromLatin1(w));
        }
        return all;
    }();
    return words.contains(word.toString().toLower());
}

// A word as people make a password of it: one or more words (one of them
// capitalised) with a number after or between them and maybe a sign at the end:
// Fahrstuhl8, Tiger.Anker-69, Garten5Kiesel, Insel885$. Names of that shape
// (Python3, Level2, Figure12) are left.
bool wordWithNumber(QStringView v) {
    static const QRegularExpression shape(QStringLiteral(
        R"(^(?:[A-Z][a-z\x{e0}-\x{ff}]{2,}|[a-z\x{e0}-\x{ff}]{3,})(?:[._-]?[A-Z][a-z\x{e0}-\x{ff}]{2,})*[._-]?(?<n>\d{1,4})(?:[._-]?[A-Z][a-z\x{e0}-\x{ff}]{2,})?[!?#$%&*.]?$)"));
    const auto m = shape.match(v);
    if (!m.hasMatch()) return false;
    if (std::none_of(v.begin(), v.end(), [](QChar c) { return c.isUpper(); })) return false;
    // the word right before the number
    const QStringView before = v.left(m.capturedStart(u"n"));
    qsizetype k = before.size();
    while (k > 0 && !before[k - 1].isLetter()) --k;
    qsizetype w = k;
    while (w > 0 && before[w - 1].isLower()) --w;
    if (w > 0 && before[w - 1].isUpper()) --w;
    const QStringView word = before.mid(w, k - w);
    return word.size() >= 4 && !isNumberedWord(word) && !isTechnicalStem(word);
}

// Syllables of two letters, each capitalised, and a number: PuBoSuRe5, MoBuGuTe96.
bool syllables(QStringView v) {
    static const QRegularExpression shape(QStringLiteral(R"(^(?:[A-Z][a-z]){3,}\d{1,4}[!?#$%&*.]?$)"));
    return shape.match(v).hasMatch();
}

// A word of code: a call, an index, a block, a member, a pointer, a variable of a shell
// or of Perl, a name with a dot that starts in lower case (a setting, a member).
bool isCodeWord(QStringView v) {
    static const QRegularExpression scheme(QStringLiteral(R"(^\{[A-Z0-9-]{2,16}\})"));
    if (const auto m = scheme.match(v); m.hasMatch()) v = v.mid(m.capturedLength());
    if (v.isEmpty()) return false;
    for (const char16_t c : {u'(', u')', u'[', u']', u'{', u'}'}) {
        if (v.contains(QChar(c))) return true;
    }
    if (v.contains(QLatin1String("->")) || v.contains(QLatin1String("::")) || v.contains(QLatin1String("##")) ||
        v.contains(u'<') || v.contains(u'>')) {
        return true;
    }
    if (QStringView(u"&*!").contains(v.front())) return true;
    for (qsizetype i = 0; i + 1 < v.size(); ++i) {
        if ((v[i] == u'$' || v[i] == u'@') && (v[i + 1].isLetter() || v[i + 1] == u'{' || v[i + 1] == u'_') &&
            (i == 0 || !v[i - 1].isLetterOrNumber())) {
            return true;
        }
    }
    static const QRegularExpression dotted(QStringLiteral(R"(^[a-z_][\w-]*(?:\.[\w-]+)+$)"));
    return dotted.match(v).hasMatch();
}

// An expression of code: operands (numbers, CONSTANTS, lower-case names) between
// operators (1+IMM2_SIZE, 2048*LINK_SIZE, a|b). A password joins words written as
// words (Blue+Sky7).
bool operandsOfCode(QStringView v) {
    static const QRegularExpression operand(QStringLiteral(R"(^(?:\d+[uUlL]*|0x[0-9a-fA-F]+|[A-Z][A-Z0-9_]*|[a-z_][a-z0-9_]*)$)"));
    int operands = 0;
    qsizetype a = 0;
    for (qsizetype i = 0; i <= v.size(); ++i) {
        if (i < v.size() && !QStringView(u"+*|&^%<>-/").contains(v[i])) continue;
        if (i > a) {
            if (!operand.match(v.mid(a, i - a)).hasMatch()) return false;
            ++operands;
        }
        a = i + 1;
    }
    return operands >= 2;
}

// Whether a value looks made by a person or a program to be secret.
bool madeSecret(QStringView v, Place place, QStringView line) {
    if (v.size() < 8 || v.size() > 64) return false;
    for (QChar c : v) {
        if (c.isSpace() || c.unicode() < 0x21) return false;
    }
    if (isPlainValue(v)) return false;
    const Classes c = classesOf(v);
    if (c.letters() == 0) return false;  // numbers, signs and dates
    // A run that looks random as secret scanners measure it, shorter than theirs.
    if (looksRandom(v, line, 10)) return true;
    const bool identifier = c.classic == 0 && std::all_of(v.begin(), v.end(), [](QChar ch) {
        return ch.isLetterOrNumber() || ch == u'_' || ch == u'-' || ch == u'.';
    });
    // A sign inside, with letters and digits or letters of both cases: no name has it.
    if (c.classic > 0) {
        // where the signs stand: one at the front is a sigil ($var, @user, #tag), one at
        // the back an operator or a mark of a name (foo!, x?)
        qsizetype inner = 0;
        for (qsizetype i = 1; i < v.size(); ++i) inner += isClassicSign(v[i]);
        qsizetype firstSign = 0;
        while (firstSign < v.size() && !isClassicSign(v[firstSign])) ++firstSign;
        const bool afterText = std::any_of(v.begin(), v.begin() + firstSign, [](QChar ch) { return ch.isLetterOrNumber(); });
        if (!afterText) inner = 0;
        // signs that only end the value (Belzie**, uint32_t*, Sommer2019!)
        qsizetype trailing = 0;
        while (trailing < v.size() && isClassicSign(v[v.size() - 1 - trailing])) ++trailing;
        const bool trailingOnly = inner > 0 && inner == trailing && v.size() > trailing;
        const bool mixed = (c.digits > 0 && c.letters() > 0) || (c.lower > 0 && c.upper > 0);
        if (inner > 0 && mixed) {
            // an expression of code (a+b, x*2, i==j) has names on both sides; a
            // password has no operator between two whole names
            static const QRegularExpression expression(
                QStringLiteral(R"(^[A-Za-z_][\w.]*\s*(?:[-+*/%&|^]|==|!=|<=|>=|&&|\|\|)=?\s*[\w.]+(?:\(\))?$)"));
            const bool codeLike = place == Place::bare && expression.match(v).hasMatch() &&
                                  !(c.upper > 0 && c.lower > 0 && c.digits > 0);
            const bool pointer = trailingOnly && QStringView(u"*&^+~").contains(v.back());
            // a pattern of a shell (Darwin*arm64): its only sign is the star
            const bool glob = std::all_of(v.begin(), v.end(), [](QChar ch) { return !isClassicSign(ch) || ch == u'*'; });
            if (glob) return false;
            if (!codeLike && !pointer && !(trailingOnly && c.digits == 0) && !operandsOfCode(v)) return true;
        }
    }
    if (place == Place::bare) {
        // In a sentence a word with letters of both cases and a number no name has
        // (Kiesel88Stein), a word as people make passwords of it (Fahrstuhl8,
        // Tiger.Anker-69), syllables (PuBoSuRe5), nothing less: prose names products
        // and types.
        return (identifier && c.upper > 0 && c.lower > 0 && c.digits >= 2 && !v.contains(u'.') && !digitsOfAName(v)) ||
               wordWithNumber(v) || syllables(v);
    }
    // The name of a file says "1" and "2" for versions and copies (Recursive1.psm1).
    if (place == Place::fileName && c.digits == 1) return false;
    if (wordWithNumber(v) || syllables(v)) return true;
    // Letters of both cases and digits, the digits not those of a name.
    if (c.upper > 0 && c.lower > 0 && c.digits > 0 && !digitsOfAName(v)) {
        // A name in capitals with a number (HTTP2_ENABLED) or a constant is no secret.
        const std::vector<Run> runs = runsOf(v);
        int mixedWords = 0;
        for (const Run& r : runs) {
            if (!r.digits && std::any_of(r.text.begin(), r.text.end(), [](QChar ch) { return ch.isLower(); })) ++mixedWords;
        }
        if (mixedWords > 0) return true;
    }
    // A digit inside a lower-case word, as passwords write letters.
    if (c.lower > 0 && c.digits > 0 && leetWord(v)) return true;
    return false;
}

// ---- where values stand -----------------------------------------------------------------

// The end of an unquoted value that starts at p.
// What ends a value: after "=" a comma or a semicolon too (a=1, b=2; k=v;), after a
// colon also the next colon (fields of a line: host:port:db:user:password), after a
// flag only a blank (-u user,password).
enum class Ends { assignment, colon, flag };

qsizetype valueEnd(QStringView s, qsizetype p, Ends ends = Ends::assignment) {
    const QStringView stops = ends == Ends::flag ? QStringView(u"\"'`<>)]}|") : ends == Ends::colon
                                                    ? QStringView(u",;:\"'`<>)]}|")
                                                    : QStringView(u",;\"'`<>)]}|");
    qsizetype e = p;
    while (e < s.size() && !s[e].isSpace() && !stops.contains(s[e])) ++e;
    // a trailing full stop or colon belongs to the sentence
    while (e > p && QStringView(u".:").contains(s[e - 1])) --e;
    return e;
}

// Judges a candidate; a value that holds assignments of its own (a=b&c=d, k:v) is
// judged by its parts.
void judge(QStringView s, qsizetype a, qsizetype b, Place place, std::vector<Span>& spans, int depth = 0) {
    while (a < b && s[a].isSpace()) ++a;
    while (b > a && s[b - 1].isSpace()) --b;
    if (b - a < 8) return;
    const QStringView v = s.mid(a, b - a);
    // a key a test types after the text (Cypress: 'x{enter}')
    static const QRegularExpression typedKey(QStringLiteral(R"(\{(?:enter|tab|esc)\}$)"));
    if (const auto m = typedKey.match(v); m.hasMatch() && depth == 0) {
        judge(s, a, a + m.capturedStart(), place, spans, depth + 1);
        return;
    }
    // a scheme before a hash or a password ({PLAIN}x, {SSHA}x)
    static const QRegularExpression scheme(QStringLiteral(R"(^\{[A-Z0-9-]{2,16}\})"));
    if (const auto m = scheme.match(v); m.hasMatch()) {
        judge(s, a + m.capturedLength(), b, place, spans, depth + 1);
        return;
    }
    static const QRegularExpression assignment(QStringLiteral(R"(^[A-Za-z_][\w.-]*=)"));
    if (!assignment.match(v).hasMatch() && madeSecret(v, place, s)) {
        add(spans, a, b);
        return;
    }
    if (depth > 2) return;
    // key=value pairs inside (a query string, options of a mount, a connection string)
    static const QRegularExpression pair(QStringLiteral(R"((?:^|[&;,?])[\w.-]+=([^&;,]+))"));
    auto it = pair.globalMatch(v);
    while (it.hasNext()) {
        const auto m = it.next();
        judge(s, a + m.capturedStart(1), a + m.capturedEnd(1), Place::value, spans, depth + 1);
    }
    // A path alone (the name of a file): each of its names, and the words of a name
    // (wifi-kennwort-Brezel2024.txt)
    if ((v.contains(u'/') || v.contains(u'\\')) && a == 0 && b == s.size() && !v.contains(QLatin1String("://"))) {
        qsizetype x = 0;
        for (qsizetype k = 0; k <= v.size(); ++k) {
            if (k < v.size() && v[k] != u'/' && v[k] != u'\\') continue;
            if (k - x >= 8) {
                judge(s, a + x, a + k, Place::fileName, spans, depth + 1);
                qsizetype y = x;
                bool afterName = false;  // the word before names a secret (wifi-passwort-x)
                for (qsizetype j = x; j <= k; ++j) {
                    if (j < k && !QStringView(u"-_.").contains(v[j])) continue;
                    const QStringView word = v.mid(y, j - y);
                    if (afterName && plausibleSecret(word)) add(spans, a + y, a + j);
                    else if (j - y >= 8 && (y > x || j < k)) judge(s, a + y, a + j, Place::fileName, spans, 3);
                    afterName = classifyName(word) == NameKind::strong;
                    y = j + 1;
                }
            }
            x = k + 1;
        }
        return;
    }
    // user,password (lftp -u)
    if (v.count(u',') == 1 && place == Place::value) {
        const qsizetype comma = v.indexOf(u',');
        judge(s, a + comma + 1, b, Place::value, spans, depth + 1);
    }
    // user:password and name:value
    const qsizetype colon = v.indexOf(u':');
    if (colon > 0 && colon + 1 < v.size() && v[colon + 1] != u'/' && v[colon + 1] != u':' && v.count(u':') == 1) {
        judge(s, a + colon + 1, b, Place::value, spans, depth + 1);
    }
}

// Git's binary patches write base85 lines: a length letter and groups of five.
bool isBase85Line(QStringView s) {
    if (s.size() < 6 || (s.size() - 1) % 5 != 0) return false;
    const QChar n = s.front();
    if (!((n >= u'A' && n <= u'Z') || (n >= u'a' && n <= u'z'))) return false;
    return std::all_of(s.begin() + 1, s.end(), [](QChar c) {
        return c.isLetterOrNumber() || QStringView(u"!#$%&()*+-;<=>?@^_`{|}~").contains(c);
    });
}

}  // namespace

void shapedValues(QStringView s, std::vector<Span>& spans) {
    if (s.size() < 8 || isBase85Line(s.trimmed())) return;
    // A recovery key of BitLocker: eight groups of six digits.
    static const QRegularExpression recoveryKey(QStringLiteral(R"((?<![\d-])\d{6}(?:-\d{6}){7}(?![\d-]))"));
    for (auto it = recoveryKey.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        add(spans, m.capturedStart(), m.capturedEnd());
    }
    std::vector<bool> taken(size_t(s.size()) + 1, false);
    auto judgeAt = [&](qsizetype a, qsizetype b, Place place) {
        if (b <= a) return;
        for (qsizetype k = a; k < b; ++k) taken[size_t(k)] = true;
        judge(s, a, b, place, spans);
    };
    // Quoted literals: what stands between a pair of quotes without blanks. An
    // apostrophe inside a word (don't) opens nothing.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar q = s[i];
        if (q != u'"' && q != u'\'' && q != u'`') continue;
        if (q == u'\'' && i > 0 && s[i - 1].isLetterOrNumber()) continue;
        qsizetype e = i + 1;
        while (e < s.size() && s[e] != q) {
            if (s[e] == u'\\') ++e;
            ++e;
        }
        if (e >= s.size()) break;
        const QStringView inner = s.mid(i + 1, e - i - 1);
        static const QRegularExpression bracketed(QStringLiteral(R"(\(.*\)|\[.*\])"));
        if (!inner.contains(u' ') && !bracketed.match(inner).hasMatch()) judgeAt(i + 1, e, Place::value);
        i = e;
    }
    // Values after "=", ":", ":=", "=>", and the argument of a flag.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        qsizetype p = -1;
        if (c == u'=' && (i + 1 >= s.size() || s[i + 1] != u'=') && (i == 0 || !QStringView(u"=!<>").contains(s[i - 1]))) {
            p = i + 1 + (i + 1 < s.size() && s[i + 1] == u'>');
        } else if (c == QChar(0xFF1A) || c == QChar(0xFF1D)) {
            p = i + 1;  // the full-width colon and equals sign of CJK text
        } else if (c == u':' && i > 0 && (i + 1 >= s.size() || (s[i + 1] != u':' && s[i + 1] != u'/' && s[i + 1] != u'\\')) &&
                   s[i - 1] != u':') {
            p = i + 1 + (i + 1 < s.size() && s[i + 1] == u'=');
        } else if ((c == u'-' || c == u'/') && (i == 0 || s[i - 1].isSpace())) {
            // -p value, --password value, /p:value, /RP value
            qsizetype e = i + 1;
            if (e < s.size() && s[e] == u'-') ++e;
            const qsizetype nameStart = e;
            while (e < s.size() && (s[e].isLetterOrNumber() || s[e] == u'-' || s[e] == u'_')) ++e;
            if (e == nameStart) continue;
            if (c == u'-' && e - nameStart > 1 && e - i == e - nameStart + 1 && (e >= s.size() || s[e] != u'=')) {
                // -pSecret, -hpSecret: a flag of one or two letters with its value attached
                const qsizetype end = valueEnd(s, nameStart + 1);
                const std::size_t before = spans.size();
                judgeAt(nameStart + 1, end, Place::value);
                if (spans.size() == before && end - nameStart > 3) judgeAt(nameStart + 2, end, Place::value);
                if (spans.size() != before) continue;
            }
            if (e < s.size() && s[e] == u' ') {
                const qsizetype v = skipBlanks(s, e);
                if (v < s.size() && s[v] != u'-' && s[v] != u'/') p = v;
            }
        }
        if (p < 0) continue;
        const Ends ends = c == u'=' ? Ends::assignment : c == u':' ? Ends::colon : Ends::flag;
        p = skipBlanks(s, p);
        if (p >= s.size() || QStringView(u"\"'`").contains(s[p])) continue;  // quoted: judged above
        if (taken[size_t(p)]) continue;
        const Span v{p, valueEnd(s, p, ends)};
        if (isCode(s, v) || isCodeWord(s.mid(v.start, v.end - v.start))) continue;
        judgeAt(v.start, v.end, Place::value);
    }
    // Fields of a row: cells of a table, values of a CSV or tab-separated row. The
    // arguments of a call are code, not fields (its literals were judged above).
    const qsizetype open = s.indexOf(u'(');
    const bool call = open >= 0 && s.indexOf(u')', open) > open;
    qsizetype lead = 0;
    while (lead < s.size() && s[lead].isSpace()) ++lead;
    qsizetype tail = s.size();
    while (tail > lead && s[tail - 1].isSpace()) --tail;
    const QStringView row = s.mid(lead, tail - lead);
    for (QChar sep : {u'|', u',', u'\t', u';'}) {
        if (row.count(sep) < 2 || (call && sep != u'|' && sep != u'\t')) continue;
        qsizetype a = lead;
        for (qsizetype i = lead; i <= tail; ++i) {
            if (i < tail && s[i] != sep) continue;
            qsizetype x = a, y = i;
            while (x < y && s[x].isSpace()) ++x;
            while (y > x && s[y - 1].isSpace()) --y;
            a = i + 1;
            if (y <= x || std::any_of(taken.begin() + x, taken.begin() + y, [](bool t) { return t; })) continue;
            const QStringView field = s.mid(x, y - x);
            if (field.contains(u' ') || QStringView(u"\"'`{[").contains(field.front()) || isCodeWord(field)) continue;
            judgeAt(x, y, Place::value);
        }
    }
    // A line of a few words, as daemons and devices write their settings (bindpw x,
    // enable secret x, "user" * "x" *): each word after the first is a value.
    static const QRegularExpression words(QStringLiteral(R"(\S+)"));
    static const QRegularExpression publicKey(
        QStringLiteral(R"((ssh-(rsa|dss|ed25519)|ecdsa-sha2-\w+|sk-ssh-\S+|sk-ecdsa-\S+)\s+AAAA)"));
    const QStringView trimmed = s.trimmed();
    const qsizetype wordCount = trimmed.isEmpty() ? 0 : trimmed.count(u' ') + trimmed.count(u'\t') + 1;
    auto it = words.globalMatch(s);
    bool first = true;
    while (it.hasNext()) {
        const auto m = it.next();
        qsizetype a = m.capturedStart();
        qsizetype b = m.capturedEnd();
        // punctuation of a sentence around a word
        while (a < b && QStringView(u"([{<\"'`").contains(s[a])) ++a;
        while (b > a && QStringView(u".,;:)]}>\"'`").contains(s[b - 1])) --b;
        if (b <= a || std::any_of(taken.begin() + a, taken.begin() + b, [](bool t) { return t; })) {
            first = false;
            continue;
        }
        // A flag: its value, attached or not, is judged with the flags above.
        if (isCodeWord(s.mid(a, b - a)) || s[a] == u'-') {
            first = false;
            continue;
        }
        // A name: what an assignment, a key or a call follows.
        const qsizetype next = skipBlanks(s, m.capturedEnd());
        if (b == m.capturedEnd() && next < s.size() && QStringView(u"=:(").contains(s[next]) &&
            !s.mid(next).startsWith(QLatin1String("=="))) {
            first = false;
            continue;
        }
        // The key of a public key line is public.
        if (s.mid(a, b - a).startsWith(QLatin1String("AAAA")) && publicKey.match(s).hasMatch()) {
            first = false;
            continue;
        }
        const Place place = ((!first && wordCount <= 6) || wordCount == 1) ? Place::value : Place::bare;
        first = false;
        judgeAt(a, b, place);
    }
}

}  // namespace zorvik::secret_scan
