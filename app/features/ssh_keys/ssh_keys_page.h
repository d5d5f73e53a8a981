#pragma once

#include "features/ssh_keys/ssh_key.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class FittingScrollArea;
class ProviderContainer;

// Every SSH key the application can use, with the system's agent as the alternative
// default: choose the default, copy a public key, delete stored keys, generate or
// import new ones. Shows what the key providers yield and refreshes them after each
// change it makes.
class SshKeysPage : public QWidget {
    Q_OBJECT
public:
    enum class Add { generate, import };

    static constexpr int maximumColumnWidth = 640;

    explicit SshKeysPage(QWidget* parent = nullptr);

    // Opens the add dialog; refreshes both providers when it saved a key.
    static QCoro::Task<void> _add(QWidget* context, ProviderContainer& container, Add what);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    void placeAddButton();

    bool started_ = false;
    AppBar* bar_;
    QScrollArea* scroll_;
    QPushButton* addButton_;
};

// The system's SSH agent as a choice beside the keys.
class AgentCard : public QFrame {
    Q_OBJECT
public:
    AgentCard(bool isDefault, QWidget* parent = nullptr);
};

// One key with its public half and its actions.
class KeyCard : public QFrame {
    Q_OBJECT
public:
    KeyCard(SshKey key, bool isDefault, QWidget* parent = nullptr);

    // Yes or no from the delete confirmation; dismissing is no.
    static QCoro::Task<bool> _confirmDelete(QWidget* context, QString keyName);

private:
    QCoro::Task<void> useAsDefault();
    QCoro::Task<void> remove();

    SshKey key_;
};

// Generates a key, or imports one from its private text. Accepted after a key was
// saved, rejected on Cancel or dismissal.
class AddKeyDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 420;

    AddKeyDialog(bool import, QWidget* parent = nullptr);

    QCoro::Task<void> _submit();
    void _pickFile();
    // Where the key file chooser opens: the user's ~/.ssh, or the home folder.
    static QString keyFileFolder();

private:
    bool runChecks();
    void setBusy(bool busy);
    void setError(const QString& text);

    bool import_;
    bool busy_ = false;
    FittingScrollArea* scroll_;
    QLineEdit* name_;
    QLabel* nameCheck_;
    QPlainTextEdit* privateKey_ = nullptr;
    QLabel* privateKeyCheck_ = nullptr;
    QPushButton* chooseFile_ = nullptr;
    QLineEdit* passphrase_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* submit_;
};

}  // namespace zorvik
