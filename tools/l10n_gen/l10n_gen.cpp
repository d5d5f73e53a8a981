// Generates the localisation classes from the message catalogue.
//
//   zorvik_l10n_gen OUTPUT_FOLDER CATALOGUE.json...
//
// Each catalogue file is one JSON object: message name -> entry. An entry has
//   "params": ["name", "count:int", ...]   (optional; the type defaults to text)
//   "plural": "count"                       (optional; the int parameter that picks the form)
//   "en", "de", "it": the text, or for a counted message an object with the forms
//                     "one" and "other" and optionally "zero" (the same forms in all
//                     three languages).
// Texts name parameters as {name}; "{{" and "}}" stand for braces. The generator
// refuses duplicates, missing languages or forms, empty texts and placeholders that
// differ between the languages, so that a mistake fails the build.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace {

const QStringList kLanguages = {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("it")};
const QStringList kClasses = {QStringLiteral("AppLocalizationsDe"), QStringLiteral("AppLocalizationsEn"),
                              QStringLiteral("AppLocalizationsIt")};
const QStringList kForms = {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("other")};

struct Param {
    QString name;
    QString type;  // "String" or "int"
};

struct Segment {
    bool placeholder;
    QString text;
};

struct Message {
    QString name;
    QString file;
    QList<Param> params;
    QString plural;                                 // empty: not counted
    std::map<QString, std::map<QString, QString>> texts;  // language -> form ("" for plain) -> text
};

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QList<Segment> parse(const QString& text, const QString& where) {
    QList<Segment> out;
    QString literal;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'{' && i + 1 < text.size() && text[i + 1] == u'{') {
            literal += u'{';
            ++i;
        } else if (c == u'}' && i + 1 < text.size() && text[i + 1] == u'}') {
            literal += u'}';
            ++i;
        } else if (c == u'{') {
            const qsizetype end = text.indexOf(u'}', i);
            if (end < 0) fail(where + QStringLiteral(": unclosed placeholder"));
            if (!literal.isEmpty()) out.append({false, literal});
            literal.clear();
            out.append({true, text.mid(i + 1, end - i - 1)});
            i = end;
        } else if (c == u'}') {
            fail(where + QStringLiteral(": lone }"));
        } else {
            literal += c;
        }
    }
    if (!literal.isEmpty()) out.append({false, literal});
    return out;
}

QSet<QString> placeholders(const QString& text, const QString& where) {
    QSet<QString> names;
    for (const auto& s : parse(text, where)) {
        if (s.placeholder) names.insert(s.text);
    }
    return names;
}

QString cppLiteral(const QString& text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '"': out += QStringLiteral("\\\""); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '?': out += QStringLiteral("\\?"); break;  // no trigraphs
        default: out += c;
        }
    }
    return u'"' + out + u'"';
}

QString expression(const Message& m, const QString& text) {
    QStringList parts;
    for (const auto& s : parse(text, m.name)) {
        if (!s.placeholder) {
            parts.append(QStringLiteral("QStringLiteral(%1)").arg(cppLiteral(s.text)));
            continue;
        }
        const auto it = std::find_if(m.params.begin(), m.params.end(), [&](const Param& p) { return p.name == s.text; });
        parts.append(it->type == QLatin1String("int") ? QStringLiteral("QString::number(%1)").arg(s.text)
                                                      : s.text);
    }
    // Every part is a QString already (literal, text parameter or formatted number).
    return parts.join(QStringLiteral(" + "));
}

QString signature(const Message& m, const QString& cls) {
    QStringList args;
    for (const auto& p : m.params) {
        args.append(p.type == QLatin1String("int") ? QStringLiteral("qint64 %1").arg(p.name)
                                                   : QStringLiteral("const QString& %1").arg(p.name));
    }
    return QStringLiteral("QString %1%2(%3) const").arg(cls.isEmpty() ? QString() : cls + QStringLiteral("::"), m.name, args.join(QStringLiteral(", ")));
}

