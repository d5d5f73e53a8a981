#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace zorvik {

class ElidedLabel;

// What the owner of a commit form hands it; the form never changes it.
struct CommitFormConfig {
    QString storedPath;                 // the repository (stored clone path)
    bool canCommit = false;             // a commit may be started
    bool canAmend = false;              // the amend checkbox may be offered
    bool lastCommitPushed = false;      // HEAD's commit is already on the server
    std::optional<QString> mergeMessage;  // present while a merge runs; prefills the message
    bool isInline = true;               // in the workspace pane (else in the dialog)
    bool merging = false;               // the button reads "Finish merge"
    // The owner runs an operation of its own on the repository: nothing that writes
    // (the button, the amend checkbox) may start meanwhile. `canCommit` already says
    // so for a commit; an amend needs it said.
    bool ownerBusy = false;
    // The owner's busy seam: a commit holds what it hands out until the engine has
    // answered, so that no operation of the owner starts meanwhile; an empty hold
    // (something else runs) starts nothing. Absent: the form answers to nobody.
    std::function<std::shared_ptr<void>()> holdBusy;
    std::function<void(const QString& shortId)> onCommitted;
    std::function<void(const QString& shortId)> onAmended;  // empty: onCommitted also after an amend
    std::function<void()> onCancel;                         // empty: no "Cancel" button
};

// Where a commit message is written (or suggested by Gemini), the author checked, the
// last commit amended or a merge finished. It runs the engine's commit or amend itself, stores a typed
// identity as the user's global author when the identity did not come from the
// repository, and hands the new short id to its owner. Results that arrive after the
// form went are dropped.
class CommitForm : public QWidget {
    Q_OBJECT
public:
    explicit CommitForm(CommitFormConfig config, QWidget* parent = nullptr);

    const CommitFormConfig& config() const { return config_; }
    // A new configuration from the owner. A blank message follows a changed merge
    // message; a typed one is never replaced.
    void setConfig(CommitFormConfig config);

    bool isBusy() const { return busy_; }
    // Busy with a commit or an amend, whose result must reach its owner; a suggestion
    // alone may be left (the form's owner can close it then).
    bool isCommitting() const { return busy_ && !suggesting_; }
    bool isAmend() const { return amend_; }
    bool authorFromRepo() const { return authorFromRepo_; }
    // The button's condition, which Ctrl+Enter shares.
    bool canStart() const;

    QPlainTextEdit* messageField() const { return message_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* emailField() const { return email_; }

    // Starts a commit as the button does (validation first); nothing when the button
    // is disabled.
    void submit();

signals:
    // A commit, an amend or a suggestion started (true) or ended (false).
    void busyChanged(bool busy);
    // The author prefill has ended (with or without an identity).
    void prefilled();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void retranslate();
    void refresh();
    void setBusy(bool busy);
    void setError(const QString& text);
    bool validate();
    void updateAuthorLine();
    void setAuthorOpen(bool open);
    void fitMessageHeight();
    void onAmendToggled(bool on);

    QCoro::Task<> prefillAuthor();
    QCoro::Task<> commit();
    QCoro::Task<> fillAmendMessage();
    // The suggestion button: consent first, then the staged diffs go to Gemini; a
    // rejected key opens the key dialog and, after a save, one more try.
    QCoro::Task<> suggest();
    void setSuggestionNote(const QStringList& notSent);

    CommitFormConfig config_;
    bool busy_ = false;
    bool suggesting_ = false;
    bool amend_ = false;
    // A commit went through and the owner has not shown since that something is left
    // to commit (its status still loads): a second press would only meet the emptied
    // message. Typing a new message ends it too.
    bool committed_ = false;
    std::optional<QString> rememberedAmendMessage_;
    bool authorFromRepo_ = false;
    bool prefillStarted_ = false;
    bool authorOpen_ = false;
    bool aiAvailable_ = false;
    QStringList notSent_;  // of the last suggestion; shown as the note under the button

    QLabel* messageLabel_;
    QPlainTextEdit* message_;
    QLabel* messageCheck_;
    QWidget* suggestionPlace_;
    QPushButton* suggest_;
    QLabel* suggestionNote_;
    QToolButton* authorRow_ = nullptr;
    QLabel* authorTitle_ = nullptr;
    ElidedLabel* authorLine_ = nullptr;
    QLabel* authorChevron_ = nullptr;
    QWidget* authorBody_;
    QLabel* nameLabel_;
    QLineEdit* name_;
    QLabel* nameCheck_;
    QLabel* emailLabel_;
    QLineEdit* email_;
    QLabel* emailCheck_;
    QCheckBox* amendBox_;
    QLabel* amendWarning_;
    QProgressBar* progress_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* button_;
};

}  // namespace zorvik
