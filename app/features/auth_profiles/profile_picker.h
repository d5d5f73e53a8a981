#pragma once

#include "features/auth_profiles/auth_profile.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace zorvik {

// A drop-down of the profiles of one host, with "no sign-in" first and "new
// credentials" last. Used inside dialogs that choose the profile of a repository.
class ProfilePicker : public QWidget {
    Q_OBJECT
public:
    // The entry that stands for new credentials: never a profile id, never reported.
    static inline const QString newSentinel = QString(QChar(0)) + QStringLiteral("neu");

    using OnChanged = std::function<void(const std::optional<QString>& profileId)>;
    using OnCreate = std::function<void()>;

    ProfilePicker(QList<AuthProfile> profiles, QString host, std::optional<QString> selectedId,
                  OnChanged onChanged, OnCreate onCreate, bool enabled = true, QWidget* parent = nullptr);

    // New values from the owner: the field starts afresh when the shown value or the
    // number of the host's profiles changed.
    void setProfiles(QList<AuthProfile> profiles, QString host, std::optional<QString> selectedId, bool enabled);

    // The host's profiles, in the given order.
    QList<AuthProfile> hostProfiles() const;
    // The selected id when it is one of the host's profiles, else "" (no sign-in).
    QString value() const;
    // "picker-" + value + "-" + number of the host's profiles.
    QString fieldKey() const;
    QComboBox* field() const { return _field; }

    // The text of one entry.
    static QString entryText(const AuthProfile& profile);

private:
    void rebuild();
    void chosen(int index);

    QList<AuthProfile> _profiles;
    QString _host;
    std::optional<QString> _selectedId;
    OnChanged _onChanged;
    OnCreate _onCreate;
    bool _enabled;
    QString _builtKey;
    QLabel* _label;
    QComboBox* _field;
};

}  // namespace zorvik
