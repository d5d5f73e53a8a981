/*
 * Lists the submodules of one clone as tiles coloured by state, each with its own update button,
 * plus "update all" and "refresh" in the app bar. On the first show a Watcher starts watching
 * repoSubmodulesProvider for the stored clone path. On each change it rebuilds the body as an
 * error text, a "none" note, the tiles in a scroll area, or a spinner. _update takes the busy hold
 * and sets busy_, which makes the watcher rebuild the tiles without their update action. It then
 * resolves the path and runs updateOnce under retryWithHostTrust. Finally it invalidates the
 * submodule and status providers and reports the outcome. busy_, pageBusy_ and token_ are shared
 * by the progress strip, the buttons and every rebuild.
 */
#include "features/repo_settings/submodules_page.h"

#include "core/async/guarded.h"
#include "core/async/task_future.h"
#include "core/git/git_errors.h"
#include "core/git/git_service_provider.h"
#include "core/state/watcher.h"
#include "core/storage/clone_locations.h"
#include "core/ui/app_bar.h"
#include "core/ui/circular_progress.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/transfer_status.h"
#include "features/error_text/describe_error.h"
#include "features/messages/show_app_message.h"
#include "features/repositories/repo_providers.h"
#include "features/ssh_keys/host_trust.h"
#include "features/repo_settings/still_shown.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace zorvik {

namespace {

// Material Design orange 500 and green 500.
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGreen(0x4C, 0xAF, 0x50);

QLabel* textLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// One attempt of the update: fresh credentials, then the engine.
QCoro::Task<int> updateOnce(SubmodulesPage::CredentialsCallback credentials, std::shared_ptr<GitService> git,
                            QString path, std::optional<QStringList> paths, CancelTokenPtr token,
                            ProgressCallback progress) {
    // given stays null when no callback is set. Credentials are requested anew on every attempt,
    // so a retry gets fresh ones.
    GitCredentialsPtr given;
    if (credentials) {
        QCoro::Task<GitCredentialsPtr> asking = credentials();
        GitCredentialsPtr answered = co_await asking;
        given = std::move(answered);
    }
    // The updated count that the engine's future yields is passed on as the task's result.
    QFuture<int> updating = git->updateSubmodules(path, given, paths, token, progress);
    const int count = co_await updating;
    co_return count;
}

}  // namespace

// What the body shows for the current value of the submodule list.
struct SubmoduleListView {
    // Wraps the watched value so that the watcher callback can hand build a single argument.
    AsyncValue<QList<SubmoduleInfo>> list;
};

// ---- SubmoduleTile ---------------------------------------------------------------

SubmoduleTile::State SubmoduleTile::stateOf(const SubmoduleInfo& info) {
    // The order sets precedence. Example: a fetched submodule that is both dirty and on another
    // commit reports hasChanges.
    if (!info.initialized) return State::notFetched;
    if (info.dirty) return State::hasChanges;
    if (info.commitChanged) return State::differentCommit;
    return State::upToDate;
}

QColor SubmoduleTile::colorOf(State state, const QPalette& palette) {
    switch (state) {
    case State::notFetched:
    case State::hasChanges:
        // Both alarming states take the error colour of the current palette, which is why
        // changeEvent repaints on palette changes.
        return SchemeColors::error(palette);
    case State::differentCommit:
        return kOrange;
    case State::upToDate:
        return kGreen;
    }
    // Reached only for a value outside the four cases.
    return kGreen;
}

QString SubmoduleTile::stateLine(const AppLocalizations& texts, const SubmoduleInfo& info) {
    QStringList parts;
    switch (stateOf(info)) {
    case State::notFetched: parts << texts.submoduleNotFetched(); break;
    case State::hasChanges: parts << texts.submoduleHasChanges(); break;
    case State::differentCommit: parts << texts.submoduleDifferentCommit(); break;
    case State::upToDate: parts << texts.submoduleUpToDate(); break;
    }
    // The state text comes first, then the recorded short id. The current short id is added only
    // for a fetched submodule on a different commit that has a checked-out id, and the parts are
    // joined with " · ".
    parts << texts.submoduleRecorded(info.shortRecordedId());
    if (info.initialized && info.commitChanged && info.checkedOutId) parts << texts.submoduleNow(*info.shortCheckedOutId());
    return parts.join(QStringLiteral(" · "));
}

