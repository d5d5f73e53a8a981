#pragma once

#include "core/git/git_models.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zorvik {

class AppLocalizations;

// The branch card's first line: the branch, or what stands in for it.
QString _branchLabel(const RepoStatus& status, const AppLocalizations& texts);
// The branch card's second line: how many changes, and the upstream's distance.
QString _summary(const RepoStatus& status, const AppLocalizations& texts);

// One row of the card: a whole-width button with a hover and a focus mark.
class CardRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardRow(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The narrow change list's first item: the branch with its summary, new branch and
// the branches page; the history; the stashes; then the credentials tile.
class BranchCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openBranches;
        std::function<void()> createBranch;
        std::function<void()> openHistory;
        std::function<void()> openStashes;
    };

    explicit BranchCard(QWidget* parent = nullptr);

    // Absent callbacks disable their control.
    void update(const RepoStatus& status, const Actions& actions);
    // The credentials tile under the stashes row; null removes it.
    void setCredentialsTile(QWidget* tile);

    QString branchText() const;
    QString summaryText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Texts are looked up where the card is shown: it may be built before it has its place.
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // `subtitle` null: a row of one line.
    CardRow* addRow(const QString& objectName, const QString& icon, QLabel** title, QLabel** subtitle);
    void addDivider();
    void retranslate();

    QVBoxLayout* column_;
    CardRow* branchRow_;
    CardRow* historyRow_;
    CardRow* stashesRow_;
    QLabel* branch_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* history_ = nullptr;
    QLabel* historyHint_ = nullptr;
    QLabel* stashes_ = nullptr;
    QPushButton* newBranch_;
    QWidget* tileDivider_;
    QPointer<QWidget> tile_;
    Actions actions_;
    RepoStatus status_;
};

}  // namespace zorvik
