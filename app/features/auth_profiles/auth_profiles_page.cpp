/*
 * Shows the signed-in user's credential profiles as rows, each with its token state and an
 * edit/delete menu, plus a floating add button. Watching starts on the first show. The page's
 * rebuild then switches between a busy bar, an error or empty message and the scrolling list. Each
 * row watches its own token flag. Add and edit open ProfileDialog, and the list follows the cloud
 * afterwards. Delete asks first, then removes through the service. After the first show, a
 * one-time import of older per-host tokens runs and reports how many it imported.
 */
#include "features/auth_profiles/auth_profiles_page.h"

#include "core/ui/dialog_result.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/dialog_buttons.h"
#include "features/auth_profiles/profile_dialog.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

// ---- one row ----------------------------------------------------------------------

ProfileTile::ProfileTile(AuthProfile profile, std::function<void()> onEdit, std::function<void()> onDelete,
                           QWidget* parent)
    : QFrame(parent), _profile(std::move(profile)), _onEdit(std::move(onEdit)), _onDelete(std::move(onDelete)) {
    setObjectName(QStringLiteral("profileTile"));
    setProperty("profileId", _profile.id);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(16);
    auto* icon = new MaterialIconLabel(QStringLiteral("key"), 24, this);
    icon->setObjectName(QStringLiteral("profileIcon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("profileTitle"));
    // Names and hosts come from user input, so they are shown as plain text and never read as
    // markup.
    _title->setTextFormat(Qt::PlainText);
    _title->setProperty("textStyle", QStringLiteral("bodyLarge"));
    column->addWidget(_title);
    _subtitle = new QLabel(this);
    _subtitle->setObjectName(QStringLiteral("profileSubtitle"));
    _subtitle->setTextFormat(Qt::PlainText);
    _subtitle->setProperty("textStyle", QStringLiteral("bodyMedium"));
    _subtitle->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(_subtitle);
    _tokenState = new QLabel(this);
    _tokenState->setObjectName(QStringLiteral("profileTokenState"));
    _tokenState->setProperty("textStyle", QStringLiteral("bodySmall"));
    // Stays hidden until the token flag is known; see rebuild.
    _tokenState->hide();
    column->addWidget(_tokenState);
    row->addLayout(column, 1);
    _menu = new QToolButton(this);
    _menu->setObjectName(QStringLiteral("profileMenu"));
    _menu->setIcon(MaterialIcons::icon(QStringLiteral("more_vert")));
    _menu->setIconSize(QSize(22, 22));
    _menu->setAutoRaise(true);
    _menu->setPopupMode(QToolButton::InstantPopup);
    // Hides the drop-down arrow, so that only the three-dot icon shows.
    _menu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    _menu->setMenu(new QMenu(_menu));
    row->addWidget(_menu, 0, Qt::AlignVCenter);

    // The container is looked up through `parent`, the page, because the layout later moves the
    // row under the rows widget.
    new Watcher(ProviderContainer::of(parent), this, [this](Watcher& w) { rebuild(w); });
}

void ProfileTile::rebuild(Watcher& w) {
    if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
    const AppLocalizations& texts = l10n(this);
    // Each row watches the flag of its own id. An invalidation after a save, a delete or an import
    // therefore redraws only the rows concerned.
    const AsyncValue<bool> hasToken = w.watch(hasTokenProvider(_profile.id));
    // Undecided while it loads or when it cannot be read: no line at all.
    const std::optional<bool> known =
        hasToken.hasValue() && !hasToken.hasError() ? std::optional<bool>(hasToken.value()) : std::nullopt;

    _title->setText(_profile.displayName());
    _subtitle->setText(_profile.username + QStringLiteral(" @ ") + _profile.host);
    if (known) {
        _tokenState->setText(*known ? texts.authProfileTokenStored() : texts.authProfileTokenMissing());
        // Tones of the theme, so that the line follows a switch between light and dark.
        _tokenState->setProperty("tone", *known ? QStringLiteral("variant") : QStringLiteral("error"));
        // Qt does not restyle a widget when a dynamic property changes. Unpolish and polish make
        // the stylesheet rules keyed on "tone" apply again.
        _tokenState->style()->unpolish(_tokenState);
        _tokenState->style()->polish(_tokenState);
    }
    _tokenState->setVisible(known.has_value());

    _menu->setToolTip(texts.authProfileMore());
    QMenu* menu = _menu->menu();
    // The menu is cleared and refilled on each rebuild, so its labels follow the language and the
    // token state.
    menu->clear();
    // Only a known missing token offers "enter token". An unknown state (std::nullopt) compares
    // unequal to false, so it shows the plain edit label.
    QAction* edit = menu->addAction(known == false ? texts.authProfileEnterToken() : texts.authProfileEdit());
    edit->setObjectName(QStringLiteral("profileEditAction"));
    connect(edit, &QAction::triggered, this, [this] { _onEdit(); });
    QAction* remove = menu->addAction(texts.authProfileDelete());
    remove->setObjectName(QStringLiteral("profileDeleteAction"));
    connect(remove, &QAction::triggered, this, [this] { _onDelete(); });
}

void ProfileTile::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row, after the press was dragged away, does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _onEdit();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- the page ---------------------------------------------------------------------

AuthProfilesPage::AuthProfilesPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AuthProfilesPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new AppBar(QString(), this);
    column->addWidget(_bar);

    _body = new QWidget(this);
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    _loading = new QProgressBar(_body);
    _loading->setObjectName(QStringLiteral("profilesLoading"));
    // A range of 0 to 0 makes the bar an endless busy indicator.
    _loading->setRange(0, 0);
    _loading->setTextVisible(false);
    _loading->setFixedWidth(120);
    body->addWidget(_loading, 0, Qt::AlignCenter);
    _message = new QLabel(_body);
    _message->setObjectName(QStringLiteral("profilesMessage"));
    _message->setTextFormat(Qt::PlainText);
    _message->setWordWrap(true);
    _message->setAlignment(Qt::AlignCenter);
    _message->setContentsMargins(24, 24, 24, 24);
    _message->setProperty("textStyle", QStringLiteral("bodyLarge"));
    body->addWidget(_message, 1);
    _scroll = new QScrollArea(_body);
    _scroll->setObjectName(QStringLiteral("profilesList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    body->addWidget(_scroll, 1);
    column->addWidget(_body, 1);

    _add = new QPushButton(this);
    _add->setObjectName(QStringLiteral("profilesAdd"));
    _add->setProperty("variant", QStringLiteral("fab"));
    _add->setIcon(MaterialIcons::icon(QStringLiteral("add")));
    _add->setIconSize(QSize(24, 24));
    _add->setCursor(Qt::PointingHandCursor);
    // No profile means the dialog creates a new one.
    connect(_add, &QPushButton::clicked, this, [this] { runDetached(_edit(std::nullopt), "AuthProfilesPage::_edit"); });
    // All three body parts start hidden. The first rebuild shows exactly one of them.
    _loading->hide();
    _message->hide();
    _scroll->hide();
}

QList<ProfileTile*> AuthProfilesPage::tiles() const {
    // Before the first list there is no rows widget, and the answer is empty.
    return _scroll->widget() ? _scroll->widget()->findChildren<ProfileTile*>() : QList<ProfileTile*>();
}

void AuthProfilesPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!_started) start();
    QWidget::showEvent(event);
    // The add button is in no layout, so it is placed by hand once the page has its size.
    placeAddButton();
}

void AuthProfilesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAddButton();
}