// update may be empty. Then the button stays disabled and unconnected.
SubmoduleTile::SubmoduleTile(SubmoduleInfo info, std::function<void()> update, QWidget* parent)
    : QFrame(parent), info_(std::move(info)) {
    setObjectName(QStringLiteral("submoduleTile"));
    setProperty("path", info_.path);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(16);
    icon_ = new MaterialIconLabel(QStringLiteral("folder_special"), 24, this);
    icon_->setObjectName(QStringLiteral("submoduleIcon"));
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = textLabel(QStringLiteral("submodulePath"), this);
    title->setText(info_.path);
    title->setProperty("textStyle", QStringLiteral("bodyLarge"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(title);
    auto* url = textLabel(QStringLiteral("submoduleUrl"), this);
    url->setProperty("textStyle", QStringLiteral("bodySmall"));
    url->setProperty("tone", QStringLiteral("variant"));
    url->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // One line that ends in an ellipsis when too long: elided on resize.
    url->setText(maskCredentials(info_.url));
    // The tooltip keeps the full masked address while the label is elided. HTML escaping keeps it
    // from being read as markup.
    url->setToolTip(maskCredentials(info_.url).toHtmlEscaped());
    // The tile filters the address label's events, so it can elide the text whenever the label is
    // resized.
    url->installEventFilter(this);
    texts->addWidget(url);
    state_ = textLabel(QStringLiteral("submoduleState"), this);
    state_->setProperty("textStyle", QStringLiteral("bodySmall"));
    state_->setWordWrap(true);
    texts->addWidget(state_);
    row->addLayout(texts, 1);

    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("submoduleUpdate"));
    button_->setAutoRaise(true);
    button_->setIconSize(QSize(22, 22));
    button_->setIcon(MaterialIcons::icon(info_.initialized ? QStringLiteral("sync") : QStringLiteral("download")));
    // A submodule with local changes cannot be updated from here, even when an action is given.
    button_->setEnabled(update && !info_.dirty);
    if (update) connect(button_, &QToolButton::clicked, this, guarded("submodule update", std::move(update)));
    row->addWidget(button_, 0, Qt::AlignVCenter);
    retranslate();
}

void SubmoduleTile::retranslate() {
    const AppLocalizations& texts = l10n(this);
    state_->setText(stateLine(texts, info_));
    const QString tip = info_.initialized ? texts.submoduleSetToRecorded() : texts.submoduleFetch();
    button_->setToolTip(tip);
    button_->setAccessibleName(tip);
    paintState();
}

// The colour is set through a style sheet on the state line, and the icon is recoloured to match.
void SubmoduleTile::paintState() {
    const QColor color = colorOf(stateOf(info_), palette());
    icon_->setColor(color);
    QFont font = state_->font();
    font.setWeight(QFont::DemiBold);
    state_->setFont(font);
    state_->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

void SubmoduleTile::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) paintState();
}

// Only the address label is watched. Its text is replaced only when the elided form differs, so
// repeated resizes to the same width change nothing.
bool SubmoduleTile::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (auto* url = qobject_cast<QLabel*>(watched)) {
            const QString full = maskCredentials(info_.url);
            const QString elided = url->fontMetrics().elidedText(full, Qt::ElideRight, url->width());
            if (url->text() != elided) url->setText(elided);
        }
    }
    return QFrame::eventFilter(watched, event);
}

// ---- SubmodulesPage ---------------------------------------------------------------

SubmodulesPage::SubmodulesPage(QString storedClonePath, CredentialsCallback credentials, QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)), credentials_(std::move(credentials)) {
    setObjectName(QStringLiteral("SubmodulesPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    outer->addWidget(bar_);
    // Both app bar actions start without tooltips. retranslate fills them in once the page's
    // language is known.
    updateAll_ = bar_->addAction(QStringLiteral("cloud_download"), QString(), QStringLiteral("submodulesUpdateAll"));
    refresh_ = bar_->addAction(QStringLiteral("refresh"), QString(), QStringLiteral("submodulesRefresh"));
    connect(updateAll_, &QToolButton::clicked, this,
            guarded("update all submodules", [this] { runDetached(_update(), "update submodules"); }));
    connect(refresh_, &QToolButton::clicked, this, guarded("refresh submodules", [this] {
                // Invalidating the provider makes the watcher see a reload and rebuild the list.
                ProviderContainer::of(this).invalidate(repoSubmodulesProvider(storedClonePath_));
            }));

    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("submodulesProgress"));
    // The strip stays hidden until an update runs. Its fixed height keeps the list from jumping
    // when it appears.
    strip_->setFixedHeight(44);
    auto* stripLayout = new QHBoxLayout(strip_);
    stripLayout->setContentsMargins(16, 0, 8, 4);
    status_ = new TransferStatus(strip_);
    stripLayout->addWidget(status_);
    strip_->hide();
    outer->addWidget(strip_);

    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    outer->addWidget(body, 1);
}

void SubmodulesPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) start();
    QWidget::showEvent(event);
}

