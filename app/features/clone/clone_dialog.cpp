/*
 * Drives the clone dialog of one registry entry. CloneDialog builds the widgets and forwards each
 * button to CloneDialogState, which holds the screen state, runs the asynchronous steps as
 * detached coroutines and redraws the whole dialog through refresh(). A Watcher feeds the user's
 * profiles and the language into the state, and _loadFolder fills the default and remembered clone
 * roots once at construction. Each coroutine keeps a QPointer to the state and checks it and
 * open() after every await, because the dialog may close and be deleted meanwhile. While busy,
 * done() and reject() refuse to close, so a running clone ends only by finishing, failing or
 * through its cancel token.
 */
#include "features/clone/clone_dialog.h"

#include "core/async/guarded.h"
#include "core/async/task_future.h"
#include "core/async/worker.h"
#include "core/git/git_errors.h"
#include "core/platform/directory_picker.h"
#include "core/platform/system_credentials.h"
#include "core/state/watcher.h"
#include "core/storage/clone_locations.h"
#include "core/storage/local_settings.h"
#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "core/ui/transfer_status.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/plain_http_exception.h"
#include "features/auth_profiles/dialog_buttons.h"
#include "features/auth_profiles/profile_dialog.h"
#include "features/auth_profiles/profile_picker.h"
#include "features/clone/clone_to_device.h"
#include "features/clone/wrapped_label.h"
#include "features/error_text/describe_error.h"
#include "features/messages/show_app_message.h"
#include "features/ssh_keys/host_trust.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// The chooser's title is German in every language.
const QString kFolderPickerTitle = QStringLiteral("Speicherort für Klone wählen");

// A section that takes its gap above only while it shows.
QVBoxLayout* sectionLayout(QWidget* section, int gapAbove) {
    // The gap is a top margin inside the section's own layout rather than spacing in the parent
    // layout, so a hidden section takes no room at all.
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, gapAbove, 0, 0);
    layout->setSpacing(4);
    return layout;
}

// Not auto-default, so a focused text button never takes over Enter from the dialog's default
// button.
QPushButton* textButton(const QString& name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setProperty("variant", QStringLiteral("text"));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// ---- the state -----------------------------------------------------------------------

CloneDialogState::CloneDialogState(CloneDialog* dialog, ProviderContainer& container)
    : QObject(dialog), dialog_(dialog), container_(&container) {
    // Single-shot and started only when idle, so the display takes the latest report at most once
    // per progressRefreshMs (40 ms, at most 25 times a second), however many reports arrive in
    // between.
    progressTimer_ = new QTimer(this);
    progressTimer_->setSingleShot(true);
    progressTimer_->setInterval(progressRefreshMs);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        // A tick that fires after the dialog closed or the clone ended is dropped; refreshes_
        // counts only the ticks that reached the display.
        if (!open() || !busy) return;
        ++refreshes_;
        dialog_->transfer_->setProgress(progress);
    });
}

QString CloneDialogState::_host() const {
    return RepoEntry::hostOf(dialog_->entry().remoteUrl());
}

// For an SSH address the bare host is the name. Otherwise a probe profile carrying only the bare
// host tests whether _isHostOf already accepts the URL with it; if not, an explicit port is
// appended, e.g. host h with port 8443 gives "h:8443". QUrl::port(-1) gives -1 when the address
// names no port, which also keeps the bare host.
QString CloneDialogState::profileHost() const {
    const QString url = dialog_->entry().remoteUrl();
    const QString host = _host();
    if (RepoEntry::sshUserOf(url)) return host;
    AuthProfile probe;
    probe.host = host;
    if (AuthProfileService::_isHostOf(probe, url)) return host;
    const int port = QUrl(url.trimmed()).port(-1);
    return port >= 0 ? host + u':' + QString::number(port) : host;
}

QList<AuthProfile> CloneDialogState::profiles() const {
    // The system profile is built fresh on each call with profileHost(), so the list is never
    // empty and the system entry is always last.
    QList<AuthProfile> all = userProfiles_;
    all << AuthProfile{AuthProfile::systemId, profileHost(), QString(), l10n(dialog_).profileSystemLabel()};
    return all;
}

