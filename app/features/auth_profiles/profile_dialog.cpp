/*
 * Builds and runs the form that creates or edits one auth profile: host, username, optional label
 * and token, each with its own problem line. Passing a profile puts the dialog in edit mode: the
 * host is locked, and an empty token field is allowed. Save validates the fields, requires a
 * signed-in user, then awaits AuthProfileService add or update with every control disabled. On
 * success it keeps the saved profile and accepts; on failure it shows profileErrorText and enables
 * the form again. Typing a host updates a hint about the token's permissions.
 */
#include "features/auth_profiles/profile_dialog.h"

#include "core/ui/dialog_result.h"
#include "core/ui/form_parts.h"

#include "core/async/guarded.h"
#include "core/platform/platform_errors.h"
#include "core/state/provider_container.h"
#include "features/auth_profiles/dialog_buttons.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <tuple>

namespace zorvik {

namespace {

// A wrapping plain-text label in the small body style; the tone property is set only when a tone
// is given.
QLabel* smallText(const QString& objectName, QWidget* parent, const QString& tone = {}) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    if (!tone.isEmpty()) label->setProperty("tone", tone);
    return label;
}

}  // namespace

// Rethrows the stored exception to dispatch on its type. ArgumentException is caught first so that
// its message() is used; any other std::exception gives its what() text, and an unknown type gives
// "?".
QString profileErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ArgumentException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("?");
}

ProfileDialog::ProfileDialog(std::optional<AuthProfile> profile, std::optional<QString> initialHost, QWidget* parent)
    : QDialog(parent), _profile(std::move(profile)) {
    setObjectName(QStringLiteral("ProfileDialog"));
    const AppLocalizations& texts = l10n(parent);
    // The presence of a profile alone decides edit mode, and with it the title.
    setWindowTitle(_editing() ? texts.profileDialogEditTitle() : texts.profileDialogNewTitle());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(16);
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("profileDialogTitle"));
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    outer->addWidget(title);

    // As tall as the form where the screen has room: its checks show without scrolling.
    auto* scroll = new FittingScrollArea(this);
    // The content has a fixed width of 440, and the scroll area's minimum width below is 4 pixels
    // wider.
    auto* content = new QWidget;
    content->setFixedWidth(440);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);

    // field is a reference to a member pointer, so each call also assigns _host, _username and the
    // others. The caption is named after the field plus "Caption", e.g. "profileHostCaption", and
    // also becomes the field's accessible name.
    auto addField = [&](const QString& name, const QString& caption, QLineEdit*& field) {
        auto* label = new QLabel(caption, content);
        label->setObjectName(name + QStringLiteral("Caption"));
        label->setProperty("textStyle", QStringLiteral("labelMedium"));
        form->addWidget(label);
        field = new QLineEdit(content);
        field->setObjectName(name);
        field->setAccessibleName(caption);
        form->addWidget(field);
    };
    auto addSpacing = [&] { form->addSpacing(10); };

    addField(QStringLiteral("profileHost"), texts.profileFieldHost(), _host);
    _host->setPlaceholderText(AuthProfile::exampleHost);
    // When editing, the stored host is shown; otherwise initialHost is used, or nothing.
    _host->setText(_profile ? _profile->host : initialHost.value_or(QString()));
    _hostProblem = smallText(QStringLiteral("profileHostProblem"), content, QStringLiteral("error"));
    form->addWidget(_hostProblem);
    addSpacing();

    addField(QStringLiteral("profileUser"), texts.profileFieldUser(), _username);
    _username->setText(_profile ? _profile->username : QString());
    form->addWidget(smallText(QStringLiteral("profileUserHelp"), content, QStringLiteral("variant")));
    // The help label is created inline, so it is found again by its object name to set its text.
    content->findChild<QLabel*>(QStringLiteral("profileUserHelp"))->setText(texts.profileFieldUserHelp());
    _userProblem = smallText(QStringLiteral("profileUserProblem"), content, QStringLiteral("error"));
    form->addWidget(_userProblem);
    addSpacing();

    addField(QStringLiteral("profileLabel"), texts.profileFieldLabel(), _label);
    _label->setPlaceholderText(texts.profileFieldLabelHint());
    // The label field is filled only when the profile has a label.
    _label->setText(_profile && _profile->label ? *_profile->label : QString());
    addSpacing();

    // In edit mode the caption asks for a new token, because the stored token is never loaded into
    // the field.
    addField(QStringLiteral("profileToken"), _editing() ? texts.profileFieldNewToken() : texts.profileFieldToken(), _token);
    _token->setEchoMode(QLineEdit::Password);
    auto* tokenHelp = smallText(QStringLiteral("profileTokenHelp"), content, QStringLiteral("variant"));
    tokenHelp->setText(texts.profileFieldTokenHelp());
    form->addWidget(tokenHelp);
    _tokenProblem = smallText(QStringLiteral("profileTokenProblem"), content, QStringLiteral("error"));
    form->addWidget(_tokenProblem);
    addSpacing();

    _hint = smallText(QStringLiteral("profileTokenHint"), content);
    form->addWidget(_hint);
    _error = smallText(QStringLiteral("profileError"), content, QStringLiteral("error"));
    form->addWidget(_error);
    form->addStretch(1);
    // The form lies on the dialog's own surface.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(content);
    scroll->setMinimumWidth(440 + 4);
    outer->addWidget(scroll, 1);

    std::tie(_cancel, _saveButton) = addDialogButtons(outer, this, texts.authProfileCancel(), QStringLiteral("profileCancel"),
                                                      texts.profileSave(), QStringLiteral("profileSave"));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_saveButton, &QPushButton::clicked, this, [this] { runDetached(_save(), "ProfileDialog::_save"); });
    connect(_host, &QLineEdit::textChanged, this, &ProfileDialog::updateHint);

    // Every problem line starts hidden. setBusy(false) also sets the first enabled states, which
    // leaves the host disabled in edit mode.
    for (QLabel* problem : {_hostProblem, _userProblem, _tokenProblem, _error}) problem->hide();
    setBusy(false);
    updateHint();
    // Only a new profile focuses the host; in edit mode the host field is disabled.
    if (!_editing()) _host->setFocus();
}

