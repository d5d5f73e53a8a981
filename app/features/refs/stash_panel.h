#pragma once

#include "core/async/busy_gate.h"
#include "core/git/git_models.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zorvik {

class GitService;
class Watcher;

enum class StashAction { apply, pop, drop };

// The stashes of one clone: a message field and "Create stash" over the list, each
// stash with "Apply", "Apply and delete" and "Delete". One operation at a time; each
// ends with a plain notice (also when the panel went meanwhile), the clone's stashes
// and status invalidated and the change callback called.
class StashPanel : public QWidget {
    Q_OBJECT
public:
    // `onChange` runs after every operation, also one that ends after the panel went:
    // a caller that may be gone by then guards itself.
    StashPanel(QString storedClonePath, bool hasChanges, std::function<void()> onChange = {},
               QWidget* parent = nullptr);

    const QString& storedClonePath() const { return storedClonePath_; }
    bool hasChanges() const { return hasChanges_; }
    void setHasChanges(bool hasChanges);
    bool isBusy() const { return busy_; }
    // The owning screen's one hold: every operation takes it first and starts nothing
    // while it is refused; while the screen runs something of its own (setPageBusy)
    // the entries are off.
    void setHoldBusy(BusyGate holdBusy) { holdBusy_ = std::move(holdBusy); }
    void setPageBusy(bool busy);
    // The stashes shown (empty while none are known).
    const QList<StashEntry>& entries() const { return entries_; }

    QCoro::Task<> _create();
    QCoro::Task<> _act(StashEntry entry, StashAction action);

signals:
    void busyChanged(bool busy);

private:
    // Answers the notice of the operation's success.
    using Call = std::function<QFuture<QString>(const GitService& git, const QString& folder)>;
    QCoro::Task<> runOperation(Call call, BusyHold hold);
    bool blocked() const { return busy_ || pageBusy_; }
    void setBusy(bool busy);
    void rebuild(Watcher& w);
    void showRows();
    void refreshEnabled();

    QString storedClonePath_;
    bool hasChanges_;
    std::function<void()> onChange_;
    bool busy_ = false;
    bool pageBusy_ = false;
    BusyGate holdBusy_;
    QList<StashEntry> entries_;

    QLineEdit* _message;
    QPushButton* create_;
    QProgressBar* loading_;
    QLabel* state_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
};

// The narrow layout's page of a clone's stashes: "Stashes" over a stash panel whose
// has-changes flag follows the clone's status (false while it has no value).
class StashesPage : public QWidget {
    Q_OBJECT
public:
    explicit StashesPage(QString storedClonePath, QWidget* parent = nullptr);
    StashPanel* panel() const { return panel_; }
    // The opening screen's one hold (see StashPanel::setHoldBusy).
    void setHoldBusy(BusyGate holdBusy) { panel_->setHoldBusy(std::move(holdBusy)); }
    void setPageBusy(bool busy) { panel_->setPageBusy(busy); }

private:
    StashPanel* panel_;
};

}  // namespace zorvik