QList<AuthProfile> CloneDialogState::_candidates(const QList<AuthProfile>& profiles) const {
    const QString url = dialog_->entry().remoteUrl();
    const bool ssh = RepoEntry::sshUserOf(url).has_value();
    QList<AuthProfile> result;
    // A plain "http" address still lists the profiles of its host, so that picking
    // one can say why it is not used; none of them is preselected.
    const bool plainHttp = !ssh && AuthProfileService::_isPlainHttp(url);
    for (const AuthProfile& p : profiles) {
        // The system profile always fits. SSH compares the normalized host with the bare _host()
        // (no port), plain HTTP compares it with profileHost(), which may carry a port, and any
        // other address leaves the match to _isHostOf.
        const bool fits = p.isSystem() ? true
                          : ssh        ? AuthProfile::normalizeHost(p.host) == _host()
                          : plainHttp  ? AuthProfile::normalizeHost(p.host) == profileHost()
                                       : AuthProfileService::_isHostOf(p, url);
        if (fits) result << p;
    }
    return result;
}

std::optional<QString> CloneDialogState::_selectedId(const QList<AuthProfile>& candidates) const {
    // Once the user has picked, that id wins even when it is no longer among the candidates; the
    // empty id stands for no sign-in.
    if (profileChosen) return chosenProfileId;
    // Over plain HTTP no login is offered: it would travel in the clear.
    if (plainHttp()) return std::nullopt;
    // A stored profile counts only while it is still a candidate; a deleted one, or one for
    // another host, falls through to the first non-system candidate.
    const std::optional<QString>& stored = dialog_->entry().authProfileId();
    if (stored) {
        for (const AuthProfile& p : candidates) {
            if (p.id == *stored) return stored;
        }
    }
    // The system profile is never preselected on its own; with no user candidates the answer is
    // none.
    for (const AuthProfile& p : candidates) {
        if (!p.isSystem()) return p.id;
    }
    return std::nullopt;
}

bool CloneDialogState::open() const {
    // Turns false once done() has run, so coroutines resuming after the dialog closed leave it
    // alone.
    return dialog_ && !dialog_->finished_;
}

bool CloneDialogState::plainHttp() const {
    const QString url = dialog_->entry().remoteUrl();
    return !RepoEntry::sshUserOf(url) && AuthProfileService::_isPlainHttp(url);
}

void CloneDialogState::pick(const std::optional<QString>& id) {
    // A missing id is stored as the empty string, which _selectedId then returns as the user's
    // choice.
    chosenProfileId = id.value_or(QString());
    profileChosen = true;
    if (plainHttp()) {
        // Said at once, not only after pressing Clone: the pick is refused there.
        std::optional<AuthProfile> picked;
        // With no matching candidate, e.g. for the empty no-sign-in id, picked stays empty.
        for (const AuthProfile& p : _candidates(profiles())) {
            if (p.id == chosenProfileId) picked = p;
        }
        const QString why = picked ? describeError(l10n(dialog_), PlainHttpException(*picked)) : QString();
        if (picked) {
            error = why;
            plainHttpNote_ = why;
        } else if (error && error == plainHttpNote_) {
            error.reset();
        }
    }
    refresh();
}

void CloneDialogState::useDefault() {
    // Only the user's choice is cleared; refresh then shows defaultRoot and hides the use-default
    // button.
    chosenRoot.reset();
    refresh();
}

void CloneDialogState::onProgress(const GitProgress& report) {
    // Reports arriving while the timer runs overwrite one another; only the last reaches the
    // display on the tick.
    progress = report;
    // The display follows at a steady pace, however fast the reports come.
    if (!progressTimer_->isActive()) progressTimer_->start();
}

