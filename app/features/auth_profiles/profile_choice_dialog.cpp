/*
 * Lets the user pick the profile one repository uses for its host: one of the user's profiles,
 * Git's own login, or no sign-in. A ProfilePicker shows the candidates, and a Watcher fills in the
 * live profile list and refreshes the picker. Picker changes are kept in _selected, and the apply
 * button copies it into _choice before accepting. The picker's "new" entry opens ProfileDialog,
 * and a saved profile becomes the selection. ask wraps the self-deleting dialog in a future that
 * yields the choice.
 */
#include "features/auth_profiles/profile_choice_dialog.h"

#include "core/ui/dialog_result.h"

#include "core/async/guarded.h"
#include "core/platform/system_credentials.h"
#include "core/state/watcher.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/dialog_buttons.h"
#include "features/auth_profiles/profile_dialog.h"
#include "features/auth_profiles/profile_picker.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

QList<AuthProfile> ProfileChoiceDialog::candidates(const QList<AuthProfile>& profiles, const QString& host,
                                                   const AppLocalizations& texts) {
    // The list is copied and Git's login is appended last, so it always follows the user's own
    // profiles.
    QList<AuthProfile> all = profiles;
    // The username is empty, so ProfilePicker::entryText shows only the display name for this
    // entry and never appends a username in parentheses.
    all << AuthProfile{AuthProfile::systemId, host, QString(), texts.profileSystemLabel()};
    return all;
}

ProfileChoiceDialog::ProfileChoiceDialog(QString host, std::optional<QString> selectedId, QWidget* parent)
    : QDialog(parent), _host(std::move(host)), _selected(std::move(selectedId)) {
    setObjectName(QStringLiteral("ProfileChoiceDialog"));
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(texts.profileChoiceTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("profileChoiceTitle"));
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);

    // The picker starts with only Git's login as a candidate; the watcher below supplies the
    // stored profiles.
    _picker = new ProfilePicker(
        candidates({}, _host, texts), _host, _selected,
        [this](const std::optional<QString>& id) {
            // Only the dialog's copy changes here; refresh passes the new selection back into the
            // picker, which does not change its selection on its own.
            _selected = id;
            refresh();
        },
        [this] { runDetached(_create(), "ProfileChoiceDialog::_create"); }, true, this);
    _picker->setFixedWidth(420);
    column->addWidget(_picker);

    auto [cancel, apply] = addDialogButtons(column, this, texts.authProfileCancel(), QStringLiteral("choiceCancel"),
                                            texts.profileChoiceApply(), QStringLiteral("choiceApply"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, [this] {
        // _choice is set only here. After Cancel it stays empty, which ask reports as cancelled; a
        // ProfileChoice with no id means "no sign-in", not cancellation.
        _choice = ProfileChoice{_selected};
        accept();
    });

    new Watcher(ProviderContainer::of(parent), this, [this](Watcher& w) {
        // On the desktop Git's login is always offered; watching keeps the helper's
        // answers of this run alive while the dialog is open.
        w.watch(systemCredentialsProvider);
        const AsyncValue<QList<AuthProfile>> profiles = w.watch(authProfilesProvider);
        const QList<AuthProfile>* list = profiles.valueOrNull();
        // While the list is loading or has failed there is no value, so it counts as empty and
        // only Git's login is offered.
        _profiles = list ? *list : QList<AuthProfile>();
        refresh();
    });
}

void ProfileChoiceDialog::refresh() {
    _picker->setProfiles(candidates(_profiles, _host, l10n(this)), _host, _selected, true);
}

QFuture<std::optional<ProfileChoice>> ProfileChoiceDialog::ask(QWidget* parent, QString host,
                                                               std::optional<QString> selectedId) {
    auto* dialog = new ProfileChoiceDialog(std::move(host), std::move(selectedId), parent);
    // The dialog deletes itself once closed, which is why _create has to check that it still
    // exists after awaiting.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return openDialogFor<std::optional<ProfileChoice>>(
        dialog, [](QDialog& d, int) { return static_cast<ProfileChoiceDialog&>(d).choice(); }, std::nullopt);
}

QCoro::Task<> ProfileChoiceDialog::_create() {
    // The nested dialog is awaited, and this dialog may be closed and deleted meanwhile; the
    // guarded pointer then becomes null and no member is touched.
    QPointer<ProfileChoiceDialog> self(this);
    auto asking = ProfileDialog::ask(this, std::nullopt, _host);
    const std::optional<AuthProfile> created = co_await asking;
    if (!self || !created) co_return;
    // Until the live list brings the new profile, the picker shows no sign-in; the
    // choice is already the new id.
    _selected = created->id;
    refresh();
}

}  // namespace zorvik
