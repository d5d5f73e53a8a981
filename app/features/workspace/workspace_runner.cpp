// The page's operation runner and the helpers its operations share.

#include "core/async/guarded.h"
#include "core/async/task_future.h"
#include "core/git/git_errors.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/storage/clone_locations.h"
#include "core/telemetry/analytics_service.h"
#include "core/ui/confirm_dialog.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/error_text/describe_error.h"
#include "features/messages/show_app_message.h"
#include "features/repositories/repo_providers.h"
#include "features/ssh_keys/host_trust.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "l10n/app_languages.h"
#include "l10n/localization_scope.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroFuture>
#include <QTimer>


#include <stdexcept>

namespace zorvik {

namespace {

// The fetch URL of the remote "origin"; none without one or when the remotes cannot be
// read. A folder that cannot be resolved fails.
QCoro::Task<std::optional<QString>> originUrlOf(std::shared_ptr<CloneLocations> locations,
                                               std::shared_ptr<GitService> git, QString storedPath) {
    QFuture<QString> resolving = locations->resolve(storedPath);
    const QString path = co_await resolving;
    QList<RemoteInfo> remotes;
    try {
        QFuture<QList<RemoteInfo>> listing = git->remotes(path);
        QList<RemoteInfo> listed = co_await listing;
        remotes = std::move(listed);
    } catch (...) {
        co_return std::nullopt;
    }
    for (const RemoteInfo& remote : remotes) {
        if (remote.name == QStringLiteral("origin")) co_return remote.url;
    }
    co_return std::nullopt;
}

}  // namespace

std::shared_ptr<GitService> RepoDetailPageState::_git() const {
    return container().read(gitServiceProvider);
}

QCoro::Task<> RepoDetailPageState::_run(QString opName, OperationBody body, bool cancellable, BusyHold hold) {
    // One operation at a time: an entry that waited before (a dialog, the author) hands
    // over the hold it took then; anything else takes it here or starts nothing.
    if (!hold) hold = _holdBusy();
    if (!hold) co_return;
    // Everything after an await checks `self` first: the page may have been closed.
    QPointer<RepoDetailPageState> self(this);
    QPointer<RepoDetailPage> screen(page_);
    QPointer<ProviderContainer> containerRef(container_);
    const QString key = this->key();
    // 1. The texts of this run.
    const LocalizationScope* scope = LocalizationScope::of(page_);
    const std::unique_ptr<AppLocalizations> ownTexts =
        lookupAppLocalizations(QLocale(scope ? scope->languageCode() : QStringLiteral("de")));
    const AppLocalizations& texts = *ownTexts;
    const bool systemLogin = _authProfileId == QStringLiteral("system");
    const QString storedUrl = page_->entry().remoteUrl();
    const std::shared_ptr<std::optional<QString>> usedUrl = credentialsUrl_;
    usedUrl->reset();
    // 2-3.
    CancelTokenPtr token = cancellable ? std::make_shared<CancelToken>() : nullptr;
    setState([&] {
        busy = true;
        progress.reset();
        cancelToken = token;
        localCancel = false;
        talksToServer_ = false;
    });
    if (!token) _offerLocalCancel();
    std::optional<QString> outcome;
    bool isError = false;
    std::exception_ptr failure;
    std::shared_ptr<GitService> git = _git();
    std::optional<QString> resolvedPath;
    try {
        // 4.
        std::shared_ptr<CloneLocations> locations = container().read(cloneLocationsProvider);
        QFuture<QString> resolving = locations->resolve(key);
        const QString path = co_await resolving;
        // 5.
        if (!self) co_return;
        // 6. What drivers failed on before (a status refresh) is not this operation's.
        resolvedPath = path;
        git->takeFilterWarnings(path);
        std::function<QFuture<std::optional<QString>>()> action = [&body, git, path] {
            return toFuture(body(git, path));
        };
        QCoro::Task<std::optional<QString>> running =
            retryWithHostTrust<std::optional<QString>>(action, *containerRef, screen);
        const std::optional<QString> text = co_await running;
        // 7.
        if (containerRef) {
            QFuture<void> logging = containerRef->read(analyticsProvider)->logEvent(QStringLiteral("repo_") + opName);
            Q_UNUSED(logging);
        }
        outcome = text;
    } catch (const GitCancelledException&) {
        outcome = texts.workspaceCancelled();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // 8.
        outcome = texts.workspaceError(describeError(texts, failure));
        isError = true;
        try {
            std::rethrow_exception(failure);
        } catch (const GitOperationException& e) {
            if (e.kind() == GitErrorKind::authFailed && systemLogin && containerRef) {
                // The refused login is that of the URL the credentials were built for.
                const QString url = usedUrl->value_or(storedUrl);
                std::shared_ptr<AuthProfileService> profiles = containerRef->read(authProfileServiceProvider);
                runDetached(profiles->rejectSystemCredentials(url), "forgetting a refused login");
            }
        } catch (...) {
        }
    }
    // Drivers that failed without being required: the operation went on, as git's
    // does, and the user learns what kept its content unfiltered.
    QString warnings;
    if (resolvedPath) warnings = describeFilterWarnings(texts, git->takeFilterWarnings(*resolvedPath));
    if (!warnings.isEmpty()) {
        outcome = outcome ? *outcome + QStringLiteral("\n") + warnings : warnings;
        isError = true;  // stays on screen until closed, with its file names to copy
    }
    // git warns after every merge that skipped its search for changed renamed files.
    if (const int limit = resolvedPath ? git->takeNeededRenameLimit(*resolvedPath) : 0; limit > 0) {
        const QString skipped = texts.workspaceRenameLimitSkipped(limit);
        outcome = outcome ? *outcome + QStringLiteral("\n") + skipped : skipped;
    }
    // 9.
    if (!self) co_return;
    self->_invalidateStatus();
    self->container().invalidate(repoRefsProvider(key));
    self->container().invalidate(branchListProvider(key));
    self->container().invalidate(repoLfsPendingProvider(key));
    // 10.
    hold.reset();
    self->setState([&] {
        self->busy = self->holds_ > 0;
        self->cancelToken.reset();
        self->localCancel = false;
        self->progress.reset();
        ++self->historyRevision;
    });
    if (outcome) self->_showMessage(*outcome, isError);
}

void RepoDetailPageState::_start(QString opName, OperationBody body, bool cancellable) {
    runDetached(_run(std::move(opName), std::move(body), cancellable), "a workspace operation");
}

void RepoDetailPageState::_showMessage(const QString& text, bool error) {
    showAppMessage(page_, container(), text, error);
}

QCoro::Task<GitCredentialsPtr> RepoDetailPageState::_credentials() {
    talksToServer_ = true;
    // Nothing of the page is used after the first await.
    const RepoEntry entry = page_->entry().withAuthProfile(_authProfileId);
    std::shared_ptr<AuthProfileService> profiles = container().read(authProfileServiceProvider);
    const std::shared_ptr<std::optional<QString>> usedUrl = credentialsUrl_;
    std::shared_ptr<CloneLocations> locations = container().read(cloneLocationsProvider);
    std::shared_ptr<GitService> git = _git();
    const QString storedPath = key();
    std::optional<cloud::CloudUser> user;
    const AsyncValue<std::optional<cloud::CloudUser>> auth = container().read(authStateProvider);
    if (auth.hasValue() || auth.hasError()) {
        if (const std::optional<cloud::CloudUser>* known = auth.valueOrNull()) user = *known;
    } else {
        // The first answer of the account service is still to come.
        auto first = container().future(authStateProvider);
        const std::optional<cloud::CloudUser> answered = co_await first;
        user = answered;
    }
    if (!user) throw std::logic_error("Nicht angemeldet");
    QCoro::Task<std::optional<QString>> finding = originUrlOf(locations, git, storedPath);
    const std::optional<QString> origin = co_await finding;
    *usedUrl = origin.value_or(entry.remoteUrl());
    QCoro::Task<GitCredentialsPtr> building = profiles->credentialsForClone(user->uid, entry, origin);
    GitCredentialsPtr credentials = co_await building;
    co_return credentials;
}

QCoro::Task<std::optional<QString>> RepoDetailPageState::_originUrl() {
    QCoro::Task<std::optional<QString>> finding =
        originUrlOf(container().read(cloneLocationsProvider), _git(), key());
    const std::optional<QString> url = co_await finding;
    co_return url;
}

void RepoDetailPageState::_onProgress(const GitProgress& report) {
    // Reports come in bursts; the bar repaints at most once per event-loop turn.
    setState([&] { progress = report; });
}

QCoro::Task<bool> RepoDetailPageState::_confirm(QString confirmLabel, QString message, QString title,
                                                  bool destructive) {
    QCoro::Task<bool> asking = confirmAction(page_, {.name = QStringLiteral("workspaceConfirm"),
                                                     .title = title,
                                                     .text = message,
                                                     .confirmLabel = confirmLabel,
                                                     .destructive = destructive});
    const bool confirmed = co_await asking;
    co_return confirmed;
}

namespace {

// The toolkit drops a press on a disabled control without a word; while the page is
// busy one on a button of the page is the user asking for another operation.
class RefusalWatch : public QObject {
public:
    RefusalWatch(QWidget* page, std::function<void()> tell) : QObject(page), page_(page), tell_(std::move(tell)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && !button->isEnabled() && button->isVisible() && page_->isAncestorOf(button)) tell_();
        return false;
    }

private:
    QWidget* page_;
    std::function<void()> tell_;
};

}  // namespace

