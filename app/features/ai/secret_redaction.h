#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace zorvik {

// What stands in the prompt where a value was taken out.
inline const QString secretPlaceholder = QStringLiteral("[geschwärzt]");

// The columns of a table being read (Markdown, or fields split by a delimiter) whose
// header names a secret: the rows below give their values.
struct SecretTableColumns {
    char16_t delimiter = 0;  // none while no such table is read
    int fields = 0;
    std::vector<int> secret;
    bool ruled = false;  // a Markdown header counts once the rule under it came
};

// Takes values that look secret out of the lines of one text (a file's diff, a path),
// fed in order: a name on one line can make the next lines' value secret. Each line is
// read as a reader of the prompt would read it: JSON escapes decoded, a carriage
// return, U+2028 and U+2029 ending a line, UTF-16 shown as text without its zero bytes.
// What counts as a value: runs that look random (length, character classes and
// entropy), values given to names that mean password, secret, key or token (also in
// German, Italian, French, Spanish, Portuguese and some twenty other languages, with or
// without "=" or ":", or on the line after the name), values that a sentence, a log
// line or a table under a header naming a secret gives them ("the password is x",
// "密码是x", "| user | password |"), string literals passed on to calls that log in,
// connect, sign or encode, the values of flags that take a password, cookies,
// credentials in connection strings, seed phrases and keys written as lists of bytes;
// and, with no name at all, a value shaped as made to be secret (a word with a number
// and a sign, cases and digits mixed as no name mixes them, a run without a pattern)
// wherever a value stands: quoted, assigned, a flag's argument, a field of a row.
class SecretRedactor {
public:
    // The line with every value found replaced by secretPlaceholder (zero bytes of
    // UTF-16 text dropped); the line as it came when nothing was found.
    QString redact(QStringView line);
    // How many values were replaced so far.
    int replaced() const { return replaced_; }

private:
    int pending_ = 0;         // lines after a secret name that still may carry its value
    int dataIndent_ = -1;     // the indentation of a YAML "data:" block being read
    bool secretKind_ = false; // the text declared a Kubernetes Secret
    SecretTableColumns table_;
    int promptLines_ = 0;     // lines after a prompt for a password that may send the answer
    int blockLine_ = 0;       // the line within an inline block of a user and a password
    bool pairLines_ = false;  // the lines are name:password pairs written to a file of secrets
    int replaced_ = 0;
};

// The line as the filters read it: UTF-16 zero bytes dropped, JSON escapes decoded and
// every character that ends a line (CR, U+2028, U+2029 and decoded "\n") a line feed.
QString _readableLine(QStringView line);

}  // namespace zorvik
