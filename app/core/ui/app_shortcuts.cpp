/*
 * Builds the key sequences the screens share and checks a single key press against them, for code
 * that reads QKeyEvent directly rather than through a QShortcut.
 */
#include "core/ui/app_shortcuts.h"

namespace zorvik {

QKeySequence AppShortcuts::primary(Qt::Key key) {
    return QKeySequence(QKeyCombination(Qt::ControlModifier, key));
}

QList<QKeySequence> AppShortcuts::reload() {
    return {QKeySequence(Qt::Key_F5), primary(Qt::Key_R)};
}

QList<QKeySequence> AppShortcuts::deleteKeys() {
    return {QKeySequence(Qt::Key_Delete)};
}

QList<QKeySequence> AppShortcuts::contextMenuKeys() {
    return {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)};
}

bool AppShortcuts::matches(const QKeyEvent& event, const QList<QKeySequence>& sequences) {
    // The keypad flag is dropped so that a keypad key matches like its main-keyboard twin;
    // sequences of more than one chord never match.
    const QKeyCombination pressed(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key()));
    for (const QKeySequence& sequence : sequences) {
        if (sequence.count() == 1 && sequence[0] == pressed) return true;
    }
    return false;
}

}  // namespace zorvik