Message readMessage(const QString& name, const QJsonObject& entry, const QString& file) {
    static const QRegularExpression identifier(QStringLiteral("^[a-z][A-Za-z0-9]*$"));
    const QString where = file + QStringLiteral(": ") + name;
    if (!identifier.match(name).hasMatch()) fail(where + QStringLiteral(": not a lowerCamelCase name"));
    Message m{name, file, {}, {}, {}};
    QSet<QString> names;
    for (const auto& v : entry.value(QStringLiteral("params")).toArray()) {
        const QStringList parts = v.toString().split(u':');
        Param p{parts.value(0), parts.value(1, QStringLiteral("String"))};
        if (!identifier.match(p.name).hasMatch() || names.contains(p.name)) fail(where + QStringLiteral(": bad parameter ") + p.name);
        if (p.type != QLatin1String("String") && p.type != QLatin1String("int")) fail(where + QStringLiteral(": unknown type ") + p.type);
        names.insert(p.name);
        m.params.append(p);
    }
    bool counted = false;
    for (const auto& language : kLanguages) {
        if (entry.value(language).isObject()) counted = true;
    }
    if (counted) {
        m.plural = entry.value(QStringLiteral("plural")).toString();
        if (m.plural.isEmpty()) {
            for (const auto& p : m.params) {
                if (p.type == QLatin1String("int")) {
                    if (!m.plural.isEmpty()) fail(where + QStringLiteral(": name the counting parameter with \"plural\""));
                    m.plural = p.name;
                }
            }
        }
        const auto it = std::find_if(m.params.begin(), m.params.end(), [&](const Param& p) { return p.name == m.plural; });
        if (it == m.params.end() || it->type != QLatin1String("int")) fail(where + QStringLiteral(": a counted message needs an int parameter"));
    }
    for (const auto& key : entry.keys()) {
        if (!kLanguages.contains(key) && key != QLatin1String("params") && key != QLatin1String("plural") &&
            key != QLatin1String("note")) {
            fail(where + QStringLiteral(": unknown field ") + key);
        }
    }
    for (const auto& language : kLanguages) {
        const QJsonValue v = entry.value(language);
        if (counted) {
            if (!v.isObject()) fail(where + QStringLiteral(": ") + language + QStringLiteral(" needs the counted forms"));
            const QJsonObject forms = v.toObject();
            for (const auto& form : forms.keys()) {
                if (!kForms.contains(form)) fail(where + QStringLiteral(": unknown form ") + form);
                m.texts[language][form] = forms.value(form).toString();
            }
            if (!forms.contains(QStringLiteral("one")) || !forms.contains(QStringLiteral("other"))) {
                fail(where + QStringLiteral(": ") + language + QStringLiteral(" needs the forms one and other"));
            }
        } else {
            if (!v.isString()) fail(where + QStringLiteral(": missing ") + language);
            m.texts[language][QString()] = v.toString();
        }
    }
    // The same forms with the same placeholders in every language, each text filled.
    const auto& reference = m.texts[QStringLiteral("en")];
    QSet<QString> used;
    for (const auto& language : kLanguages) {
        const auto& forms = m.texts[language];
        if (forms.size() != reference.size()) fail(where + QStringLiteral(": the languages have different forms"));
        for (const auto& [form, text] : forms) {
            if (!reference.count(form)) fail(where + QStringLiteral(": the languages have different forms"));
            if (text.trimmed().isEmpty()) fail(where + QStringLiteral(": empty text in ") + language);
            const QSet<QString> here = placeholders(text, where);
            if (here != placeholders(reference.at(form), where)) {
                fail(where + QStringLiteral(": placeholders differ in ") + language + u' ' + form);
            }
            for (const auto& n : here) {
                if (!names.contains(n)) fail(where + QStringLiteral(": unknown placeholder {") + n + u'}');
            }
            used.unite(here);
        }
    }
    for (const auto& p : m.params) {
        if (!used.contains(p.name) && p.name != m.plural) fail(where + QStringLiteral(": parameter ") + p.name + QStringLiteral(" is never shown"));
    }
    return m;
}

