// The page's app bar: the title with the mode switch, the toolbar, the progress line,
// and the two transfers that belong to the toolbar itself, fetch and push.

#include "core/async/guarded.h"
#include "core/git/git_errors.h"
#include "core/state/provider_container.h"
#include "core/ui/app_bar.h"
#include "core/ui/circular_progress.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/pane_divider.h"
#include "core/ui/transfer_status.h"
#include "features/messages/message_log_page.h"
#include "features/repo_settings/repo_settings_page.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/credentials_tile.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace zorvik {

namespace {

QToolButton* segment(QWidget* parent, const char* name, const char* icon, int iconSize) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(MaterialIcons::icon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setProperty("segment", true);
    return button;
}

}  // namespace

void RepoDetailPageState::_buildScaffold(bool wideLayout) {
    const AppLocalizations& texts = l10n(page_);
    if (!appBar) {
        auto* column = new QVBoxLayout(page_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        appBar = new AppBar(page_->entry().name(), page_);
        modeSwitch = new QWidget(appBar);
        modeSwitch->setObjectName(QStringLiteral("workspaceModeSwitch"));
        auto* segments = new QHBoxLayout(modeSwitch);
        segments->setContentsMargins(0, 0, 0, 0);
        segments->setSpacing(0);
        historySegment = segment(modeSwitch, "workspaceModeHistory", "timeline", 18);
        commitSegment = segment(modeSwitch, "workspaceModeCommit", "edit_note", 20);
        segments->addWidget(historySegment);
        segments->addWidget(commitSegment);
        // The switch works in the wide layout only, and also while an operation runs.
        // Exactly one segment is checked, the one of the mode; no exclusive button
        // group keeps it so, as such a group lets Tab reach its checked button alone.
        const auto choose = [this](WorkMode chosen) {
            return guarded("switching the mode", [this, chosen] {
                historySegment->setChecked(chosen == WorkMode::history);
                commitSegment->setChecked(chosen == WorkMode::commit);
                setState([this, chosen] { mode = chosen; });
            });
        };
        connect(historySegment, &QToolButton::clicked, this, choose(WorkMode::history));
        connect(commitSegment, &QToolButton::clicked, this, choose(WorkMode::commit));
        appBar->insertTitleTrailing(24, modeSwitch);
        toolbar = new AdaptiveActions(appBar);
        toolbar->setObjectName(QStringLiteral("workspaceToolbar"));
        appBar->addTrailing(toolbar);
        column->addWidget(appBar);

        // The progress line floats at the foot of the app bar instead of taking a row of
        // the column: showing it moves nothing under the app bar (a click meant for a
        // row must not land on the one that slid down).
        progressLine = new QWidget(page_);
        progressLine->setObjectName(QStringLiteral("workspaceProgressLine"));
        progressLine->hide();
        auto* lines = new QStackedLayout(progressLine);
        indeterminateBar = new QProgressBar(progressLine);
        indeterminateBar->setObjectName(QStringLiteral("workspaceBusyBar"));
        indeterminateBar->setRange(0, 0);
        indeterminateBar->setTextVisible(false);
        indeterminateBar->setFixedHeight(4);
        lines->addWidget(indeterminateBar);
        transferArea = new QFrame(progressLine);
        transferArea->setObjectName(QStringLiteral("workspaceTransferArea"));
        // The app bar's surface and its bottom line: the area reads as the bar's own foot.
        transferArea->setProperty("appBar", true);
        transferArea->setFixedHeight(44);
        auto* inset = new QVBoxLayout(transferArea);
        inset->setContentsMargins(16, 0, 8, 4);
        transferStatus = new TransferStatus(transferArea);
        transferStatus->setObjectName(QStringLiteral("workspaceTransferStatus"));
        transferStatus->setOnCancel([self = QPointer(this)] {
            if (self && self->cancelToken) self->cancelToken->cancel();
        });
        inset->addWidget(transferStatus);
        lines->addWidget(transferArea);
        appBar->installEventFilter(this);
        toolbar->installEventFilter(this);

        bodyHost = new QWidget(page_);
        bodyHost->setObjectName(QStringLiteral("workspaceBody"));
        bodyHost->installEventFilter(this);
        bodyStack = new QStackedLayout(bodyHost);
        loadingView = new QWidget(bodyHost);
        loadingView->setObjectName(QStringLiteral("workspaceLoading"));
        auto* centre = new QVBoxLayout(loadingView);
        centre->addWidget(new CircularProgress(loadingView), 0, Qt::AlignCenter);
        bodyStack->addWidget(loadingView);
        problemSlot = new PieceSlot(bodyHost);
        problemSlot->setObjectName(QStringLiteral("workspaceProblemSlot"));
        bodyStack->addWidget(problemSlot);
        narrowSlot = new PieceSlot(bodyHost);
        narrowSlot->setObjectName(QStringLiteral("workspaceNarrowSlot"));
        bodyStack->addWidget(narrowSlot);
        wideRow = new WideRow(bodyHost);
        bodyStack->addWidget(wideRow);
        floatingSlot = new PieceSlot(bodyHost);
        floatingSlot->setObjectName(QStringLiteral("workspaceFloatingSlot"));
        floatingSlot->hide();
        column->addWidget(bodyHost, 1);

        wideRow->sidebarDivider->setOnDrag([this](double dx) {
            sidebarWidth = wideRow->shown().sidebar + dx;
            wideRow->place(mode, sidebarWidth, detailsWidth);
        });
        wideRow->secondDivider->setOnDrag([this](double dx) {
            // The fixed column lies left of the divider in commit mode, right of it in history mode.
            detailsWidth = wideRow->shown().details + (mode == WorkMode::commit ? dx : -dx);
            wideRow->place(mode, sidebarWidth, detailsWidth);
        });
        for (PaneDivider* divider : {wideRow->sidebarDivider, wideRow->secondDivider}) {
            divider->setOnDragEnd([this] { runDetached(_savePaneWidths(), "saving the pane widths"); });
        }
    }

    appBar->setBackTooltip(texts.repoDetailBack());
    modeSwitch->setVisible(wideLayout);
    historySegment->setText(texts.workspaceModeHistory());
    commitSegment->setText(texts.workspaceModeCommit());
    historySegment->setChecked(mode == WorkMode::history);
    commitSegment->setChecked(mode == WorkMode::commit);

    toolbar->setOverflowTooltip(texts.workspaceMoreActions());
    toolbar->setActions(_toolbarActions());
    _layoutToolbar();

    if (busy) {
        auto* lines = static_cast<QStackedLayout*>(progressLine->layout());
        lines->setCurrentWidget(cancelToken ? transferArea : static_cast<QWidget*>(indeterminateBar));
        transferStatus->setProgress(progress);
        transferStatus->setLocalOperation(localCancel);
    }
    _buildBody();
    // After the body: a transfer may go into the credentials tile it built.
    _placeProgressLine();
}

void RepoDetailPageState::_placeProgressLine() {
    if (!progressLine) return;
    const bool transfer = busy && cancelToken != nullptr;
    // The tile of the shown layout: the wide sidebar's footer or the narrow branch card's.
    CredentialsTile* shownTile = wide ? sidebarTile.data() : branchCardTile.data();
    bool inTile = false;
    const QRect bar = appBar->geometry();
    if (busy && !transfer) {
        // The 4-pixel bar lies on the app bar's lower edge.
        const int height = indeterminateBar->height();
        progressLine->setGeometry(0, bar.bottom() + 1 - height, page_->width(), height);
    } else if (transfer) {
        // A transfer's area takes the room between the title block and the toolbar's
        // first button where the app bar has enough of it, and covers nothing there;
        // otherwise its progress goes into the credentials tile (whose own row is off
        // while an operation runs), as below the bar it would lie over the top of the
        // body: the narrow branch row, the wide search fields.
        QRect gap = _appBarGap();
        constexpr int kLeastInBar = 320;
        constexpr int kLeastOverTitle = 240;
        bool inBar = gap.width() >= kLeastInBar;
        bool overTitle = false;
        if (!inBar && !modeSwitch->isVisible()) {
            // The narrow bar lends the repository's name (the user knows it).
            const QToolButton* back = appBar->backButton();
            const int left =
                back->isVisible() ? back->mapTo(page_, QPoint(back->width(), 0)).x() + 8 : bar.left() + 16;
            if (gap.right() - left >= kLeastOverTitle) {
                gap.setLeft(left);
                inBar = true;
                overTitle = true;
            }
        }
        inTile = !inBar && shownTile && shownTile->isVisible();
        // Over the title it hides the title with the bar's own surface.
        transferArea->setAutoFillBackground(overTitle);
        if (transferArea->property("appBar").toBool() == inBar) {
            // Inside the bar it needs neither the bar's surface nor its bottom line.
            transferArea->setProperty("appBar", !inBar);
            transferArea->style()->unpolish(transferArea);
            transferArea->style()->polish(transferArea);
        }
        const int height = transferArea->height();
        if (inBar) {
            progressLine->setGeometry(gap.left(), gap.top() + (gap.height() - height) / 2, gap.width(), height);
        } else {
            // No tile to take it (none shown yet): below the bar, as the last resort.
            progressLine->setGeometry(0, bar.bottom() + 1, page_->width(), height);
        }
    }
    for (CredentialsTile* tile : {sidebarTile.data(), branchCardTile.data()}) {
        if (!tile) continue;
        if (inTile && tile == shownTile) {
            tile->showTransfer(
                progress,
                [self = QPointer(this)] {
                    if (self && self->cancelToken) self->cancelToken->cancel();
                },
                localCancel);
        } else {
            tile->hideTransfer();
        }
    }
    progressLine->setVisible(busy && !inTile);
    if (progressLine->isVisible()) progressLine->raise();
}

QRect RepoDetailPageState::_appBarGap() const {
    const QRect bar = appBar->geometry();
    const QWidget* titleBlock = modeSwitch->isVisible()
                                    ? static_cast<const QWidget*>(modeSwitch)
                                    : appBar->findChild<QLabel*>(QStringLiteral("appBarTitle"));
    if (!titleBlock) return {};
    const int left = titleBlock->mapTo(page_, QPoint(titleBlock->width(), 0)).x() + 24;
    int right = bar.right();
    for (const QToolButton* button : toolbar->findChildren<QToolButton*>()) {
        if (button->isVisible()) right = std::min(right, button->mapTo(page_, QPoint(0, 0)).x() - 8);
    }
    return QRect(QPoint(left, bar.top()), QPoint(right, bar.bottom() - 1));
}

void RepoDetailPageState::_layoutToolbar() {
    const int window = page_->window()->width();
    if (wide) {
        toolbar->setAvailableWidth(window - 480);
        return;
    }
    // The narrow bar keeps the back button and the repository's name whole (a long
    // name up to two fifths of the window); the toolbar has the rest.
    const auto* title = appBar->findChild<QLabel*>(QStringLiteral("appBarTitle"));
    const int titleWidth = title ? std::min(title->sizeHint().width(), window * 2 / 5) : 0;
    toolbar->setAvailableWidth(window - 150 - titleWidth);
}

QList<ToolbarAction> RepoDetailPageState::_toolbarActions() {
    ToolbarRows rows;
    _frameRows(rows);
    _changesRows(rows);
    _transferRows(rows);
    _refRows(rows);
    _changeRequestRows(rows);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ToolbarRow& a, const ToolbarRow& b) { return a.place < b.place; });
    QList<ToolbarAction> actions;
    for (const ToolbarRow& row : rows) actions.append(row.action);
    return actions;
}

