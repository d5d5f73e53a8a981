#pragma once

#include "core/async/busy_gate.h"
#include "core/git/cancel_token.h"
#include "core/git/git_credentials.h"
#include "core/git/git_models.h"
#include "core/git/git_progress.h"
#include "core/git/git_service.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class AppLocalizations;
class MaterialIconLabel;
class TransferStatus;
class Watcher;
struct SubmoduleListView;

// The row of one submodule: its state in a colour of its own, its path, its URL,
// the recorded (and, where it differs, the checked-out) commit and one button that
// fetches it or sets it to the recorded commit. Without an update action (while
// the page is busy) the button is disabled; a submodule with local changes has it
// disabled always.
class SubmoduleTile : public QFrame {
    Q_OBJECT
public:
    SubmoduleTile(SubmoduleInfo info, std::function<void()> update, QWidget* parent = nullptr);

    enum class State { notFetched, hasChanges, differentCommit, upToDate };
    static State stateOf(const SubmoduleInfo& info);
    static QColor colorOf(State state, const QPalette& palette);
    // The state line: state, "recorded …" and, for a moved submodule, "now …".
    static QString stateLine(const AppLocalizations& texts, const SubmoduleInfo& info);

    const SubmoduleInfo& info() const { return info_; }
    void retranslate();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintState();

    SubmoduleInfo info_;
    MaterialIconLabel* icon_;
    QLabel* state_;
    QToolButton* button_;
};

// The submodules of one cloned repository with their states, an update per row and
// one for all. The update runs in the host-trust retry with the credentials that the
// callback gives afresh for every attempt; its outcome goes to the message log.
class SubmodulesPage : public QWidget {
    Q_OBJECT
public:
    using CredentialsCallback = std::function<QCoro::Task<GitCredentialsPtr>()>;

    SubmodulesPage(QString storedClonePath, CredentialsCallback credentials, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    const QString& storedClonePath() const { return storedClonePath_; }
    // The opening screen's one hold: an update takes it first and starts nothing while
    // it is refused; while that screen runs something of its own (setPageBusy) the
    // update buttons are off.
    void setHoldBusy(BusyGate holdBusy) { holdBusy_ = std::move(holdBusy); }
    void setPageBusy(bool busy);

    // Updates the submodules at `paths`, or all of them without a list.
    QCoro::Task<void> _update(std::optional<QStringList> paths = std::nullopt);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    void build(const SubmoduleListView& view);
    void setBusy(bool busy, CancelTokenPtr token);
    void retranslate();

    QString storedClonePath_;
    CredentialsCallback credentials_;
    bool started_ = false;
    bool busy_ = false;
    bool pageBusy_ = false;
    BusyGate holdBusy_;
    std::optional<GitProgress> progress_;
    CancelTokenPtr token_;

    AppBar* bar_;
    QToolButton* updateAll_;
    QToolButton* refresh_;
    QWidget* strip_;
    TransferStatus* status_;
    QStackedLayout* stack_;
    QWidget* content_ = nullptr;
    Watcher* watcher_ = nullptr;
};

}  // namespace zorvik
