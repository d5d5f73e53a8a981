#pragma once

#include "features/auth_profiles/auth_profile.h"

#include <QCoroTask>
#include <QDialog>
#include <QFuture>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvik {

class AppLocalizations;

// Creates a profile or edits one. The token field always starts empty: a stored
// token is never shown. The result is the saved profile.
class ProfileDialog : public QDialog {
    Q_OBJECT
public:
    ProfileDialog(std::optional<AuthProfile> profile, std::optional<QString> initialHost, QWidget* parent);

    // Opens the dialog over `parent` (window-modal, without blocking) and answers the
    // saved profile, or none when it was cancelled.
    static QFuture<std::optional<AuthProfile>> ask(QWidget* parent, std::optional<AuthProfile> profile = std::nullopt,
                                                   std::optional<QString> initialHost = std::nullopt);

    const std::optional<AuthProfile>& savedProfile() const { return _saved; }
    bool busy() const { return _busy; }

    // The hint about the token's permissions for a host, if there is one.
    static std::optional<QString> _tokenHint(const QString& host, const AppLocalizations& texts);

private:
    bool _editing() const { return _profile.has_value(); }
    QCoro::Task<> _save();
    // Checks the fields and shows their problems; true when all are valid.
    bool validate();
    void setBusy(bool busy);
    void updateHint();

    std::optional<AuthProfile> _profile;
    std::optional<AuthProfile> _saved;
    bool _busy = false;
    QLineEdit* _host;
    QLineEdit* _username;
    QLineEdit* _label;
    QLineEdit* _token;
    QLabel* _hostProblem;
    QLabel* _userProblem;
    QLabel* _tokenProblem;
    QLabel* _hint;
    QLabel* _error;
    QPushButton* _cancel;
    QPushButton* _saveButton;
};

// The error text of a failed save or delete: the message of a rejected argument,
// else the error's own text.
QString profileErrorText(const std::exception_ptr& error);

}  // namespace zorvik