void SubmodulesPage::start() {
    started_ = true;
    // watcher_ is kept so that setBusy and setPageBusy can force a rebuild when the busy flags
    // change.
    watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        SubmoduleListView view{w.watch(repoSubmodulesProvider(storedClonePath_))};
        retranslate();
        build(view);
    });
}

void SubmodulesPage::retranslate() {
    const AppLocalizations& texts = l10n(this);
    bar_->setTitle(texts.submodulesTitle());
    updateAll_->setToolTip(texts.submodulesUpdateAll());
    updateAll_->setAccessibleName(texts.submodulesUpdateAll());
    refresh_->setToolTip(texts.submodulesRefresh());
    refresh_->setAccessibleName(texts.submodulesRefresh());
}

void SubmodulesPage::build(const SubmoduleListView& view) {
    // The keyboard focus stays on the row (or button) it was on when the list is
    // rebuilt after a reload.
    QString focusedPath;
    if (content_) {
        // The loop has no break: if tiles were nested, the outermost one would win. When focus
        // lies outside any tile, focusedPath stays empty and nothing is restored.
        if (QWidget* focused = QApplication::focusWidget(); focused && content_->isAncestorOf(focused)) {
            for (QWidget* w = focused; w && w != content_; w = w->parentWidget()) {
                if (auto* tile = qobject_cast<SubmoduleTile*>(w)) focusedPath = tile->info().path;
            }
        }
    }
    // During a reload with neither a value nor an error, the old list stays in place. Only before
    // the first build is a spinner shown. Example: pressing refresh invalidates the provider, and
    // build returns here.
    const bool keepOld = view.list.isLoading() && !view.list.hasValue() && !view.list.hasError();
    if (keepOld && content_) return;

    QWidget* next = nullptr;
    const AppLocalizations& texts = l10n(this);
    // An error is shown only once loading has stopped. A value that is still loading shows that
    // value.
    if (view.list.hasError() && !view.list.isLoading()) {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* error = textLabel(QStringLiteral("submodulesError"), box);
        error->setText(describeError(texts, view.list.error()));
        error->setWordWrap(true);
        error->setAlignment(Qt::AlignCenter);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(error, 0, Qt::AlignCenter);
        next = box;
    } else if (const QList<SubmoduleInfo>* list = view.list.valueOrNull()) {
        if (list->isEmpty()) {
            auto* box = new QWidget;
            auto* layout = new QVBoxLayout(box);
            auto* none = textLabel(QStringLiteral("submodulesNone"), box);
            none->setText(texts.submodulesNone());
            none->setProperty("tone", QStringLiteral("variant"));
            layout->addWidget(none, 0, Qt::AlignCenter);
            next = box;
        } else {
            auto* scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("submodulesList"));
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            auto* inner = new QWidget;
            auto* column = new QVBoxLayout(inner);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            for (qsizetype i = 0; i < list->size(); ++i) {
                if (i > 0) {
                    auto* divider = new QFrame(inner);
                    divider->setProperty("divider", true);
                    column->addWidget(divider);
                }
                const QString path = list->at(i).path;
                std::function<void()> update;
                // Tiles built while an update runs or the page is busy get no action, so their
                // buttons stay disabled.
                if (!busy_ && !pageBusy_) {
                    update = [this, path] { runDetached(_update(QStringList{path}), "update submodule"); };
                }
                auto* tile = new SubmoduleTile(list->at(i), std::move(update), inner);
                column->addWidget(tile);
            }
            column->addStretch(1);
            scroll->setWidget(inner);
            next = scroll;
        }
    } else {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        layout->addWidget(new CircularProgress(box), 0, Qt::AlignCenter);
        next = box;
    }
    if (content_) {
        // Out of the page at once (a button of it may be in the middle of its click),
        // deleted when control returns to the event loop.
        stack_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = next;
    stack_->addWidget(content_);
    stack_->setCurrentWidget(content_);
    // The rows read the language of the window only now that they are in it.
    for (SubmoduleTile* tile : content_->findChildren<SubmoduleTile*>()) tile->retranslate();
    // Focus returns to the tile with the same path. Its button gets focus if enabled; otherwise
    // refresh does. During an update, for example, focus lands on refresh.
    if (!focusedPath.isEmpty()) {
        for (SubmoduleTile* tile : content_->findChildren<SubmoduleTile*>()) {
            if (tile->info().path != focusedPath) continue;
            auto* button = tile->findChild<QToolButton*>(QStringLiteral("submoduleUpdate"));
            if (button && button->isEnabled()) {
                button->setFocus(Qt::OtherFocusReason);
            } else {
                refresh_->setFocus(Qt::OtherFocusReason);
            }
        }
    }
}

