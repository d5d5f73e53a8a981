/*
 * A labelled combo box that picks one profile for a host. Its first entry is "no sign-in" with
 * empty data, then come the profiles whose host equals the normalized host, then a "new" entry
 * holding newSentinel. The owner supplies every value, and the picker reports back through
 * callbacks. chosen passes the picked id to onChanged and does not keep it; the owner has to call
 * setProfiles with the new selection. rebuild refills the entries only when the selection or the
 * number of matching profiles changed; otherwise it only relabels them.
 */
#include "features/auth_profiles/profile_picker.h"

#include "l10n/localization_scope.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace zorvik {

ProfilePicker::ProfilePicker(QList<AuthProfile> profiles, QString host, std::optional<QString> selectedId,
                             OnChanged onChanged, OnCreate onCreate, bool enabled, QWidget* parent)
    : QWidget(parent),
      _profiles(std::move(profiles)),
      _host(std::move(host)),
      _selectedId(std::move(selectedId)),
      _onChanged(std::move(onChanged)),
      _onCreate(std::move(onCreate)),
      _enabled(enabled) {
    setObjectName(QStringLiteral("ProfilePicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("profilePickerLabel"));
    _label->setTextFormat(Qt::PlainText);
    _label->setProperty("textStyle", QStringLiteral("labelMedium"));
    _label->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(_label);
    _field = new QComboBox(this);
    _field->setObjectName(QStringLiteral("profilePicker"));
    _field->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _field->setMinimumContentsLength(12);
    _field->view()->setTextElideMode(Qt::ElideRight);
    column->addWidget(_field);
    connect(_field, &QComboBox::activated, this, &ProfilePicker::chosen);
    rebuild();
}

void ProfilePicker::setProfiles(QList<AuthProfile> profiles, QString host, std::optional<QString> selectedId,
                                bool enabled) {
    _profiles = std::move(profiles);
    _host = std::move(host);
    _selectedId = std::move(selectedId);
    _enabled = enabled;
    rebuild();
}

// Stored hosts are compared as they are, against the normalized form of _host.
QList<AuthProfile> ProfilePicker::hostProfiles() const {
    const QString host = AuthProfile::normalizeHost(_host);
    QList<AuthProfile> matching;
    for (const AuthProfile& p : _profiles) {
        if (p.host == host) matching << p;
    }
    return matching;
}

// The selection counts only if it is one of this host's profiles. An id from another host, or
// none, gives an empty string, which matches the data of the "no sign-in" entry.
QString ProfilePicker::value() const {
    if (!_selectedId) return QString();
    for (const AuthProfile& p : hostProfiles()) {
        if (p.id == *_selectedId) return p.id;
    }
    return QString();
}

// For example, selection "abc" with two matching profiles gives "picker-abc-2". Renaming a profile
// does not change the key.
QString ProfilePicker::fieldKey() const {
    return QStringLiteral("picker-") + value() + u'-' + QString::number(hostProfiles().size());
}

QString ProfilePicker::entryText(const AuthProfile& profile) {
    // The username is appended in parentheses only when the profile has a non-blank label and a
    // username.
    const bool labelled = profile.label && !profile.label->trimmed().isEmpty();
    if (labelled && !profile.username.isEmpty()) return profile.displayName() + QStringLiteral(" (") + profile.username + u')';
    return profile.displayName();
}

void ProfilePicker::rebuild() {
    const AppLocalizations& texts = l10n(this);
    _label->setText(texts.profilePickerLabel(_host));
    _field->setAccessibleName(_label->text());
    _field->setEnabled(_enabled);
    const QString key = fieldKey();
    // Texts follow the language on every rebuild; the entries and the shown value
    // start afresh only when the key changed, so an open choice is not disturbed.
    const QList<AuthProfile> profiles = hostProfiles();
    // Two entries are added beyond the profiles, for "no sign-in" and "new", so three profiles
    // need five items.
    if (key != _builtKey || _field->count() != profiles.size() + 2) {
        _builtKey = key;
        _field->setProperty("fieldKey", key);
        _field->clear();
        _field->addItem(texts.profilePickerNone(), QString());
        for (const AuthProfile& p : profiles) _field->addItem(entryText(p), p.id);
        _field->addItem(texts.profilePickerNew(), newSentinel);
        // An empty value() finds index 0, the "no sign-in" entry.
        _field->setCurrentIndex(_field->findData(value()));
    } else {
        _field->setItemText(0, texts.profilePickerNone());
        for (int i = 0; i < profiles.size(); ++i) _field->setItemText(i + 1, entryText(profiles[i]));
        _field->setItemText(_field->count() - 1, texts.profilePickerNew());
    }
    // Each entry's tooltip repeats its text, so entries elided in the list can still be read in
    // full.
    for (int i = 0; i < _field->count(); ++i) _field->setItemData(i, _field->itemText(i), Qt::ToolTipRole);
}

void ProfilePicker::chosen(int index) {
    // A disabled picker ignores every choice.
    if (!_enabled || index < 0) return;
    const QString id = _field->itemData(index).toString();
    if (id == newSentinel) {
        // The field keeps showing the current value; the owner decides what comes next.
        _field->setCurrentIndex(_field->findData(value()));
        if (_onCreate) _onCreate();
        return;
    }
    // The "no sign-in" entry's empty id is reported as no id.
    if (_onChanged) _onChanged(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

}  // namespace zorvik