void CloneDialogState::refresh() {
    // Every text is set again on each call, so a language change, which reruns the watcher and
    // with it this method, relabels the whole dialog.
    CloneDialog& d = *dialog_;
    const AppLocalizations& texts = l10n(&d);
    const QString title = texts.cloneDialogTitle(d.entry().name());
    d.setWindowTitle(title);
    d.title_->setText(title);
    d.explanation_->setText(texts.cloneExplanation());

    const QList<AuthProfile> all = profiles();
    // The picker gets all profiles, but the preselection is chosen among the candidates only; the
    // last argument is false while a clone runs.
    d.picker_->setProfiles(all, profileHost(), _selectedId(_candidates(all)), !busy);

    // Hidden until _loadFolder has found a default root; after a failed load it never shows.
    d.folderSection_->setVisible(defaultRoot.has_value());
    d.locationLabel_->setText(texts.cloneLocation());
    // The user's folder, else the default, else empty text.
    d.folder_->setText(chosenRoot.value_or(defaultRoot.value_or(QString())));
    d.chooseFolder_->setText(texts.cloneChooseFolder());
    d.useDefault_->setText(texts.cloneUseDefault());
    d.useDefault_->setVisible(chosenRoot.has_value());
    d.chooseFolder_->setEnabled(!busy);
    d.useDefault_->setEnabled(!busy);

    d.transferSection_->setVisible(busy);
    if (busy) {
        d.transfer_->setProgress(progress);
        // The cancel callback holds only a weak pointer, so it does not keep the token alive after
        // _clone resets it, and a later click does nothing.
        std::weak_ptr<CancelToken> weak = token;
        if (token) {
            d.transfer_->setOnCancel([weak] {
                if (auto running = weak.lock()) running->cancel();
            });
        } else {
            d.transfer_->setOnCancel({});
        }
    } else {
        d.transfer_->setOnCancel({});
    }

    d.error_->setVisible(error.has_value());
    d.error_->setText(error.value_or(QString()));

    d.cancel_->setText(texts.dialogCancel());
    d.clone_->setText(texts.cloneSubmit());
    // Both buttons are disabled while busy; since reject() and done() also refuse to close then,
    // the transfer's cancel is the only control left.
    d.cancel_->setEnabled(!busy);
    d.clone_->setEnabled(!busy);
}

QCoro::Task<> CloneDialogState::_loadFolder() {
    QPointer<CloneDialogState> self(this);
    if (!container_) co_return;
    const auto locations = container_->read(cloneLocationsProvider);
    const auto settings = container_->read(localSettingsProvider);
    std::optional<QString> root;
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        // The remembered root is read only after the default root was read successfully.
        QFuture<QString> reading = locations->defaultRoot();
        const QString found = co_await reading;
        root = found;
        QFuture<std::optional<QString>> remembered = settings->cloneRoot();
        const std::optional<QString> last = co_await remembered;
        stored = last;
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is written if the dialog closed meanwhile. A failure in either read keeps both roots
    // unset and shows the error; e.g. a default root read before the remembered root failed is
    // dropped.
    if (!self || !open()) co_return;
    if (failure) {
        // Without a place for clones the user learns why before pressing Clone.
        error = describeError(l10n(dialog_), failure);
    } else {
        defaultRoot = root;
        chosenRoot = stored;
    }
    refresh();
}

QCoro::Task<> CloneDialogState::_chooseFolder() {
    QPointer<CloneDialogState> self(this);
    // Refused while a clone runs; the picker opens at the current choice, else at the default.
    if (!container_ || busy) co_return;
    const auto chooser = container_->read(directoryPickerProvider);
    const std::optional<QString> start = chosenRoot ? chosenRoot : defaultRoot;
    QFuture<std::optional<QString>> picking = chooser->pickDirectory(kFolderPickerTitle, start);
    const std::optional<QString> picked = co_await picking;
    // A cancelled picker returns no path and changes nothing.
    if (!self || !open() || !picked) co_return;
    chosenRoot = *picked;
    refresh();
}

QCoro::Task<> CloneDialogState::_createProfile() {
    QPointer<CloneDialogState> self(this);
    if (busy) co_return;
    // Asked with profileHost(), the same host name that _candidates matches plain HTTP profiles
    // against.
    auto asking = ProfileDialog::ask(dialog_, std::nullopt, profileHost());
    const std::optional<AuthProfile> created = co_await asking;
    if (!self || !open() || !created) co_return;
    // Marked as the user's pick, so _selectedId returns the new id even before the watcher
    // delivers the updated profile list.
    chosenProfileId = created->id;
    profileChosen = true;
    refresh();
}