QFuture<std::optional<AuthProfile>> ProfileDialog::ask(QWidget* parent, std::optional<AuthProfile> profile,
                                                       std::optional<QString> initialHost) {
    auto* dialog = new ProfileDialog(std::move(profile), std::move(initialHost), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return openDialogFor<std::optional<AuthProfile>>(
        dialog, [](QDialog& d, int) { return static_cast<ProfileDialog&>(d).savedProfile(); }, std::nullopt);
}

// Matches on the normalized host, and github is tested before gitlab. For example,
// "gitlab.example.org" gives the GitLab hint, while a host containing neither name gives none.
std::optional<QString> ProfileDialog::_tokenHint(const QString& host, const AppLocalizations& texts) {
    const QString h = AuthProfile::normalizeHost(host);
    if (h.contains(QLatin1String("github"))) return texts.profileTokenHintGithub();
    if (h.contains(QLatin1String("gitlab"))) return texts.profileTokenHintGitlab();
    return std::nullopt;
}

void ProfileDialog::updateHint() {
    const std::optional<QString> hint = _tokenHint(_host->text(), l10n(this));
    _hint->setText(hint.value_or(QString()));
    // The hint line is hidden, not left empty, when there is no hint.
    _hint->setVisible(hint.has_value());
}

// _busy also makes _save ignore a second press while a save runs. In edit mode the host stays
// disabled even when not busy.
void ProfileDialog::setBusy(bool busy) {
    _busy = busy;
    _host->setEnabled(!_editing() && !busy);
    _username->setEnabled(!busy);
    _label->setEnabled(!busy);
    _token->setEnabled(!busy);
    _cancel->setEnabled(!busy);
    _saveButton->setEnabled(!busy);
}

bool ProfileDialog::validate() {
    const AppLocalizations& texts = l10n(this);
    // The host of a stored profile cannot be changed here; the service checks it.
    const std::optional<QString> hostProblem =
        _editing() ? std::nullopt : AuthProfile::validateHost(_host->text(), &texts);
    // All three problems are computed and shown before returning, so every invalid field is marked
    // at once. For example, a new profile with a blank username and a token of only spaces shows
    // both the user and the token problem.
    const std::optional<QString> userProblem =
        _username->text().trimmed().isEmpty() ? std::optional<QString>(texts.profileUserEmpty()) : std::nullopt;
    // A token is required only for a new profile; in edit mode an empty token field is accepted.
    const std::optional<QString> tokenProblem = !_editing() && _token->text().trimmed().isEmpty()
                                                    ? std::optional<QString>(texts.profileTokenEmpty())
                                                    : std::nullopt;
    showFieldProblem(_hostProblem, _host, hostProblem);
    showFieldProblem(_userProblem, _username, userProblem);
    showFieldProblem(_tokenProblem, _token, tokenProblem);
    return !hostProblem && !userProblem && !tokenProblem;
}

QCoro::Task<> ProfileDialog::_save() {
    if (_busy || !validate()) co_return;
    QPointer<ProfileDialog> self(this);
    // The container is guarded because it is read again after the write is awaited.
    QPointer<ProviderContainer> container = &ProviderContainer::of(this);
    const AsyncValue<std::optional<cloud::CloudUser>> auth = container->read(authStateProvider);
    const std::optional<cloud::CloudUser>* user = auth.valueOrNull();
    // No value, as while the auth state loads, or no signed-in user ends the save with an error
    // before the form is set busy.
    if (!user || !*user) {
        _error->setText(l10n(this).profileNotSignedIn());
        _error->show();
        co_return;
    }
    const QString uid = (*user)->uid;
    setBusy(true);
    _error->clear();
    _error->hide();
    const std::shared_ptr<AuthProfileService> service = container->read(authProfileServiceProvider);
    // Read once: the dialog may be gone when the writes answer.
    const std::optional<QString> label = _label->text();
    const QString username = _username->text();
    const QString token = _token->text();
    std::exception_ptr failure;
    std::optional<AuthProfile> saved;
    try {
        if (!_editing()) {
            // The host is passed exactly as typed, and the created profile comes back from the
            // service.
            auto adding = service->add(uid, _host->text(), username, token, label);
            AuthProfile added = co_await std::move(adding);
            saved = std::move(added);
        } else {
            const AuthProfile profile = *_profile;
            auto updating = service->update(uid, profile, username, token, label);
            co_await std::move(updating);
            // update answers nothing, so the saved profile is built here from the stored one: same
            // id and host, the trimmed username, and the label passed through _blankToNull.
            AuthProfile result = profile;
            result.username = username.trimmed();
            result.label = AuthProfileStore::_blankToNull(label);
            saved = result;
            // Whatever watches this profile's token state reads it again, because a new token may
            // have been written.
            if (container) container->invalidate(hasTokenProvider(profile.id));
        }
    } catch (...) {
        // The error is only kept here; it is handled after the existence check, which has to come
        // first.
        failure = std::current_exception();
    }
    // If the dialog was deleted during the await, nothing more is touched.
    if (!self) co_return;
    if (failure) {
        _error->setText(profileErrorText(failure));
        _error->show();
        setBusy(false);
        co_return;
    }
    // _saved is set before accept, so the result that ask reads is the saved profile.
    _saved = saved;
    accept();
}

}  // namespace zorvik
