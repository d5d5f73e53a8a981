// The entry of the account import: which profile, or how to get one.
#include "core/async/guarded.h"
#include "core/state/provider_container.h"
#include "core/ui/dialog_result.h"
#include "core/ui/load_states.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profiles_page.h"
#include "features/hosting/remote_api.h"
#include "features/hosting/remote_provider.h"
#include "features/imports/remote_repos_page.h"
#include "l10n/localization_scope.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace zorvik {

namespace {

// True only while the widget still exists (the QPointer goes null once it is deleted) and is
// visible; it is checked after every await, because the screen can be closed or hidden while a
// dialog or page is open.
bool stillShown(const QPointer<QWidget>& screen) {
    return screen && screen->isVisible();
}

QLabel* titleLabel(const QString& objectName, const QString& text, QWidget* parent) {
    QLabel* title = plainLabel(objectName, parent);
    title->setText(text);
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    title->setWordWrap(true);
    return title;
}

// "No credentials for GitHub or GitLab yet": true for "Open credentials".
QFuture<bool> askForCredentials(QWidget* context) {
    const AppLocalizations& texts = l10n(context);
    // The dialog is parented to the context's window and deletes itself on close, so nothing here
    // has to free it.
    auto* dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("remoteImportHint"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts.remoteImportHintTitle());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(QStringLiteral("remoteImportHintTitle"), texts.remoteImportHintTitle(), dialog));
    QLabel* body = plainLabel(QStringLiteral("remoteImportHintText"), dialog);
    body->setText(texts.remoteImportHintText(publicGitHubWebHost(), publicGitLabWebHost()));
    body->setWordWrap(true);
    body->setMinimumWidth(360);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(texts.remoteImportCancel(), dialog);
    cancel->setObjectName(QStringLiteral("remoteImportHintCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* open = new QPushButton(texts.remoteImportOpenCredentials(), dialog);
    open->setObjectName(QStringLiteral("remoteImportHintOpen"));
    QObject::connect(open, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(open);
    column->addLayout(buttons);
    // Only the open button accepts the dialog, so it maps to true; Cancel or closing the window
    // gives false.
    return openDialogFor<bool>(
        dialog, [](QDialog&, int result) { return result == QDialog::Accepted; }, false);
}

// "Which account?": one option of two lines per profile; none when dismissed.
QFuture<std::optional<AuthProfile>> chooseProfile(QWidget* context, const QList<AuthProfile>& profiles) {
    const AppLocalizations& texts = l10n(context);
    auto* dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("remoteImportChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts.remoteImportWhichAccount());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 20, 16, 16);
    column->setSpacing(4);
    QLabel* title = titleLabel(QStringLiteral("remoteImportChooserTitle"), texts.remoteImportWhichAccount(), dialog);
    title->setContentsMargins(8, 0, 8, 8);
    column->addWidget(title);
    // The chosen profile is shared between every option's click handler and the result mapper,
    // because the dialog itself only reports an int.
    auto chosen = std::make_shared<std::optional<AuthProfile>>();
    for (const AuthProfile& profile : profiles) {
        auto* option = new QPushButton(dialog);
        option->setObjectName(QStringLiteral("remoteImportAccount"));
        option->setProperty("variant", QStringLiteral("text"));
        option->setProperty("profileId", profile.id);
        option->setAccessibleName(profile.displayName());
        auto* lines = new QVBoxLayout(option);
        lines->setContentsMargins(12, 6, 12, 6);
        lines->setSpacing(0);
        QLabel* name = plainLabel(QStringLiteral("remoteImportAccountName"), option);
        name->setText(profile.displayName());
        name->setProperty("textStyle", QStringLiteral("bodyLarge"));
        QLabel* where = plainLabel(QStringLiteral("remoteImportAccountHost"), option);
        where->setText(profile.username + QStringLiteral(" @ ") + profile.host);
        where->setProperty("textStyle", QStringLiteral("labelSmall"));
        where->setProperty("tone", QStringLiteral("variant"));
        // The labels let mouse events through so a click anywhere on the two lines reaches the
        // button.
        for (QLabel* label : {name, where}) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            lines->addWidget(label);
        }
        // The profile is captured by value, so each option keeps its own copy after the loop
        // variable is gone.
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, chosen, profile] {
            *chosen = profile;
            dialog->accept();
        });
        column->addWidget(option);
    }
    // An accepted dialog yields the profile stored by the clicked option; any other way of closing
    // yields no profile.
    return openDialogFor<std::optional<AuthProfile>>(
        dialog, [chosen](QDialog&, int result) { return result == QDialog::Accepted ? *chosen : std::nullopt; },
        std::nullopt);
}

}  // namespace

// The signed-in user and the container are needed first; every step after an await re-checks that
// the screen is still shown and the container still alive, and returns silently otherwise.
QCoro::Task<> startRemoteImport(QWidget* context, ProviderContainer& container) {
    QPointer<QWidget> screen(context);
    QPointer<ProviderContainer> alive(&container);
    auto waitingForUser = container.future(authStateProvider);
    const std::optional<cloud::CloudUser> user = co_await waitingForUser;
    // Without a signed-in user there are no profiles to read, so the import stops.
    if (!user || !alive || !stillShown(screen)) co_return;
    QCoro::Task<QList<AuthProfile>> reading = alive->read(authProfileStoreProvider)->list(user->uid);
    const QList<AuthProfile> all = co_await reading;
    if (!stillShown(screen) || !alive) co_return;

    QList<AuthProfile> usable;
    for (const AuthProfile& profile : all) {
        // Only profiles whose host a remote provider recognises are offered; for example, three
        // profiles with one on an unknown host leave two, which leads to the chooser.
        if (RemoteProvider::forHost(profile.host)) usable << profile;
    }
    std::optional<AuthProfile> profile;
    // With no usable profile the user is only pointed to the credentials page; after that page
    // pops the import ends, and the user has to start it again.
    if (usable.isEmpty()) {
        auto asking = askForCredentials(screen);
        const bool open = co_await asking;
        if (!open || !stillShown(screen)) co_return;
        if (Navigator* navigator = Navigator::of(screen)) {
            QFuture<QVariant> credentials = navigator->push(new AuthProfilesPage);
            co_await credentials;
        }
        co_return;
    }
    // A single usable profile is taken without asking.
    if (usable.size() == 1) {
        profile = usable.first();
    } else {
        auto choosing = chooseProfile(screen, usable);
        const std::optional<AuthProfile> chosen = co_await choosing;
        if (!chosen) co_return;
        profile = chosen;
    }
    // Choosing awaited a dialog, so the screen is checked again before navigating.
    if (!stillShown(screen)) co_return;
    Navigator* navigator = Navigator::of(screen);
    if (!navigator) co_return;
    QFuture<QVariant> pushed = navigator->push(new RemoteReposPage(*profile));
    const QVariant result = co_await pushed;
    // An invalid result means the page was left without adding; otherwise the count is shown, for
    // example 3 becomes remoteImportAdded(3).
    if (!result.isValid() || !stillShown(screen)) co_return;
    showPlainNotice(screen, l10n(screen).remoteImportAdded(result.toInt()));
}

}  // namespace zorvik