void AuthProfilesPage::placeAddButton() {
    _add->adjustSize();
    // The button sits 24 px from the bottom-right corner. raise keeps it stacked over the body it
    // overlaps.
    _add->move(width() - _add->width() - 24, height() - _add->height() - 24);
    _add->raise();
}

void AuthProfilesPage::start() {
    _started = true;
    new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) { rebuild(w); });
    // After the first frame: the page is on screen before the import starts.
    QTimer::singleShot(0, this, [this] { runDetached(_migrateLegacy(), "AuthProfilesPage::_migrateLegacy"); });
}

void AuthProfilesPage::rebuild(Watcher& w) {
    if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
    const AppLocalizations& texts = l10n(this);
    _bar->setTitle(texts.authProfilesTitle());
    _add->setToolTip(texts.authProfilesAdd());
    _add->setAccessibleName(texts.authProfilesAdd());

    const AsyncValue<QList<AuthProfile>> profiles = w.watch(authProfilesProvider);
    // `_hasList` is reset so that the next good list builds its rows, even when it equals the list
    // shown before.
    if (profiles.hasError()) {
        _loading->hide();
        _scroll->hide();
        _message->setText(texts.authProfilesLoadError(profileErrorText(profiles.error())));
        _message->setProperty("tone", QStringLiteral("error"));
        _message->style()->unpolish(_message);
        _message->style()->polish(_message);
        _message->show();
        _hasList = false;
        return;
    }
    // Neither value nor error means the stream has not delivered yet.
    if (!profiles.hasValue()) {
        _message->hide();
        _scroll->hide();
        _loading->show();
        return;
    }
    _loading->hide();
    const QList<AuthProfile>& list = profiles.value();
    if (list.isEmpty()) {
        _scroll->hide();
        _message->setText(texts.authProfilesEmpty());
        _message->setProperty("tone", QStringLiteral("variant"));
        _message->style()->unpolish(_message);
        _message->style()->polish(_message);
        _message->show();
        _hasList = false;
        return;
    }
    _message->hide();
    _scroll->show();
    // Rows are made anew only when the list itself changed, so that an open menu
    // survives a change of the language or of a token flag.
    if (_hasList && list == _shown) return;
    _shown = list;
    _hasList = true;
    // The rows widget has no parent here; setWidget below takes it over.
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("profilesRows"));
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 8, 0, 96);  // room below the last row for the add button
    layout->setSpacing(0);
    for (const AuthProfile& profile : list) {
        // Each callback copies the profile, so edit and delete act on the profile as it was when
        // the row was built. The rows are rebuilt whenever the list changes, so this copy stays
        // current.
        layout->addWidget(new ProfileTile(
            profile, [this, profile] { runDetached(_edit(profile), "AuthProfilesPage::_edit"); },
            [this, profile] { runDetached(_delete(profile), "AuthProfilesPage::_delete"); }, this));
    }
    layout->addStretch(1);
    _scroll->setWidget(rows);  // deletes the previous rows
}