void RepoDetailPageState::_watchRefusals() {
    if (!busy) {
        busyTold_ = false;
        delete refusalWatch_;
        return;
    }
    if (!refusalWatch_) refusalWatch_ = new RefusalWatch(page_, [this] { _tellBusy(); });
}

void RepoDetailPageState::_tellBusy() {
    if (!busy || busyTold_) return;
    busyTold_ = true;
    _showMessage(l10n(page_).workspaceBusyRefused());
}

BusyHold RepoDetailPageState::_holdBusy() {
    BusyHold hold = _holdForQuestion();
    if (hold) {
        setState([this] {
            busy = true;
            talksToServer_ = false;
        });
        _offerLocalCancel();
    }
    return hold;
}

void RepoDetailPageState::_offerLocalCancel() {
    // Quick operations never show it: a moment is what a usual one takes at most.
    constexpr int kOfferAfterMs = 700;
    const quint64 round = ++busyRound_;
    QTimer::singleShot(kOfferAfterMs, this, [this, round] {
        // An operation with a server and no cancel of its own (a push) runs no driver:
        // a Cancel would stop nothing there.
        if (round != busyRound_ || !busy || cancelToken || talksToServer_ || !container_) return;
        auto token = std::make_shared<CancelToken>();
        std::shared_ptr<GitService> git = _git();
        std::shared_ptr<CloneLocations> locations = container().read(cloneLocationsProvider);
        token->listen([git, locations, key = key()] {
            QFuture<QString> resolving = locations->resolve(key);
            resolving.then(QtFuture::Launch::Sync, [git](const QString& path) { git->cancelFilterDrivers(path); });
        });
        setState([&] {
            cancelToken = token;
            localCancel = true;
        });
    });
}

BusyHold RepoDetailPageState::_holdForQuestion() {
    // A question's hold leaves `busy` alone, so it counts on its own.
    if (busy || holds_ > 0) {
        _tellBusy();
        return nullptr;
    }
    ++holds_;
    QPointer<RepoDetailPageState> self(this);
    return BusyHold(static_cast<void*>(this), [self](void*) {
        if (!self) return;
        --self->holds_;
        if (self->holds_ == 0 && self->busy) {
            self->setState([&] {
                self->busy = false;
                self->talksToServer_ = false;
                if (self->localCancel) self->cancelToken.reset();
                self->localCancel = false;
            });
        }
    });
}

BusyGate RepoDetailPageState::_busyGate() {
    QPointer<RepoDetailPageState> self(this);
    return [self]() -> BusyHold { return self ? self->_holdBusy() : nullptr; };
}

}  // namespace zorvik
