#pragma once

#include <QKeyEvent>
#include <QKeySequence>
#include <QList>

namespace zorvik {

// The key combinations the screens bind. Shortcuts made from them repeat while the
// keys are held (QShortcut's default).
class AppShortcuts {
public:
    AppShortcuts() = delete;

    // `key` with Control held (Command on macOS, where Qt maps Control to it).
    static QKeySequence primary(Qt::Key key);
    // F5 or Ctrl+R.
    static QList<QKeySequence> reload();
    static QList<QKeySequence> deleteKeys();
    // The Menu key or Shift+F10: the context menu of the focused row.
    static QList<QKeySequence> contextMenuKeys();

    // Whether a key press is exactly one of the single-key combinations; the keypad
    // flag does not count as a modifier.
    static bool matches(const QKeyEvent& event, const QList<QKeySequence>& sequences);
};

}  // namespace zorvik
