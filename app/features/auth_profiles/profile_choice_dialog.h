#pragma once

#include "features/auth_profiles/auth_profile.h"

#include <QCoroTask>
#include <QDialog>
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace zorvik {

class ProfilePicker;

// The answer of the choice dialog: no id for no sign-in, "system" for Git's own
// login, else a profile id.
struct ProfileChoice {
    std::optional<QString> profileId;
    bool operator==(const ProfileChoice&) const = default;
};

// Chooses the profile of one repository among the profiles of its host and Git's
// own login; can create a new profile on the way.
class ProfileChoiceDialog : public QDialog {
    Q_OBJECT
public:
    ProfileChoiceDialog(QString host, std::optional<QString> selectedId, QWidget* parent);

    // Opens the dialog over `parent` (window-modal, without blocking); none when it
    // was cancelled.
    static QFuture<std::optional<ProfileChoice>> ask(QWidget* parent, QString host,
                                                     std::optional<QString> selectedId);

    const std::optional<ProfileChoice>& choice() const { return _choice; }
    const std::optional<QString>& selected() const { return _selected; }
    ProfilePicker* picker() const { return _picker; }

    // The candidates: the user's profiles, then Git's login for `host`.
    static QList<AuthProfile> candidates(const QList<AuthProfile>& profiles, const QString& host,
                                         const AppLocalizations& texts);

private:
    QCoro::Task<> _create();
    void refresh();

    QString _host;
    std::optional<QString> _selected;
    QList<AuthProfile> _profiles;
    std::optional<ProfileChoice> _choice;
    ProfilePicker* _picker;
};

}  // namespace zorvik