void writeFile(const QString& path, const QString& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot write ") + path);
    file.write(content.toUtf8());
}

QString header(const std::map<QString, Message>& messages) {
    QString h;
    QTextStream s(&h);
    s << "// Generated from app/l10n/messages/*.json by zorvik_l10n_gen; do not edit.\n"
         "#pragma once\n\n#include <QString>\n#include <QStringList>\n\n#include <tuple>\n#include <vector>\n\n"
         "namespace zorvik {\n\nclass AppLocalizationsDelegate;\n\n"
         "// Every user-visible text in German, English and Italian. Plain messages take\n"
         "// no arguments; counted ones pick their form by the count.\n"
         "class AppLocalizations {\npublic:\n"
         "    explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}\n"
         "    virtual ~AppLocalizations() = default;\n\n"
         "    // \"de\", \"en\" or \"it\".\n"
         "    const QString& localeName() const { return localeName_; }\n"
         "    // The localisation provider of the application shell.\n"
         "    static const AppLocalizationsDelegate& delegate();\n\n";
    for (const auto& [name, m] : messages) s << "    virtual " << signature(m, QString()) << " = 0;\n";
    s << "\n    // One message as written in the catalogue (for checks).\n"
         "    struct CatalogueEntry {\n        QString name;\n        QString file;\n        QStringList params;\n"
         "        QString plural;\n        // language, form (empty for a plain message), text\n"
         "        std::vector<std::tuple<QString, QString, QString>> texts;\n    };\n"
         "    static const std::vector<CatalogueEntry>& catalogue();\n\n"
         "private:\n    QString localeName_;\n};\n\n";
    for (qsizetype i = 0; i < kClasses.size(); ++i) {
        s << "class " << kClasses[i] << " final : public AppLocalizations {\npublic:\n"
          << "    " << kClasses[i] << "() : AppLocalizations(QStringLiteral(\"" << kLanguages[i] << "\")) {}\n";
        for (const auto& [name, m] : messages) s << "    " << signature(m, QString()) << " override;\n";
        s << "};\n\n";
    }
    s << "}  // namespace zorvik\n";
    return h;
}