void RepoDetailPageState::_frameRows(ToolbarRows& rows) {
    const AppLocalizations& texts = l10n(page_);
    auto unlessBusy = [this](std::function<void()> action) { return busy ? std::function<void()>() : action; };
    rows.append({1, {QStringLiteral("sync"), texts.workspaceRowFetch(),
                     unlessBusy(guarded("fetch", [this] { runDetached(_fetch(), "fetch"); })), 90, false}});
    rows.append({3, {QStringLiteral("arrow_upward"), texts.workspaceRowPush(),
                     unlessBusy(guarded("push", [this] { runDetached(_push(), "push"); })), 100, false}});
    rows.append({4, {QStringLiteral("refresh"), texts.workspaceRowRefresh(),
                     guarded("refresh", [this] { _invalidateStatus(); }), 70, false}});
    rows.append({5, {QStringLiteral("settings"), texts.workspaceRowSettings(),
                     guarded("repository settings", [this] { _openRepoSettings(); }), 60, false}});
    rows.append({12, {QStringLiteral("notes"), texts.workspaceRowRecentMessages(),
                      guarded("recent messages", [this] { _openMessageLog(); }), 50, true}});
}

QCoro::Task<> RepoDetailPageState::_fetch() {
    const QString done = l10n(page_).workspaceFetchCompleted();
    QPointer<RepoDetailPageState> self(this);
    OperationBody body = [self, done](std::shared_ptr<GitService> git,
                                      QString path) -> QCoro::Task<std::optional<QString>> {
        if (!self) throw GitCancelledException();
        CancelTokenPtr token = self->cancelToken;
        ProgressCallback onProgress = [self](const GitProgress& report) {
            if (self) self->_onProgress(report);
        };
        QCoro::Task<GitCredentialsPtr> building = self->_credentials();
        GitCredentialsPtr credentials = co_await building;
        QFuture<void> fetching = git->fetch(path, credentials, token, onProgress);
        co_await fetching;
        co_return done;
    };
    QCoro::Task<> running = _run(QStringLiteral("fetch"), std::move(body), true);
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_push() {
    const QString done = l10n(page_).workspacePushed();
    QPointer<RepoDetailPageState> self(this);
    OperationBody body = [self, done](std::shared_ptr<GitService> git,
                                      QString path) -> QCoro::Task<std::optional<QString>> {
        if (!self) throw GitCancelledException();
        QCoro::Task<GitCredentialsPtr> building = self->_credentials();
        GitCredentialsPtr credentials = co_await building;
        QFuture<void> pushing = git->push(path, credentials);
        co_await pushing;
        co_return done;
    };
    QCoro::Task<> running = _run(QStringLiteral("push"), std::move(body));
    co_await running;
}

void RepoDetailPageState::_openRepoSettings() {
    Navigator* navigator = Navigator::of(page_);
    if (!navigator) return;
    QFuture<QVariant> closed = navigator->push(_shareHold(new RepoSettingsPage(key())));
    runDetached(
        [](QFuture<QVariant> closing, QPointer<RepoDetailPageState> self) -> QCoro::Task<> {
            co_await closing;
            // Whatever the settings page answers, the status is read again.
            if (self) self->_invalidateStatus();
        }(closed, QPointer(this)),
        "returning from the repository settings");
}

void RepoDetailPageState::_openMessageLog() {
    if (Navigator* navigator = Navigator::of(page_)) navigator->push(new MessageLogPage);
}

}  // namespace zorvik
