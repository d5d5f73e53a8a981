/*
 * Lists a clone's stashes and lets the user create, apply, pop or drop one. StashesPage wraps a
 * single panel in a page with an app bar and passes it whether the working tree has changes. Each
 * time the watched stash provider changes, rebuild sets the texts and state, and showRows
 * recreates one widget row per entry. Every operation takes a BusyHold before its first await and
 * then goes through runOperation. runOperation resolves the clone folder, runs the git call, shows
 * a notice, invalidates the stash and status providers, and finally calls onChange. Controls are
 * enabled only while blocked() is false, and create also needs hasChanges_.
 */
#include "features/refs/stash_panel.h"

#include "core/async/guarded.h"
#include "core/async/task_future.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/confirm_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/load_states.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "features/error_text/describe_error.h"
#include "features/refs/placed_watch.h"
#include "features/repositories/global_author.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"
#include "platform/async/then_on.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

StashPanel::StashPanel(QString storedClonePath, bool hasChanges, std::function<void()> onChange, QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)), hasChanges_(hasChanges),
      onChange_(std::move(onChange)) {
    setObjectName(QStringLiteral("StashPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 8);
    column->setSpacing(8);

    _message = new QLineEdit(this);
    _message->setObjectName(QStringLiteral("stashMessage"));
    column->addWidget(_message);
    create_ = new QPushButton(this);
    create_->setObjectName(QStringLiteral("stashCreate"));
    create_->setProperty("variant", QStringLiteral("tonal"));
    create_->setIcon(MaterialIcons::icon(QStringLiteral("archive")));
    column->addWidget(create_);

    loading_ = new QProgressBar(this);
    loading_->setObjectName(QStringLiteral("stashLoading"));
    // A 0..0 range makes the bar indeterminate, so it shows activity without progress.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    column->addWidget(loading_);
    state_ = plainLabel(QStringLiteral("stashState"), this);
    state_->setWordWrap(true);
    state_->setProperty("textStyle", QStringLiteral("bodySmall"));
    column->addWidget(state_);
    rows_ = new QWidget(this);
    rows_->setObjectName(QStringLiteral("stashRows"));
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    column->addWidget(rows_);
    state_->hide();
    rows_->hide();

    // The conditions are checked again when the lambda runs. Enter in the message field still
    // fires when the tree has no changes, because the field stays enabled in that case.
    const auto create = [this] {
        if (hasChanges_ && !blocked()) runDetached(_create(), "StashPanel::_create");
    };
    connect(create_, &QPushButton::clicked, this, guarded("stash create", create));
    connect(_message, &QLineEdit::returnPressed, this, guarded("stash create", create));

    // The texts are set by the first build; the list waits for the panel's place.
    watchWhenPlaced(this, [this](Watcher& w) { rebuild(w); });
    // Sets the first enabled state before any build has run.
    refreshEnabled();
}

void StashPanel::setHasChanges(bool hasChanges) {
    if (hasChanges_ == hasChanges) return;
    hasChanges_ = hasChanges;
    refreshEnabled();
}

void StashPanel::setPageBusy(bool busy) {
    if (pageBusy_ == busy) return;
    pageBusy_ = busy;
    refreshEnabled();
}

// busyChanged is emitted only on a real change, because the early return skips repeated values.
void StashPanel::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    refreshEnabled();
    emit busyChanged(busy);
}

void StashPanel::refreshEnabled() {
    _message->setEnabled(!blocked());
    create_->setEnabled(hasChanges_ && !blocked());
    // The rows' menu buttons are found by object name, so rows made by the latest showRows are
    // included.
    for (auto* menu : rows_->findChildren<QToolButton*>(QStringLiteral("stashMenu"))) menu->setEnabled(!blocked());
}

void StashPanel::rebuild(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    _message->setPlaceholderText(texts.stashMessageHint());
    create_->setText(texts.stashCreate());
    const AsyncValue<QList<StashEntry>> stashes = w.watch(repoStashesProvider(storedClonePath_));
    // The bar shows only while there is neither a value nor an error.
    loading_->setVisible(!stashes.hasValue() && !stashes.hasError());
    if (stashes.hasError()) {
        entries_.clear();
        state_->setProperty("tone", QStringLiteral("error"));
        state_->setText(texts.errorWithMessage(describeError(texts, stashes.error())));
        state_->show();
        rows_->hide();
    } else if (const QList<StashEntry>* list = stashes.valueOrNull()) {
        entries_ = *list;
        state_->setProperty("tone", QStringLiteral("variant"));
        state_->setText(texts.stashNone());
        state_->setVisible(list->isEmpty());
        rows_->setVisible(!list->isEmpty());
    } else {
        entries_.clear();
        state_->hide();
        rows_->hide();
    }
    // Re-polishing makes style rules that depend on the changed "tone" property apply again.
    state_->style()->unpolish(state_);
    state_->style()->polish(state_);
    showRows();
}

void StashPanel::showRows() {
    const AppLocalizations& texts = l10n(this);
    // Old rows are hidden at once and deleted later, so a row is not destroyed while an event to
    // it is still being handled.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (const StashEntry& entry : entries_) {
        auto* row = new QWidget(rows_);
        row->setObjectName(QStringLiteral("stashRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        auto* icon = new MaterialIconLabel(QStringLiteral("inventory_2"), 20, row);
        icon->setRole(IconRole::onSurfaceVariant);
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts_ = new QVBoxLayout;
        texts_->setSpacing(0);
        auto* title = new ElidedLabel(entry.message, 2, row);
        title->setObjectName(QStringLiteral("stashTitle"));
        title->setProperty("textStyle", QStringLiteral("bodyMedium"));
        texts_->addWidget(title);
        auto* subtitle = plainLabel(QStringLiteral("stashSubtitle"), row);
        subtitle->setProperty("textStyle", QStringLiteral("bodySmall"));
        subtitle->setProperty("tone", QStringLiteral("variant"));
        subtitle->setText(QStringLiteral("stash@{%1}").arg(entry.index));
        texts_->addWidget(subtitle);
        line->addLayout(texts_, 1);
        auto* more = new QToolButton(row);
        more->setObjectName(QStringLiteral("stashMenu"));
        more->setIcon(MaterialIcons::icon(QStringLiteral("more_vert")));
        more->setToolTip(texts.refsMoreActions());
        more->setPopupMode(QToolButton::InstantPopup);
        more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        more->setFocusPolicy(Qt::StrongFocus);
        more->setEnabled(!blocked());
        auto* menu = new QMenu(more);
        // The menu's entries in their fixed order: apply, pop, drop.
        const std::pair<StashAction, QString> actions[] = {
            {StashAction::apply, texts.stashApply()},
            {StashAction::pop, texts.stashPop()},
            {StashAction::drop, texts.stashDrop()},
        };
        for (const auto& [action, label] : actions) {
            QAction* item = menu->addAction(label);
            // The entry is copied into the lambda, so the action works on the stash as listed when
            // this row was built. action is init-captured because a structured binding cannot be
            // captured directly before C++20.
            connect(item, &QAction::triggered, this, guarded("stash action", [this, entry, action = action] {
                        if (!blocked()) runDetached(_act(entry, action), "StashPanel::_act");
                    }));
        }
        more->setMenu(menu);
        line->addWidget(more, 0, Qt::AlignVCenter);
        rowsLayout_->addWidget(row);
    }
}

QCoro::Task<> StashPanel::_create() {
    // Checked again here because the caller's check and this run can be apart in time.
    if (blocked()) co_return;
    // Held from before the author is read: nothing else starts in between.
    BusyHold hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    // The panel or the container can be destroyed while the author is being resolved, so both are
    // tracked and checked after the await.
    QPointer<StashPanel> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    setBusy(true);
    QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(*container, storedClonePath_);
    const std::optional<GitAuthor> author = co_await resolving;
    // When there is no author, nothing is stashed. busy is reset only if the panel still exists.
    if (!self || !container || !author) {
        if (self) setBusy(false);
        co_return;
    }
    // As typed: the engine trims it and, when blank, stores no message of its own.
    const QString message = _message->text();
    const GitAuthor who = *author;
    QCoro::Task<> running = runOperation(
        [who, message, done = l10n(this).stashCreated()](const GitService& git, const QString& folder) {
            return thenOn(git.stashPush(folder, who.email, who.name, message), [done] { return done; });
        },
        std::move(hold));
    co_await running;
    // The field is cleared after the operation ends, whether it succeeded or failed, because
    // runOperation catches the failure itself.
    if (self) self->_message->clear();
}

namespace {

// Applies and drops the stash; answers `done`, or `kept` when the stash is still
// listed afterwards: a pop whose changes conflict leaves the conflicts and keeps the
// stash, as git does.
QCoro::Task<QString> popStash(const GitService& git, QString folder, int index, QString id, QString done,
                              QString kept) {
    QFuture<void> popping = git.stashApply(folder, index, id, true);
    co_await popping;
    QList<StashEntry> left;
    try {
        QFuture<QList<StashEntry>> listing = git.stashes(folder);
        left = co_await listing;
    } catch (...) {
        // The pop itself succeeded; without the list there is nothing more to say.
        co_return done;
    }
    // The stash is matched by id rather than by index. For example, popping stash@{0} with id X:
    // if X is still in the list afterwards, the pop kept it because of conflicts, and the answer
    // is `kept`.
    const bool stillListed =
        std::any_of(left.begin(), left.end(), [&id](const StashEntry& entry) { return entry.id == id; });
    co_return stillListed ? kept : done;
}

}  // namespace

// Runs one menu action on one stash. Apply and pop start right away; drop asks for confirmation
// first. All three send their git call through runOperation along with the hold.
QCoro::Task<> StashPanel::_act(StashEntry entry, StashAction action) {
    if (blocked()) co_return;
    // Held from before the question of a drop: nothing else starts while it is open.
    BusyHold hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    const AppLocalizations& texts = l10n(this);
    QPointer<StashPanel> self(this);
    // Copied into locals so the lambdas get plain values and do not depend on entry.
    const int index = entry.index;
    const QString id = entry.id;
    switch (action) {
    case StashAction::apply: {
        QCoro::Task<> running =
            runOperation([index, id, done = texts.stashApplied()](const GitService& git, const QString& folder) {
                return thenOn(git.stashApply(folder, index, id, false), [done] { return done; });
            },
            std::move(hold));
        co_await running;
        break;
    }
    case StashAction::pop: {
        QCoro::Task<> running = runOperation([index, id, done = texts.stashPopped(),
                                              kept = texts.stashPoppedWithConflicts()](const GitService& git,
                                                                                      const QString& folder) {
            return toFuture(popStash(git, folder, index, id, done, kept));
        },
        std::move(hold));
        co_await running;
        break;
    }
    case StashAction::drop: {
        QCoro::Task<bool> asking = confirmDestructive(this, QStringLiteral("stashDeleteDialog"), texts.stashDeleteTitle(),
                                                      texts.stashDeleteText(), texts.stashDrop());
        const bool confirmed = co_await asking;
        // A cancelled dialog, or a panel destroyed while the dialog was open, ends the action
        // without running git. After this point only the checked self is used.
        if (!confirmed || !self) co_return;
        QCoro::Task<> running = self->runOperation(
            [index, id, done = l10n(self).stashDeleted()](const GitService& git, const QString& folder) {
                return thenOn(git.stashDrop(folder, index, id), [done] { return done; });
            },
            std::move(hold));
        co_await running;
        break;
    }
    }
}

// Runs one git call and reports its outcome. The stored path and onChange are copied before the
// first await, so they stay usable even if the panel is destroyed during the call.
QCoro::Task<> StashPanel::runOperation(Call call, BusyHold hold) {
    QPointer<StashPanel> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    // The notice still shows when the panel went meanwhile: over its window.
    QPointer<QWidget> window(this->window());
    const QString storedPath = storedClonePath_;
    const std::function<void()> onChange = onChange_;
    setBusy(true);
    std::exception_ptr failure;
    QString successText;
    try {
        // A failure while reading the service, resolving the folder or running the call is caught
        // here and kept for the notice.
        const std::shared_ptr<GitService> git = container->read(gitServiceProvider);
        QFuture<QString> resolving = container->future(resolvedClonePathProvider(storedPath));
        const QString folder = co_await resolving;
        QFuture<QString> running = call(*git, folder);
        successText = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // The notice goes on the panel if it still exists, otherwise on its former window. If both are
    // gone, no notice is shown.
    QWidget* context = self ? static_cast<QWidget*>(self.data()) : window.data();
    if (context) {
        const AppLocalizations& texts = l10n(context);
        showPlainNotice(context, failure ? texts.errorWithMessage(describeError(texts, failure)) : successText);
    }
    // Both providers are invalidated: the stash list changes, and create, pop and apply also
    // change the working tree, which is where hasChanges comes from.
    if (container) {
        container->invalidate(repoStashesProvider(storedPath));
        container->invalidate(repoStatusProvider(storedPath));
    }
    // The busy state is cleared and the hold released before onChange runs, so nothing of this
    // operation is still held when onChange runs.
    if (self) self->setBusy(false);
    hold.reset();
    if (onChange) onChange();
}

// ---- page ---------------------------------------------------------------------------

StashesPage::StashesPage(QString storedClonePath, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StashesPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AppBar(QString(), this);
    column->addWidget(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("stashesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 12, 0, 0);
    bodyColumn->setSpacing(0);
    // The panel starts with no changes and no onChange callback; the watcher below gives it the
    // real changes state.
    panel_ = new StashPanel(storedClonePath, false, {}, body);
    bodyColumn->addWidget(panel_);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    watchWhenPlaced(this, [this, bar, storedClonePath](Watcher& w) {
        bar->setTitle(l10n(this).refsStashes());
        const AsyncValue<RepoStatus> status = w.watch(repoStatusProvider(storedClonePath));
        // A status with an error counts as unknown, so the panel is told there are no changes and
        // create stays disabled.
        const RepoStatus* known = status.hasError() ? nullptr : status.valueOrNull();
        panel_->setHasChanges(known && !known->changes.isEmpty());
    });
}

}  // namespace zorvik
