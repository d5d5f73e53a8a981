/*
 * Checks a proposed branch name against git's reference-name rules and returns a German message
 * for the first rule it breaks, or nullopt when it passes. The checks run in a fixed order, so a
 * name that breaks several rules gets the message of the earliest one.
 */
#include "core/git/branch_name_problem.h"

#include <QStringList>

namespace zorvik {

namespace {

bool isForbiddenCharacter(QChar c) {
    const char16_t u = c.unicode();
    // Control characters, space (0x20) and DEL all count as forbidden, which is why the later
    // message names spaces.
    if (u <= 0x20 || u == 0x7f) return true;
    switch (u) {
    case u'~': case u'^': case u':': case u'?': case u'*': case u'[': case u'\\':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<QString> branchNameProblem(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("Bitte einen Namen eingeben");
    if (name == u"@") {
        return QStringLiteral("Der Name „@“ ist nicht erlaubt, er steht in Git für HEAD");
    }
    if (name.startsWith(u'-')) return QStringLiteral("Der Name darf nicht mit „-“ beginnen");
    // For example, "a//b" fails here, before any per-component check.
    if (name.startsWith(u'/') || name.endsWith(u'/') || name.contains(QStringLiteral("//"))) {
        return QStringLiteral(
            "Schrägstriche dürfen nicht am Anfang oder Ende stehen oder doppelt vorkommen");
    }
    if (name.endsWith(u'.')) return QStringLiteral("Der Name darf nicht mit einem Punkt enden");
    if (name.contains(QStringLiteral(".."))) {
        return QStringLiteral("Der Name darf „..“ nicht enthalten");
    }
    if (name.contains(QStringLiteral("@{"))) {
        return QStringLiteral("Der Name darf „@{“ nicht enthalten");
    }
    for (const QChar c : name) {
        if (isForbiddenCharacter(c)) {
            return QStringLiteral("Leerzeichen und die Zeichen ~ ^ : ? * [ \\ sind nicht erlaubt");
        }
    }
    // Slashes at the ends and doubled slashes are already rejected, so every part is non-empty.
    // For example, "feat/.x" fails on its second part.
    const QStringList components = name.split(u'/');
    for (const QString& component : components) {
        if (component.startsWith(u'.')) {
            return QStringLiteral("Ein Teil des Namens darf nicht mit einem Punkt beginnen");
        }
        // Every part is checked, so "x.lock/y" fails as well as "y/x.lock".
        if (component.endsWith(QStringLiteral(".lock"))) {
            return QStringLiteral("Ein Teil des Namens darf nicht auf „.lock“ enden");
        }
    }
    return std::nullopt;
}

}  // namespace zorvik