QString source(const std::map<QString, Message>& messages) {
    QString c;
    QTextStream s(&c);
    s << "// Generated from app/l10n/messages/*.json by zorvik_l10n_gen; do not edit.\n"
         "#include \"l10n/app_localizations.h\"\n#include \"l10n/plural.h\"\n\n#include <iterator>\n#include <tuple>\n\nnamespace zorvik {\n\n";
    for (qsizetype i = 0; i < kClasses.size(); ++i) {
        const QString& language = kLanguages[i];
        for (const auto& [name, m] : messages) {
            s << signature(m, kClasses[i]) << " {\n";
            const auto& forms = m.texts.at(language);
            if (m.plural.isEmpty()) {
                s << "    return " << expression(m, forms.at(QString())) << ";\n";
            } else {
                const bool zero = forms.count(QStringLiteral("zero")) != 0;
                s << "    switch (pluralCategory(localeName(), " << m.plural << ", " << (zero ? "true" : "false") << ")) {\n";
                if (zero) s << "    case PluralCategory::zero:\n        return " << expression(m, forms.at(QStringLiteral("zero"))) << ";\n";
                s << "    case PluralCategory::one:\n        return " << expression(m, forms.at(QStringLiteral("one"))) << ";\n";
                s << "    default:\n        return " << expression(m, forms.at(QStringLiteral("other"))) << ";\n    }\n";
            }
            s << "}\n\n";
        }
    }
    // The catalogue is plain constant data turned into QStrings on first use: one
    // initializer of thousands of QString temporaries made this file take minutes to
    // compile.
    s << "namespace {\n\nstruct RawText {\n    const char* language;\n    const char* form;\n    const char* text;\n};\n\n"
         "struct RawEntry {\n    const char* name;\n    const char* file;\n    const char* plural;\n"
         "    int firstParam, paramCount, firstText, textCount;\n};\n\n";
    QStringList params;
    QStringList texts;
    QStringList entries;
    for (const auto& [name, m] : messages) {
        const qsizetype firstParam = params.size();
        for (const auto& p : m.params) params.append(cppLiteral(p.name + u':' + p.type));
        const qsizetype firstText = texts.size();
        for (const auto& language : kLanguages) {
            for (const auto& [form, text] : m.texts.at(language))
                texts.append(QStringLiteral("{\"%1\", %2, %3}").arg(language, cppLiteral(form), cppLiteral(text)));
        }
        entries.append(QStringLiteral("{%1, %2, %3, %4, %5, %6, %7}")
                           .arg(cppLiteral(m.name), cppLiteral(m.file), cppLiteral(m.plural))
                           .arg(firstParam)
                           .arg(params.size() - firstParam)
                           .arg(firstText)
                           .arg(texts.size() - firstText));
    }
    const auto table = [&s](const char* declaration, const QStringList& rows) {
        s << declaration << " = {\n";
        for (const QString& row : rows) s << "    " << row << ",\n";
        if (rows.isEmpty()) s << "    nullptr,\n";
        s << "};\n\n";
    };
    table("constexpr const char* kParams[]", params);
    table("constexpr RawText kTexts[]", texts);
    table("constexpr RawEntry kEntries[]", entries);
    s << "}  // namespace\n\n"
         "const std::vector<AppLocalizations::CatalogueEntry>& AppLocalizations::catalogue() {\n"
         "    static const std::vector<CatalogueEntry> entries = [] {\n"
         "        std::vector<CatalogueEntry> all;\n"
         "        all.reserve(std::size(kEntries));\n"
         "        for (const RawEntry& raw : kEntries) {\n"
         "            CatalogueEntry entry{QString::fromUtf8(raw.name), QString::fromUtf8(raw.file), {}, QString::fromUtf8(raw.plural), {}};\n"
         "            for (int i = raw.firstParam; i < raw.firstParam + raw.paramCount; ++i) entry.params.append(QString::fromUtf8(kParams[i]));\n"
         "            for (int i = raw.firstText; i < raw.firstText + raw.textCount; ++i)\n"
         "                entry.texts.emplace_back(QString::fromUtf8(kTexts[i].language), QString::fromUtf8(kTexts[i].form),\n"
         "                                         QString::fromUtf8(kTexts[i].text));\n"
         "            all.push_back(std::move(entry));\n"
         "        }\n"
         "        return all;\n"
         "    }();\n"
         "    return entries;\n}\n\n}  // namespace zorvik\n";
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: zorvik_l10n_gen OUTPUT_FOLDER CATALOGUE.json...\n");
        return 2;
    }
    try {
        std::map<QString, Message> messages;
        for (qsizetype i = 2; i < args.size(); ++i) {
            QFile file(args[i]);
            if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read ") + args[i]);
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
            const QString name = QFileInfo(args[i]).fileName();
            if (error.error != QJsonParseError::NoError) fail(name + QStringLiteral(": ") + error.errorString());
            if (!document.isObject()) fail(name + QStringLiteral(": not a JSON object"));
            const QJsonObject catalogue = document.object();
            for (const auto& key : catalogue.keys()) {
                if (!catalogue.value(key).isObject()) fail(name + QStringLiteral(": ") + key + QStringLiteral(" is not an object"));
                Message m = readMessage(key, catalogue.value(key).toObject(), name);
                if (messages.count(key)) fail(name + QStringLiteral(": ") + key + QStringLiteral(" is already defined in ") + messages.at(key).file);
                messages.emplace(key, std::move(m));
            }
        }
        const QString out = args[1] + QStringLiteral("/l10n");
        if (!QDir().mkpath(out)) fail(QStringLiteral("cannot create ") + out);
        writeFile(out + QStringLiteral("/app_localizations.h"), header(messages));
        writeFile(out + QStringLiteral("/app_localizations_generated.cpp"), source(messages));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvik_l10n_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