// The dialog does its own saving. Awaiting it only keeps this task alive until the dialog closes.
QCoro::Task<> AuthProfilesPage::_edit(std::optional<AuthProfile> profile) {
    // The list follows the cloud; the dialog's result is not needed here.
    auto asking = ProfileDialog::ask(this, std::move(profile));
    co_await asking;
}

QFuture<bool> AuthProfilesPage::confirmDelete(QWidget* parent, const AuthProfile& profile) {
    const AppLocalizations& texts = l10n(parent);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("deleteProfileDialog"));
    // The dialog deletes itself on close, so nothing here owns it once it is opened.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts.authProfileDeleteTitle(profile.displayName()));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = new QLabel(dialog->windowTitle(), dialog);
    title->setObjectName(QStringLiteral("deleteProfileTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    auto* text = new QLabel(texts.authProfileDeleteText(), dialog);
    text->setObjectName(QStringLiteral("deleteProfileText"));
    text->setWordWrap(true);
    text->setFixedWidth(400);
    column->addWidget(text);
    auto [cancel, confirm] = addDialogButtons(column, dialog, texts.authProfileCancel(), QStringLiteral("deleteCancel"),
                                              texts.authProfileDelete(), QStringLiteral("deleteConfirm"), true);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The future turns the dialog's end into a bool: true only when the user confirmed.
    return openDialogFor<bool>(
        dialog, [](QDialog&, int result) { return result == QDialog::Accepted; }, false);
}

QCoro::Task<> AuthProfilesPage::_delete(AuthProfile profile) {
    // The page can be destroyed while the dialog is open; `self` tells whether it still exists
    // after the await.
    QPointer<AuthProfilesPage> self(this);
    auto asking = confirmDelete(this, profile);
    const bool yes = co_await asking;
    if (!self || !yes) co_return;
    // Held as a QPointer because the container can go away during the removal, which checks it
    // before invalidating.
    QPointer<ProviderContainer> container = &ProviderContainer::of(this);
    const AsyncValue<std::optional<cloud::CloudUser>> auth = container->read(authStateProvider);
    const std::optional<cloud::CloudUser>* user = auth.valueOrNull();
    // Without a signed-in user there is no uid to remove under, so nothing happens.
    if (!user || !*user) co_return;
    std::exception_ptr failure;
    try {
        auto removing = container->read(authProfileServiceProvider)->remove((*user)->uid, profile.id);
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is invalidated whether or not the removal failed, so the token state is read again
    // either way.
    if (container) container->invalidate(hasTokenProvider(profile.id));
    // The notice needs a living page to show on; when the page is gone the failure is dropped.
    if (failure && self) showPlainNotice(this, l10n(this).errorWithMessage(profileErrorText(failure)));
}

QCoro::Task<> AuthProfilesPage::_migrateLegacy() {
    QPointer<AuthProfilesPage> self(this);
    QPointer<ProviderContainer> container = &ProviderContainer::of(this);
    std::exception_ptr failure;
    int migrated = 0;
    try {
        // The future waits for the first sign-in value, so the import never runs while that state
        // is still loading.
        auto first = container->future(authStateProvider);
        const std::optional<cloud::CloudUser> user = co_await first;
        // The container may have gone during the wait, and nobody signed in means there is nothing
        // to import into.
        if (!user || !container) co_return;
        auto migrating = container->read(authProfileServiceProvider)->migrateLegacy(user->uid);
        const int count = co_await std::move(migrating);
        migrated = count;
    } catch (...) {
        failure = std::current_exception();
    }
    // Neither a failure nor a count is reported to a page that no longer exists.
    if (!self) co_return;
    if (failure) {
        showPlainNotice(this, l10n(this).authProfilesMigrationFailed(profileErrorText(failure)));
        co_return;
    }
    if (migrated > 0) {
        // A reused profile just got its token on this device.
        if (container) container->invalidate(hasTokenProvider);
        showPlainNotice(this, l10n(this).authProfilesMigrated(migrated));
    }
}

}  // namespace zorvik
