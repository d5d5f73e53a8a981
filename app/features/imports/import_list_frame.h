#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace zorvik {

class AppLocalizations;

// What frames the list of both imports: above it a line that counts the repositories
// with a text button that ticks (or clears) them all, and the notice that the search
// stopped early; below it the button that adds the chosen ones.
class ImportListFrame {
public:
    struct Names {
        QString count;
        QString toggle;
        QString truncated;
        QString add;
    };

    // Adds the count line and the notice to `column`, which lays out `page`.
    ImportListFrame(QVBoxLayout* column, QWidget* page, const Names& names);
    // Adds the row of the add button to `column`, after the list, and answers the button.
    QPushButton* addBottom(QVBoxLayout* column);

    QLabel* count() const { return count_; }
    QPushButton* toggle() const { return toggle_; }
    QLabel* truncated() const { return truncated_; }
    QPushButton* add() const { return add_; }

    // The buttons for `selected` chosen repositories: the toggle shows only when
    // something can be ticked; nothing is pressable while the page is busy.
    void refresh(const AppLocalizations& texts, bool busy, qsizetype selected, bool canTick,
                 const QString& toggleText);

private:
    QLabel* count_;
    QPushButton* toggle_;
    QLabel* truncated_;
    QPushButton* add_;
};

}  // namespace zorvik