QCoro::Task<> CloneDialogState::_clone(QList<AuthProfile> profiles) {
    // This check comes before any state change, so a second click during a run starts nothing.
    if (busy || !container_) co_return;
    QPointer<CloneDialogState> self(this);
    QPointer<ProviderContainer> container = container_;
    auto running = std::make_shared<CancelToken>();
    // The lock, the fresh token and the cleared error and progress are shown before the profile is
    // resolved, so the buttons disable at once.
    busy = true;
    error.reset();
    progress.reset();
    token = running;
    refresh();

    // The profile is resolved with the same _candidates and _selectedId as the preselection; an id
    // matching no candidate, such as the empty no-sign-in id, leaves profile empty.
    const QList<AuthProfile> candidates = _candidates(profiles);
    const std::optional<QString> id = _selectedId(candidates);
    std::optional<AuthProfile> profile;
    for (const AuthProfile& p : candidates) {
        if (id && p.id == *id) {
            profile = p;
            break;
        }
    }
    const RepoEntry entry = dialog_->entry();
    const std::optional<QString> root = chosenRoot;
    // Reports go through the QPointer, so those arriving after the dialog closed are dropped.
    ProgressCallback onProgress = [self](const GitProgress& report) {
        if (self && self->open()) self->onProgress(report);
    };
    // Every attempt after a host-key or passphrase question starts from the top:
    // credentials and folder are chosen afresh.
    std::function<QFuture<QList<FilterWarning>>()> attempt = [container, entry, running, onProgress, profile,
                                                                root]() {
        // The container is held as a QPointer; an attempt made after it is gone fails as a
        // cancellation instead of touching it. Entry, profile and root are captured by value as
        // resolved above.
        if (!container) return failedFuture<QList<FilterWarning>>(std::make_exception_ptr(GitCancelledException()));
        return toFuture(cloneToThisDevice(*container, entry, running, onProgress, profile, root));
    };

    std::exception_ptr failure;
    bool cancelled = false;
    QList<FilterWarning> warnings;
    try {
        QCoro::Task<QList<FilterWarning>> cloning =
            retryWithHostTrust<QList<FilterWarning>>(std::move(attempt), *container, dialog_);
        warnings = co_await cloning;
    } catch (const GitCancelledException&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // busy is cleared before accept(), because done() refuses to close while busy.
    if (!self || !open()) co_return;
    busy = false;
    token.reset();
    // Stopping the timer drops a pending tick, so the display is not updated after the run.
    progressTimer_->stop();
    if (!failure && !cancelled) {
        // The dialog goes: the window under it tells what the checkout left unfiltered.
        if (!warnings.isEmpty()) {
            QWidget* under = dialog_->parentWidget() ? dialog_->parentWidget() : dialog_;
            showAppMessage(under, describeFilterWarnings(l10n(dialog_), warnings), true);
        }
        // Set before accept(), so the reader in ask sees true when the dialog closes.
        dialog_->cloned_ = true;
        dialog_->accept();
        co_return;
    }
    if (failure) error = describeError(l10n(dialog_), failure);
    refresh();
}

// ---- the dialog ----------------------------------------------------------------------

CloneDialog::CloneDialog(RepoEntry entry, QWidget* parent) : QDialog(parent), entry_(std::move(entry)) {
    setObjectName(QStringLiteral("CloneDialog"));
    ProviderContainer& container = ProviderContainer::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    title_ = wrappedPlainLabel(QStringLiteral("cloneTitle"), this);
    title_->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title_);

    auto* scroll = new FittingScrollArea(this);
    scroll->setObjectName(QStringLiteral("cloneScroll"));
    auto* content = new QWidget;
    // A fixed width for the content, so the wrapped labels inside break their lines at 400 px.
    content->setFixedWidth(400);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    explanation_ = wrappedPlainLabel(QStringLiteral("cloneExplanation"), content);
    explanation_->setProperty("textStyle", QStringLiteral("bodySmall"));
    body->addWidget(explanation_);
    body->addSpacing(12);

    // The state is a child of the dialog and must exist before the picker and buttons, whose
    // callbacks reach it through state_.
    state_ = new CloneDialogState(this, container);
    // Starts with no profiles; the first refresh fills it.
    picker_ = new ProfilePicker({}, QString(), std::nullopt, [this](const std::optional<QString>& id) { state_->pick(id); },
                                [this] { runDetached(state_->_createProfile(), "CloneDialog::_createProfile"); }, true,
                                content);
    body->addWidget(picker_);

    folderSection_ = new QWidget(content);
    folderSection_->setObjectName(QStringLiteral("cloneFolderSection"));
    auto* folder = sectionLayout(folderSection_, 16);
    locationLabel_ = wrappedPlainLabel(QStringLiteral("cloneLocation"), folderSection_);
    locationLabel_->setProperty("textStyle", QStringLiteral("labelMedium"));
    locationLabel_->setProperty("tone", QStringLiteral("variant"));
    folder->addWidget(locationLabel_);
    folder_ = wrappedPlainLabel(QStringLiteral("clone-folder"), folderSection_);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->addWidget(folder_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    chooseFolder_ = textButton(QStringLiteral("cloneChooseFolder"), folderSection_);
    useDefault_ = textButton(QStringLiteral("cloneUseDefault"), folderSection_);
    buttons->addWidget(chooseFolder_);
    buttons->addWidget(useDefault_);
    buttons->addStretch(1);
    folder->addLayout(buttons);
    folderSection_->hide();
    body->addWidget(folderSection_);
    connect(chooseFolder_, &QPushButton::clicked, this,
            guarded("choosing the clone folder", [this] { runDetached(state_->_chooseFolder(), "CloneDialog::_chooseFolder"); }));
    connect(useDefault_, &QPushButton::clicked, this, guarded("default clone folder", [this] { state_->useDefault(); }));

    transferSection_ = new QWidget(content);
    transferSection_->setObjectName(QStringLiteral("cloneTransferSection"));
    transfer_ = new TransferStatus(transferSection_);
    transfer_->setObjectName(QStringLiteral("cloneTransfer"));
    sectionLayout(transferSection_, 16)->addWidget(transfer_);
    transferSection_->hide();
    body->addWidget(transferSection_);

    auto* errorSection = new QWidget(content);
    error_ = wrappedPlainLabel(QStringLiteral("cloneError"), errorSection);
    error_->setProperty("tone", QStringLiteral("error"));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sectionLayout(errorSection, 16)->addWidget(error_);
    body->addWidget(errorSection);
    error_->hide();
    body->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto [cancel, clone] = addDialogButtons(column, this, QString(), QStringLiteral("cloneCancel"), QString(),
                                            QStringLiteral("cloneSubmit"));
    cancel_ = cancel;
    clone_ = clone;
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Each click passes the current profile list; _clone itself ignores clicks while busy.
    connect(clone_, &QPushButton::clicked, this, guarded("cloning", [this] {
                runDetached(state_->_clone(state_->profiles()), "CloneDialog::_clone");
            }));

    new Watcher(container, this, [this](Watcher& w) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        // Watching keeps the answers of Git's own login alive while the dialog is open.
        w.watch(systemCredentialsProvider);
        const AsyncValue<QList<AuthProfile>> list = w.watch(authProfilesProvider);
        // A list that failed or is still loading counts as no user profiles, leaving only the
        // system entry.
        const QList<AuthProfile>* known = list.hasError() ? nullptr : list.valueOrNull();
        state_->userProfiles_ = known ? *known : QList<AuthProfile>();
        state_->refresh();
    });
    // Its result arrives later and triggers its own refresh.
    runDetached(state_->_loadFolder(), "CloneDialog::_loadFolder");
    // However it is opened, it is as large as its content asks and Enter clones.
    chooseDefaultButton(this);
    fitDialogToContent(this);
}

void CloneDialog::reject() {
    // While a clone runs, the transfer's cancel button is the way out.
    if (state_ && state_->busy) return;
    QDialog::reject();
}

// accept() and reject() both end in done(), so this check also stops a close by accept; finished_
// is set before closing, so open() turns false for coroutines that resume later.
void CloneDialog::done(int result) {
    if (state_ && state_->busy) return;
    finished_ = true;
    QDialog::done(result);
}

QFuture<bool> CloneDialog::ask(QWidget* parent, RepoEntry entry) {
    auto* dialog = new CloneDialog(std::move(entry), parent);
    // The dialog deletes itself after closing; the answer is cloned(), which is true only after a
    // successful clone, whatever the int result.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return openDialogFor<bool>(
        dialog, [](QDialog& d, int) { return static_cast<CloneDialog&>(d).cloned(); }, false);
}

}  // namespace zorvik
