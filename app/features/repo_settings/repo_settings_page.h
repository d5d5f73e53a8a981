#pragma once

#include "core/async/busy_gate.h"
#include "core/git/git_models.h"
#include "features/repositories/git_author.h"

#include <QFrame>
#include <QFuture>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class AppLocalizations;
class IdentityFields;

// One address of a remote: an optional caption ("Fetch", "Push"), the address as
// selectable text and a copy button. An address that carries a login shows it
// masked and is copied without it.
class UrlRow : public QWidget {
    Q_OBJECT
public:
    UrlRow(std::optional<QString> label, QString url, QWidget* parent = nullptr);
    void retranslate();

    // What the row shows and what the copy button puts on the clipboard.
    static QString shownUrl(const QString& url);
    static QString copiedUrl(const QString& url);

private:
    std::optional<QString> label_;
    QString url_;
    QLabel* caption_ = nullptr;
    QToolButton* copy_;
};

// A card with the name of one remote and its addresses.
class RemoteTile : public QFrame {
    Q_OBJECT
public:
    explicit RemoteTile(RemoteInfo remote, QWidget* parent = nullptr);
    void retranslate();

private:
    RemoteInfo remote_;
};

// The clone's folder on disk: the path to copy, a terminal in it and the file manager.
class FolderSection : public QWidget {
    Q_OBJECT
public:
    explicit FolderSection(QString folder, QWidget* parent = nullptr);
    void retranslate();
    // Runs a launcher action and shows its failure, if any, with the message of
    // that action.
    QCoro::Task<void> open(std::function<QFuture<void>()> action,
                           std::function<QString(const AppLocalizations&, const QString&)> message);

private:
    QString folder_;
    QLabel* heading_;
    QToolButton* copy_;
    QPushButton* terminal_;
    QPushButton* fileManager_;
};

// The settings of one cloned repository: its remotes, its folder, its own commit
// identity and its ".gitignore". Loads once when first shown; "Save" writes the
// identity, then the ".gitignore" text, and closes the page with true.
class RepoSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit RepoSettingsPage(QString storedClonePath, QWidget* parent = nullptr);
    ~RepoSettingsPage() override;

    bool isLoaded() const { return loaded_; }
    bool isSaving() const { return saving_; }
    // The opening screen's one hold: saving takes it first and writes nothing while it
    // is refused; while that screen runs something of its own (setPageBusy) "Save" is
    // off.
    void setHoldBusy(BusyGate holdBusy) { holdBusy_ = std::move(holdBusy); }
    void setPageBusy(bool busy);

    QCoro::Task<void> _load();
    QCoro::Task<void> _save();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<QString> _path();
    void showForm();
    void setSaving(bool saving);
    void setErrorText(const std::optional<QString>& text);
    void applyOwnIdentity();
    void retranslate();

    QString storedClonePath_;
    bool started_ = false;
    bool loaded_ = false;
    bool saving_ = false;
    bool pageBusy_ = false;
    BusyGate holdBusy_;
    bool ownIdentity_ = false;
    QString workingTree_;
    QList<RemoteInfo> remotes_;
    std::optional<GitAuthor> globalAuthor_;  // the hint's author

    AppBar* bar_;
    QStackedLayout* stack_;
    QWidget* waiting_;
    QLabel* loadError_;
    QWidget* form_ = nullptr;
    QVBoxLayout* remotesColumn_ = nullptr;
    QLabel* remotesHeading_ = nullptr;
    QLabel* noRemote_ = nullptr;
    FolderSection* folder_ = nullptr;
    QLabel* identityHeading_ = nullptr;
    QCheckBox* ownSwitch_ = nullptr;
    QLineEdit* name_;
    QLineEdit* email_;
    IdentityFields* identity_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* gitignoreHeading_ = nullptr;
    QLabel* gitignoreHint_ = nullptr;
    QPlainTextEdit* gitignore_;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
    // Beside "Save" while an operation of the workspace holds the repository.
    QLabel* saveWaits_ = nullptr;
};

}  // namespace zorvik
