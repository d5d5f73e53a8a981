#pragma once

// The pieces the secret filter's readers share: what a value is, how a name is read,
// and the tests a value passes before it counts as secret. Internal to the filter.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QRegularExpression>

#include <vector>

namespace zorvik::secret_scan {

// Where a value stands in a line: [start, end) in UTF-16 code units.
struct Span {
    qsizetype start;
    qsizetype end;
};

// Whether a name says that its value is secret (strong), may be (weak: "key" and its
// translations, whose values are often harmless), or neither.
enum class NameKind { none, weak, strong };

bool isNameChar(QChar c);
// The parts of an identifier in lower case: split at separators, at a change from
// lower case or digits to upper case, and where letters and digits meet.
QStringList partsOf(QStringView name);
NameKind classifyName(QStringView name);
bool equalsAny(QStringView value, std::initializer_list<const char*> words);
// Values that are no secret themselves: nothing, a reference, a format, a keyword, a mask.
bool isSafeValue(QStringView v);
// Whether a value given to a weak name or passed to a call could be a secret.
bool plausibleSecret(QStringView v);
double entropy(QStringView s);
bool isHexDigit(QChar c);
bool saysHash(QStringView line);
bool saysSecretNearby(QStringView line);
// Whether a run of base64, base32, hexadecimal or URL-safe characters looks random.
bool looksRandom(QStringView run, QStringView line, qsizetype minimum = 16);
bool isStop(QChar c);
// The value that starts at `p` (quoted or up to a stop), without its quotes.
Span valueAt(QStringView s, qsizetype p);
qsizetype skipBlanks(QStringView s, qsizetype p);
int wordsAfter(QStringView s, qsizetype p);
// An unquoted value that is code: a call, a member, a variable an operator follows.
bool isCode(QStringView s, Span v);
void add(std::vector<Span>& spans, qsizetype start, qsizetype end);

}  // namespace zorvik::secret_scan

namespace zorvik {
struct SecretTableColumns;
}

namespace zorvik::secret_scan {

// secret_words.cpp: names of secrets beyond the six languages of classifyName's own
// tables, and names written as several words.
// The kind a name has in another language (`compact`: its parts joined, lower case).
NameKind otherLanguageName(const QString& compact, const QStringList& parts);
const QRegularExpression& phraseNames();
// Whether a name means a secret only in a language beyond the six of the main tables.
bool foreignName(QStringView name);
// Whether an unquoted value after such a name is a word of the sentence that goes on
// (letters alone, a script without blanks) rather than a value.
bool sentenceWord(QStringView value);
bool unspacedSentence(QStringView value);
// Values that prose, tables and logs give to a secret's name in any language the
// filter knows ("with password 'x'", "das Passwort lautet x", "PIN: 1234").
void proseValues(QStringView line, std::vector<Span>& spans);
// The cells of rows under a table header (Markdown or delimited) that names a secret
// column: `table` keeps the header from line to line.
void tableValues(QStringView line, SecretTableColumns& table, std::vector<Span>& spans);

// secret_tools.cpp: values that tools, daemons, devices and databases take in places
// of their own (statements, credential lines, command lines). What a line says of the
// lines after it: a prompt for a password that a script answers, an inline block of a
// user and a password, a file of name:password pairs being written.
struct ToolLines {
    int& promptLines;
    int& blockLine;
    bool& pairLines;
};
void toolValues(QStringView line, ToolLines state, std::vector<Span>& spans);

// secret_shape.cpp: values that look made by a person or a program to be secret,
// where a value stands, whatever names stand around them.
void shapedValues(QStringView line, std::vector<Span>& spans);

}  // namespace zorvik::secret_scan