void SubmodulesPage::setBusy(bool busy, CancelTokenPtr token) {
    busy_ = busy;
    token_ = std::move(token);
    updateAll_->setEnabled(!busy && !pageBusy_);
    if (busy) {
        // The previous progress is cleared, and the strip starts without a figure.
        progress_.reset();
        status_->setProgress(std::nullopt);
        // The cancel handler holds only a weak pointer, so the strip does not keep the token alive
        // once the update ends.
        std::weak_ptr<CancelToken> weak = token_;
        status_->setOnCancel([weak] {
            if (auto token = weak.lock()) token->cancel();
        });
    } else {
        status_->setOnCancel({});
    }
    strip_->setVisible(busy);
    // The rows take or lose their update action.
    if (watcher_) watcher_->rebuild();
}

void SubmodulesPage::setPageBusy(bool busy) {
    // Setting the same value again does nothing, which avoids needless rebuilds.
    if (pageBusy_ == busy) return;
    pageBusy_ = busy;
    updateAll_->setEnabled(!busy_ && !pageBusy_);
    if (watcher_) watcher_->rebuild();
}

QCoro::Task<void> SubmodulesPage::_update(std::optional<QStringList> paths) {
    // The "update all" button calls this without paths, while a tile passes its single path.
    if (busy_ || pageBusy_) co_return;
    BusyHold hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    QPointer<SubmodulesPage> self(this);
    ProviderContainer& container = ProviderContainer::of(this);
    QPointer<ProviderContainer> alive(&container);
    // The stored path is copied because the page may be gone by the time the providers are
    // invalidated.
    const QString stored = storedClonePath_;
    auto token = std::make_shared<CancelToken>();
    setBusy(true, token);

    std::exception_ptr failure;
    std::optional<int> count;
    try {
        QFuture<QString> resolving = container.read(cloneLocationsProvider)->resolve(stored);
        const QString path = co_await resolving;
        // If the page closed while the path was resolving, nothing runs and count stays empty. The
        // providers are still invalidated below.
        if (stillShown(self) && alive) {
            auto git = alive->read(gitServiceProvider);
            // Each progress report checks again that the page is shown before touching it.
            ProgressCallback progress = [self](const GitProgress& report) {
                if (!stillShown(self)) return;
                self->progress_ = report;
                self->status_->setProgress(report);
            };
            CredentialsCallback credentials = credentials_;
            // The attempt is a function, so retryWithHostTrust can run it again. Each run calls
            // updateOnce afresh and asks for credentials again.
            std::function<QFuture<int>()> attempt = [credentials, git, path, paths, token, progress] {
                return toFuture(updateOnce(credentials, git, path, paths, token, progress));
            };
            QCoro::Task<int> running = retryWithHostTrust<int>(std::move(attempt), *alive, this);
            const int updated = co_await running;
            count = updated;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    hold.reset();
    // Whatever happened, the list and the status show what the update left.
    if (alive) {
        // Both providers are invalidated on every outcome, including a failure or a cancelled
        // update.
        alive->invalidate(repoSubmodulesProvider(stored));
        alive->invalidate(repoStatusProvider(stored));
    }
    if (!stillShown(self) || !alive) co_return;
    const AppLocalizations& texts = l10n(self);
    if (failure) {
        bool cancelled = false;
        try {
            // Rethrowing the saved exception tells a cancelled update apart from every other
            // failure. Only the former gets the plain "cancelled" message.
            std::rethrow_exception(failure);
        } catch (const GitCancelledException&) {
            cancelled = true;
        } catch (...) {
        }
        if (cancelled) {
            showAppMessage(self, *alive, texts.errorCancelled(), false);
        } else {
            showAppMessage(self, *alive, texts.errorWithMessage(describeError(texts, failure)), true);
        }
    } else if (count) {
        showAppMessage(self, *alive, texts.submodulesUpdated(*count), false);
    }
    // Clears busy_, hides the strip and rebuilds the tiles with their update actions.
    self->setBusy(false, nullptr);
}

}  // namespace zorvik
