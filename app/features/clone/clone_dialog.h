#pragma once

#include "core/git/git_service.h"
#include "features/auth_profiles/auth_profile.h"
#include "features/repositories/repo_entry.h"

#include <QCoroTask>
#include <QDialog>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace zorvik {

class CloneDialog;
class ProfilePicker;
class ProviderContainer;
class TransferStatus;

// The screen state of the clone dialog and its operations: which credentials are
// preselected, where the clone goes, and the clone run.
class CloneDialogState : public QObject {
    Q_OBJECT
public:
    // How often per second at most the transfer display follows the progress.
    static constexpr int progressRefreshMs = 40;

    CloneDialogState(CloneDialog* dialog, ProviderContainer& container);

    bool busy = false;
    std::optional<GitProgress> progress;
    CancelTokenPtr token;
    std::optional<QString> error;
    std::optional<QString> chosenRoot;
    std::optional<QString> defaultRoot;
    bool profileChosen = false;
    std::optional<QString> chosenProfileId;

    // The lower-cased host of the entry's address.
    QString _host() const;
    // The preselected profile id among `candidates`: the user's pick (even one that
    // matches none), else the entry's stored profile when a candidate has it, else
    // the first candidate that is not "system", else none; for a plain "http"
    // address only the user's pick.
    std::optional<QString> _selectedId(const QList<AuthProfile>& candidates) const;
    // The profiles the entry's server may receive: "system" and the token profiles
    // of exactly that server (with its port); for an SSH address those of its host;
    // for a plain "http" address those of its host, which can be picked only to
    // learn that no login goes over plain HTTP.
    QList<AuthProfile> _candidates(const QList<AuthProfile>& profiles) const;
    // The user's profiles followed by Git's own login for the host.
    QList<AuthProfile> profiles() const;

    QCoro::Task<> _loadFolder();
    QCoro::Task<> _chooseFolder();
    QCoro::Task<> _createProfile();
    QCoro::Task<> _clone(QList<AuthProfile> profiles);
    // Records a choice of the picker ("" for no sign-in).
    void pick(const std::optional<QString>& id);
    void useDefault();

    // How many times the transfer display took a new progress (for measurements).
    int progressRefreshes() const { return refreshes_; }

    // Shows the state; runs after every change.
    void refresh();

private:
    // The host as credential profiles name the entry's server: with a port other
    // than the scheme's default.
    QString profileHost() const;
    // The entry's address is plain "http": no login is offered or sent.
    bool plainHttp() const;
    bool open() const;
    void onProgress(const GitProgress& report);

    CloneDialog* dialog_;
    QPointer<ProviderContainer> container_;
    QList<AuthProfile> userProfiles_;
    QTimer* progressTimer_;
    int refreshes_ = 0;
    // The explanation a pick over plain HTTP put into `error`, so another pick can
    // take it back.
    QString plainHttpNote_;
    friend class CloneDialog;
};

// The modal clone dialog of one registry entry: credentials, target folder, and the
// clone with its progress. It closes with true after a successful clone; leaving it
// answers false. While a clone runs it can only be left through the transfer's
// cancel button.
class CloneDialog : public QDialog {
    Q_OBJECT
public:
    CloneDialog(RepoEntry entry, QWidget* parent);

    const RepoEntry& entry() const { return entry_; }
    CloneDialogState& state() { return *state_; }
    bool cloned() const { return cloned_; }

    // Opens the dialog over `parent` (window-modal, without blocking).
    static QFuture<bool> ask(QWidget* parent, RepoEntry entry);

    void reject() override;
    void done(int result) override;

private:
    friend class CloneDialogState;
    RepoEntry entry_;
    CloneDialogState* state_ = nullptr;
    bool cloned_ = false;
    bool finished_ = false;

    QLabel* title_;
    QLabel* explanation_;
    ProfilePicker* picker_;
    QWidget* folderSection_;
    QLabel* locationLabel_;
    QLabel* folder_;
    QPushButton* chooseFolder_;
    QPushButton* useDefault_;
    QWidget* transferSection_;
    TransferStatus* transfer_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* clone_;
};

}  // namespace zorvik
