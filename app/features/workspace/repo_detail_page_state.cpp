#include "features/workspace/repo_detail_page_state.h"

#include "core/async/guarded.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/storage/clone_locations.h"
#include "core/storage/local_settings.h"
#include "core/ui/app_bar.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_shortcuts.h"
#include "core/ui/dialog_fit.h"
#include "core/ui/empty_state.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/navigator.h"
#include "core/ui/painted_button_key.h"
#include "core/ui/pane_divider.h"
#include "features/clone/clone_problem.h"
#include "features/diff/diff_page.h"
#include "features/diff/diff_view.h"
#include "features/history/commit_details_panel.h"
#include "features/history/compare_page.h"
#include "features/history/history_view.h"
#include "features/refs/ref_sidebar.h"
#include "features/refs/stash_panel.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/change_lists.h"
#include "features/workspace/credentials_tile.h"
#include "features/workspace/repo_detail_page.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {

// The smallest sidebar, fixed column and expanding column, and both dividers.
constexpr double kMinSidebar = 180;
constexpr double kMinFixed = 300;
constexpr double kMinExpanding = 320;
constexpr double kDividers = 2 * PaneDivider::thickness;

QWidget* column(QWidget* parent, const char* name) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return widget;
}

// A watcher whose setup (one inotify watch per folder of the tree) and events run on
// a thread of its own; its reports reach `onChange` on the UI thread. The last copy
// disposes of it on that thread and ends the thread.
std::shared_ptr<RepoWatcher> startWatcherThread(const QString& folder, std::function<void(bool)> onChange) {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("repository watcher"));
    auto* context = new QObject;
    context->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, context, &QObject::deleteLater);
    thread->start();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto* made = new RepoWatcher(folder, [alive, onChange](bool gitChanged) {
        QMetaObject::invokeMethod(qApp, [alive, onChange, gitChanged] {
            if (*alive) onChange(gitChanged);
        }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(context, [made] {
        try {
            made->start();
        } catch (...) {
            reportUnhandled("starting the file watcher", std::current_exception());
        }
    });
    return std::shared_ptr<RepoWatcher>(made, [thread, context, alive](RepoWatcher* done) {
        *alive = false;
        QMetaObject::invokeMethod(
            context,
            [done] {
                done->dispose();
                delete done;
            },
            Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete thread;
    });
}

}  // namespace

// ---- small pieces ---------------------------------------------------------------------

bool FocusNode::requestFocus() const {
    QWidget* target = widget();
    if (!target || !target->isVisible() || target->focusPolicy() == Qt::NoFocus) return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

PieceSlot::PieceSlot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void PieceSlot::setPiece(QWidget* piece) {
    if (piece == piece_) return;
    if (piece_) {
        piece_->hide();
        piece_->deleteLater();
    }
    piece_ = piece;
    if (piece) {
        layout()->addWidget(piece);
        piece->show();
    }
    setVisible(piece != nullptr);
}

WideGeometry _wideGeometry(double width, double sidebarWidth, double detailsWidth) {
    WideGeometry g;
    g.details = clampPaneWidth(detailsWidth, width - kMinSidebar - kDividers - kMinExpanding, kMinFixed);
    g.sidebar = clampPaneWidth(sidebarWidth, width - g.details - kDividers - kMinExpanding, kMinSidebar);
    g.rest = width - g.sidebar - g.details - kDividers;
    return g;
}

WideRow::WideRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("workspaceWideRow"));
    sidebarColumn = column(this, "workspaceSidebarColumn");
    sidebarDivider = new PaneDivider(this);
    sidebarDivider->setObjectName(QStringLiteral("workspaceSidebarDivider"));
    historyColumn = column(this, "workspaceHistoryColumn");
    detailsColumn = column(this, "workspaceDetailsColumn");
    changesColumn = column(this, "workspaceChangesColumn");
    diffColumn = column(this, "workspaceDiffColumn");
    secondDivider = new PaneDivider(this);
    secondDivider->setObjectName(QStringLiteral("workspaceSecondDivider"));
}

void WideRow::place(WorkMode mode, double sidebarWidth, double detailsWidth) {
    mode_ = mode;
    sidebarWidth_ = sidebarWidth;
    detailsWidth_ = detailsWidth;
    placeNow();
}

void WideRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNow();
}

void WideRow::placeNow() {
    const int h = height();
    shown_ = _wideGeometry(width(), sidebarWidth_, detailsWidth_);
    const int s = int(std::lround(shown_.sidebar));
    const int d = int(std::lround(shown_.details));
    const int t = PaneDivider::thickness;
    const int rest = std::max(0, width() - s - d - 2 * t);
    const bool history = mode_ == WorkMode::history;
    sidebarColumn->setGeometry(0, 0, s, h);
    sidebarDivider->setGeometry(s, 0, t, h);
    int x = s + t;
    QWidget* first = history ? historyColumn : changesColumn;
    QWidget* second = history ? detailsColumn : diffColumn;
    const int firstWidth = history ? rest : d;
    first->setGeometry(x, 0, firstWidth, h);
    x += firstWidth;
    secondDivider->setGeometry(x, 0, t, h);
    x += t;
    second->setGeometry(x, 0, history ? d : rest, h);
    for (QWidget* w : {historyColumn, detailsColumn, changesColumn, diffColumn}) w->setVisible(w == first || w == second);
}

// ---- the state ------------------------------------------------------------------------

RepoDetailPageState::RepoDetailPageState(RepoDetailPage& page)
    : QObject(nullptr), page_(&page), container_(&ProviderContainer::of(&page)) {
    _authProfileId = page.entry().authProfileId();
    page.installEventFilter(this);
    // A focus that moved off a control of the page that went (its row rebuilt, its
    // section emptied) is put back into the work.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && page_->isAncestorOf(now)) _queueKeepFocus();
    });
    pageWatcher_ = new Watcher(*container_, this, [this](Watcher& w) { _build(w); });
    runDetached(_watchRepo(), "watching the repository");
    runDetached(_loadPaneWidths(), "loading the pane widths");
}

RepoDetailPageState::~RepoDetailPageState() {
    // A filter driver of this page's operation or of its status refresh (which runs
    // the clean drivers of files whose stat changed) may wait for ever: nothing of the
    // page could end it any more, so it ends with the page, and its operation fails.
    if (container_) {
        std::shared_ptr<GitService> git = _git();
        QFuture<QString> resolving = container_->read(cloneLocationsProvider)->resolve(key());
        resolving.then(QtFuture::Launch::Sync, [git](const QString& path) { git->cancelFilterDrivers(path); });
    }
    watcher.reset();
    commitListFocus.detach();
    commitFilesFocus.detach();
}

const QString& RepoDetailPageState::key() const {
    return page_->storedPath();
}

ProviderContainer& RepoDetailPageState::container() const {
    return *container_;
}

const RepoStatus* RepoDetailPageState::status() const {
    return statusValue.hasError() ? nullptr : statusValue.valueOrNull();
}

void RepoDetailPageState::setState(const std::function<void()>& change) {
    if (change) change();
    pageWatcher_->scheduleRebuild();
}

void RepoDetailPageState::rebuildNow() {
    pageWatcher_->rebuild();
}

int RepoDetailPageState::builds() const {
    return pageWatcher_->builds();
}

void RepoDetailPageState::_build(Watcher& w) {
    if (LocalizationScope* scope = LocalizationScope::of(page_)) w.rebuildOn(scope, &LocalizationScope::changed);
    statusValue = w.watch(repoStatusProvider(key()));
    submodulesValue = w.watch(repoSubmodulesProvider(key()));
    lfsPendingValue = w.watch(repoLfsPendingProvider(key()));
    originUrlValue = w.watch(repoOriginUrlProvider(key()));
    if (statusStale_ && !statusValue.isLoading()) {
        // The reload asked for while the last computation ran.
        statusStale_ = false;
        container().invalidate(repoStatusProvider(key()));
    }
    wide = page_->width() >= 1000;
    _buildScaffold(wide);
    if (_narrowDiffPage) _narrowDiffPage->view()->setPageBusy(busy);
    std::erase_if(holdSharers_, [this](const std::function<bool(bool)>& tell) { return !tell(busy); });
    _watchRefusals();
}

void RepoDetailPageState::_buildBody() {
    const RepoStatus* current = status();
    QWidget* shown = loadingView;
    if (statusValue.hasError()) {
        problemSlot->setPiece(_cloneProblem(statusValue.error()));
        shown = problemSlot;
    } else if (current && !wide) {
        narrowSlot->setPiece(_buildList(*current, false, std::nullopt));
        shown = narrowSlot;
    } else if (current) {
        _buildWide();
        shown = wideRow;
    }
    bodyStack->setCurrentWidget(shown);
    floatingSlot->setPiece(current && !wide ? _floatingCommitButton(*current) : nullptr);
    _placeFloating();
    _orderTabs();
    _queueKeepFocus();
    if (current && !focusedOnOpen_ && page_->isVisible()) {
        focusedOnOpen_ = true;
        // After the lists were laid out in this turn.
        QTimer::singleShot(0, this, [this] { _focusOnOpen(); });
    }
}

QWidget* RepoDetailPageState::_firstUsefulControl() const {
    if (!wide) return _narrowList ? _narrowList->view() : nullptr;
    if (mode == WorkMode::commit) return _wideList ? _wideList->keyboardList() : nullptr;
    return commitListFocus.widget();
}

void RepoDetailPageState::_focusOnOpen() {
    // What the app bar got while the page loaded (the toolkit hands the focus of the
    // page left behind to the next control) gives way; a control of the body that
    // the user chose meanwhile keeps it, also behind a dialog open by now (the window's
    // own focus, not the application's, which is the dialog's).
    QWidget* focused = page_->window()->focusWidget();
    if (focused && bodyHost->isAncestorOf(focused)) return;
    QWidget* target = _firstUsefulControl();
    if (target && target->isVisible() && target->focusPolicy() != Qt::NoFocus) {
        target->setFocus(Qt::OtherFocusReason);
        // The narrow list shows the keyboard's place on its current row: the first
        // change, not the branch card above it.
        if (!wide && _narrowList) {
            ChangeListView* view = _narrowList->view();
            const ChangeListModel* rows = view->listModel();
            for (int row = 0; row < rows->rowCount(); ++row) {
                if (!ChangeListModel::isChange(rows->item(row).kind)) continue;
                view->setCurrentIndex(rows->index(row));
                break;
            }
        }
        return;
    }
    // The history's list comes with its first load.
    if (wide && mode == WorkMode::history && historyView) {
        connect(
            historyView, &HistoryView::loaded, this,
            [this] { QTimer::singleShot(0, this, [this] { _focusOnOpen(); }); }, Qt::SingleShotConnection);
    }
}

void RepoDetailPageState::_focusModeList() {
    rebuildNow();
    QWidget* target = _firstUsefulControl();
    if (target && target->isVisible() && target->focusPolicy() != Qt::NoFocus) {
        target->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    // The history's list comes with its first load.
    if (mode == WorkMode::history && historyView) {
        connect(
            historyView, &HistoryView::loaded, this,
            [this] {
                QTimer::singleShot(0, this, [this] {
                    QWidget* list = _firstUsefulControl();
                    if (mode == WorkMode::history && list && list->isVisible()) list->setFocus(Qt::ShortcutFocusReason);
                });
            },
            Qt::SingleShotConnection);
    }
}

void RepoDetailPageState::_queueKeepFocus() {
    if (keepFocusQueued_) return;
    keepFocusQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        keepFocusQueued_ = false;
        _keepFocus();
    });
}

void RepoDetailPageState::_keepFocus() {
    if (!page_->isVisible() || !bodyHost) return;
    QWidget* lost = nullptr;
    bool ring = false;
    if (!ControlBehaviour::displacedFrom(page_, &lost, &ring)) return;
    // A control disabled or hidden for the time of an operation gets the focus back
    // when it ends; one that can take it now has it back already.
    if (lost && busy) return;
    // One that took the place of a rebuilt control shows with its row's next layout.
    const bool showing = lost && (lost->isVisible() || (lost->isHidden() && !lost->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                                                        lost->parentWidget() && lost->parentWidget()->isVisible()));
    if (showing && lost->isEnabled()) return;
    QWidget* target = _firstUsefulControl();
    if (!target || !target->isVisible() || !target->isEnabled() || target->focusPolicy() == Qt::NoFocus) return;
    target->setFocus(ring ? Qt::OtherFocusReason : Qt::MouseFocusReason);
}

QList<QWidget*> RepoDetailPageState::_tabStops() const {
    if (!appBar || !bodyHost) return {};
    constexpr int kSectionButtons = 5;
    const auto inside = [](const QWidget* area, const QWidget* w) { return area && area->isAncestorOf(w); };
    const auto inDiffHeader = [this](const QWidget* w) {
        for (const QWidget* p = w; p && p != wideRow->diffColumn; p = p->parentWidget()) {
            if (p->objectName() == QLatin1String("diffPaneHeader")) return true;
        }
        return false;
    };
    // Reading order of the page's parts; the body's parts exist in one layout only.
    const auto part = [&](const QWidget* w) -> int {
        if (inside(toolbar, w)) return 1;
        if (inside(appBar, w)) return 0;
        if (inside(progressLine, w)) return 2;
        if (wideRow && inside(wideRow->sidebarColumn, w)) return 3;
        if (inside(changeListSlot, w) || inside(narrowSlot, w)) {
            // The section buttons come after the list and what it holds above them.
            return qobject_cast<const PaintedButtonKey*>(w) ? kSectionButtons : 4;
        }
        if (wideRow && inside(wideRow->historyColumn, w)) return 4;
        if (wideRow && inside(wideRow->diffColumn, w)) return inDiffHeader(w) ? 6 : 7;
        if (wideRow && inside(wideRow->detailsColumn, w)) return 6;
        if (inside(commitFormArea, w)) return 8;
        if (inside(floatingSlot, w)) return 9;
        return 10;
    };
    const auto isStop = [this](const QWidget* w) {
        return page_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
    };
    QList<std::pair<int, QWidget*>> stops;
    QSet<const QWidget*> reached;
    int guard = 0;
    for (QWidget* w = page_->nextInFocusChain(); w && w != page_ && guard < 100000; w = w->nextInFocusChain(), ++guard) {
        if (!isStop(w)) continue;
        stops.append({part(w), w});
        reached.insert(w);
    }
    // The toolkit can split the window's focus chain in two as parts of the page are
    // rebuilt and re-parented around controls ordered out of their parent's run (Tab
    // went round one ring only): controls of the other ring count in their place too.
    for (QWidget* w : page_->findChildren<QWidget*>()) {
        if (!reached.contains(w) && isStop(w)) stops.append({part(w), w});
    }
    // The section buttons come and go with their sections, so the chain holds them in
    // the order they were made: among themselves they go by where they are shown,
    // top to bottom, then left to right.
    const auto place = [this](const QWidget* w) {
        const QPoint at = w->mapTo(page_, QPoint(0, 0));
        return std::pair(at.y(), at.x());
    };
    std::stable_sort(stops.begin(), stops.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.first == kSectionButtons && place(a.second) < place(b.second);
    });
    QList<QWidget*> ordered;
    ordered.reserve(stops.size());
    for (const auto& stop : stops) ordered.append(stop.second);
    return ordered;
}

void RepoDetailPageState::_orderTabs() {
    const QList<QWidget*> stops = _tabStops();
    for (qsizetype i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

bool RepoDetailPageState::_focusNextStop(bool next) {
    // Tab follows the page's reading order itself rather than the window's focus chain,
    // which the toolkit does not always keep whole.
    QWidget* current = QApplication::focusWidget();
    if (!current || !page_->isAncestorOf(current)) return false;
    const QList<QWidget*> stops = _tabStops();
    const qsizetype at = stops.indexOf(current);
    if (at < 0) return false;
    const qsizetype count = stops.size();
    for (qsizetype step = 1; step < count; ++step) {
        QWidget* candidate = stops[(at + (next ? step : count - step)) % count];
        if (!candidate->isVisible() || !candidate->isEnabled()) continue;
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

void RepoDetailPageState::_placeFloating() {
    // The narrow list ends above the floating button's strip, so no row or header
    // action ever lies under the button, scrolled or not.
    const int strip = floatingSlot->piece() ? floatingSlot->sizeHint().height() + 2 * 16 : 0;
    if (narrowSlot->layout()->contentsMargins().bottom() != strip) narrowSlot->layout()->setContentsMargins(0, 0, 0, strip);
    if (!floatingSlot->piece()) return;
    const QSize hint = floatingSlot->sizeHint();
    floatingSlot->setGeometry(bodyHost->width() - hint.width() - 16, bodyHost->height() - hint.height() - 16,
                              hint.width(), hint.height());
    floatingSlot->raise();
}

bool RepoDetailPageState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bodyHost && event->type() == QEvent::Resize) _placeFloating();
    if ((watched == appBar || watched == toolbar) && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        _placeProgressLine();
    // The type first: a tile's teardown sends its events while this state goes away.
    if (event->type() == QEvent::Show && busy && cancelToken && (watched == sidebarTile || watched == branchCardTile))
        _placeProgressLine();
    if (watched != page_) return false;
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    std::function<void()> action;
    if (AppShortcuts::matches(*key, AppShortcuts::reload())) {
        action = [this] { _reloadFromDisk(true); };
    } else if (AppShortcuts::matches(*key, {AppShortcuts::primary(Qt::Key_1)})) {
        action = [this] {
            _switchMode(WorkMode::history);
            if (wide) _focusModeList();
        };
    } else if (AppShortcuts::matches(*key, {AppShortcuts::primary(Qt::Key_2)})) {
        action = [this] {
            _switchMode(WorkMode::commit);
            if (wide) _focusModeList();
        };
    } else if (AppShortcuts::matches(*key, {QKeySequence(Qt::Key_Escape)})) {
        action = [this] { _closeDiff(); };
    }
    if (!action) return false;
    // The page's bindings come before the window's (the navigator's Escape), but after
    // the focused control's own handling of the key.
    event->accept();
    if (event->type() == QEvent::KeyPress) guarded("a workspace key", action)();
    return true;
}

// ---- reloads ----------------------------------------------------------------------------

void RepoDetailPageState::_invalidateStatus() {
    if (statusValue.isLoading() && statusValue.hasValue()) {
        statusStale_ = true;
        return;
    }
    container().invalidate(repoStatusProvider(key()));
}

void RepoDetailPageState::_reloadFromDisk(bool full) {
    _invalidateStatus();
    container().invalidate(fileDiffsProvider);
    if (!full) return;
    container().invalidate(repoRefsProvider(key()));
    container().invalidate(branchListProvider(key()));
    container().invalidate(repoStashesProvider(key()));
    setState([this] { ++historyRevision; });
}

void RepoDetailPageState::_refreshHistory() {
    setState([this] { ++historyRevision; });
}

void RepoDetailPageState::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) _reloadFromDisk(true);
}

QCoro::Task<> RepoDetailPageState::_watchRepo() {
    QPointer<RepoDetailPageState> self(this);
    std::shared_ptr<CloneLocations> locations = container().read(cloneLocationsProvider);
    QFuture<QString> resolving = locations->resolve(key());
    QString folder;
    try {
        QString resolved = co_await resolving;
        folder = std::move(resolved);
    } catch (...) {
        // Without a folder the page works without reloads from disk.
        co_return;
    }
    if (!self) co_return;
    self->watcher = startWatcherThread(folder, [self](bool gitChanged) {
        if (self) self->_reloadFromDisk(gitChanged);
    });
}

// ---- pane widths ------------------------------------------------------------------------

QCoro::Task<> RepoDetailPageState::_loadPaneWidths() {
    QPointer<RepoDetailPageState> self(this);
    std::shared_ptr<LocalSettings> settings = container().read(localSettingsProvider);
    std::optional<double> sidebar;
    std::optional<double> details;
    try {
        QFuture<std::optional<double>> readingSidebar = settings->paneWidth(QStringLiteral("sidebar"));
        const std::optional<double> storedSidebar = co_await readingSidebar;
        sidebar = storedSidebar;
        QFuture<std::optional<double>> readingDetails = settings->paneWidth(QStringLiteral("details"));
        const std::optional<double> storedDetails = co_await readingDetails;
        details = storedDetails;
    } catch (...) {
        co_return;
    }
    if (!self || (!sidebar && !details)) co_return;
    self->setState([&] {
        if (sidebar) self->sidebarWidth = *sidebar;
        if (details) self->detailsWidth = *details;
    });
}

QCoro::Task<> RepoDetailPageState::_savePaneWidths() {
    std::shared_ptr<LocalSettings> settings = container().read(localSettingsProvider);
    const double sidebar = sidebarWidth;
    const double details = detailsWidth;
    try {
        QFuture<void> savingSidebar = settings->setPaneWidth(QStringLiteral("sidebar"), sidebar);
        co_await savingSidebar;
        QFuture<void> savingDetails = settings->setPaneWidth(QStringLiteral("details"), details);
        co_await savingDetails;
    } catch (...) {
        // The widths on screen stay; the next start uses the older values.
    }
}

// ---- modes and selections ---------------------------------------------------------------

void RepoDetailPageState::_switchMode(WorkMode next) {
    if (!wide || mode == next) return;
    setState([&] { mode = next; });
}

void RepoDetailPageState::_closeDiff() {
    if (!wide) return;
    if (selectedCommitFile) {
        setState([this] { selectedCommitFile.reset(); });
    } else if (selectedChange) {
        setState([this] { selectedChange.reset(); });
    }
}

void RepoDetailPageState::_backToCommitList() {
    selectedCommitFile.reset();
    rebuildNow();
    QTimer::singleShot(0, this, [this] { commitListFocus.requestFocus(); });
}

void RepoDetailPageState::onFilter(const QSet<QString>& refs) {
    setState([&] {
        selectedRefs = refs;
        selectedCommitFile.reset();
        mode = WorkMode::history;
    });
}

void RepoDetailPageState::_compareWith(const CommitRef& ref) {
    const AsyncValue<RepoStatus> current = container().read(repoStatusProvider(key()));
    const RepoStatus* known = current.hasError() ? nullptr : current.valueOrNull();
    const QString head = QStringLiteral("HEAD");
    const QString target = known && known->branch ? *known->branch : head;
    if (Navigator* navigator = Navigator::of(page_)) {
        navigator->push(new ComparePage(key(), CompareSide{ref.name, ref.fullName()}, CompareSide{target, head}));
    }
}

std::optional<FileChange> RepoDetailPageState::_shownChange(const RepoStatus& current) const {
    if (!selectedChange) return std::nullopt;
    std::optional<FileChange> first;
    for (const FileChange& change : current.changes) {
        if (change.path != selectedChange->path) continue;
        // A conflict has no diff against the index, and its whole-file toggle would mark the
        // markers resolved: conflicts are settled on their own page, so the pane waits.
        if (change.kind == FileChangeKind::conflicted) continue;
        if (change.staged == selectedChange->staged) return change;
        if (!first) first = change;
    }
    return first;
}

QString RepoDetailPageState::language() const {
    const LocalizationScope* scope = LocalizationScope::of(page_);
    return scope ? scope->languageCode() : QString();
}

QWidget* RepoDetailPageState::_cloneProblem(const std::exception_ptr& error) {
    // Kept while the same failure is shown; a new failure gets a new view.
    if (problemSlot->piece() && problemError_ == error) return problemSlot->piece();
    problemError_ = error;
    QPointer<RepoDetailPage> screen(page_);
    auto* view = new CloneProblemView(
        page_->entry(), key(), error, [this] { _retryAfterProblem(); },
        [screen] {
            // Cloned again or the assignment removed: this page has nothing left to show.
            Navigator* navigator = screen ? Navigator::of(screen) : nullptr;
            if (navigator && navigator->top() == screen) navigator->pop();
        });
    view->setObjectName(QStringLiteral("workspaceCloneProblem"));
    return view;
}

void RepoDetailPageState::_retryAfterProblem() {
    container().invalidate(cloneHealthProvider(key()));
    container().invalidate(repoStatusProvider(key()));
}

// ---- the wide layout --------------------------------------------------------------------

void RepoDetailPageState::_buildWide() {
    wideRow->place(mode, sidebarWidth, detailsWidth);
    _buildPanes();
}

void RepoDetailPageState::_buildPanes() {
    const RepoStatus& current = *status();
    if (!sidebar) {
        stashPanel = _shareHold(new StashPanel(key(), !current.changes.isEmpty(), [self = QPointer(this)] {
            if (self) self->_refreshHistory();
        }));
        sidebarFooterSlot_ = new PieceSlot;
        sidebarFooterSlot_->setObjectName(QStringLiteral("workspaceSidebarFooter"));
        sidebar = new RefSidebar(stashPanel, key(), selectedRefs,
                                 [this](const QSet<QString>& refs) { onFilter(refs); }, _sidebarActions(),
                                 sidebarFooterSlot_, wideRow->sidebarColumn);
        wideRow->sidebarColumn->layout()->addWidget(sidebar);
        connect(sidebar, &RefSidebar::filterRefsVanished, this, [this](const QSet<QString>& kept) {
            if (selectedRefs != kept) setState([&] { selectedRefs = kept; });
        });
    } else {
        sidebar->setSelectedRefs(selectedRefs);
        sidebar->setActions(_sidebarActions());
        stashPanel->setHasChanges(!current.changes.isEmpty());
    }
    sidebarFooterSlot_->setPiece(_sidebarFooter());
    if (mode == WorkMode::history) {
        _historyColumns();
    } else {
        _commitColumns();
    }
}

RefSidebarActions RepoDetailPageState::_sidebarActions() {
    RefSidebarActions actions;
    if (!busy) {
        _refSidebarActions(actions);
        _transferSidebarActions(actions);
        _mergeSidebarActions(actions);
    }
    actions.onCompare = [this](const CommitRef& ref) { onCompare(ref); };
    actions.busy = busy;
    return actions;
}

void RepoDetailPageState::_changesPanel() {
    const RepoStatus& current = *status();
    if (!commitFormArea) {
        auto* layout = static_cast<QVBoxLayout*>(wideRow->changesColumn->layout());
        // As tall as the form asks (up to the limit), not as tall as it was when empty.
        commitFormArea = new FittingScrollArea(wideRow->changesColumn);
        commitFormArea->setObjectName(QStringLiteral("workspaceCommitFormArea"));
        commitFormArea->setWidgetResizable(true);
        commitFormArea->setFrameShape(QFrame::NoFrame);
        commitFormArea->setMaximumHeight(360);
        commitFormArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* inset = new QWidget;
        auto* insetLayout = new QVBoxLayout(inset);
        // Room below the form's last row for the focus ring around its buttons.
        insetLayout->setContentsMargins(12, 12, 12, FocusRing::penWidth + FocusRing::gap + 2);
        commitFormSlot = new PieceSlot(inset);
        commitFormSlot->setObjectName(QStringLiteral("workspaceCommitFormSlot"));
        insetLayout->addWidget(commitFormSlot);
        commitFormArea->setWidget(inset);
        layout->addWidget(commitFormArea);
        commitFormDivider_ = new QFrame(wideRow->changesColumn);
        commitFormDivider_->setObjectName(QStringLiteral("workspaceCommitFormDivider"));
        commitFormDivider_->setFrameShape(QFrame::HLine);
        commitFormDivider_->setFrameShadow(QFrame::Plain);
        commitFormDivider_->setProperty("divider", true);
        layout->addWidget(commitFormDivider_);
        changeListSlot = new PieceSlot(wideRow->changesColumn);
        changeListSlot->setObjectName(QStringLiteral("workspaceChangeListSlot"));
        layout->addWidget(changeListSlot, 1);
    }
    commitFormSlot->setPiece(_commitForm(current));
    commitFormArea->setVisible(commitFormSlot->piece() != nullptr);
    commitFormDivider_->setVisible(commitFormSlot->piece() != nullptr);
    changeListSlot->setPiece(_buildList(current, true, _shownChange(current)));
}

void RepoDetailPageState::_commitColumns() {
    _changesPanel();
    if (!diffSlot_) {
        diffSlot_ = new PieceSlot(wideRow->diffColumn);
        diffSlot_->setObjectName(QStringLiteral("workspaceDiffSlot"));
        wideRow->diffColumn->layout()->addWidget(diffSlot_);
    }
    diffSlot_->setPiece(_diffColumn(*status()));
}

void RepoDetailPageState::_dropVanishedSelection() {
    // Only a reload after the repository changed says something about the selection:
    // one for another search or filter leaves it alone.
    if (!historyView || historyView->config().revision == selectionRevision_) return;
    selectionRevision_ = historyView->config().revision;
    if (!selectedCommit || !historyView->list()) return;
    const QList<CommitNode>& commits = historyView->list()->commits();
    const QString id = selectedCommit->id;
    if (std::any_of(commits.begin(), commits.end(), [&id](const CommitNode& c) { return c.id == id; })) return;
    // Rewritten or dropped (a rebase, a reword, a reset): its details would show a
    // commit the history no longer has.
    setState([this] {
        selectedCommit.reset();
        selectedCommitFile.reset();
    });
}

void RepoDetailPageState::_historyColumns() {
    const RepoStatus& current = *status();
    // The history column: the history, or the diff of a selected commit's file.
    if (!historyStackHost) {
        historyStackHost = new QWidget(wideRow->historyColumn);
        historyStack = new QStackedLayout(historyStackHost);
        wideRow->historyColumn->layout()->addWidget(historyStackHost);
    }
    HistoryViewConfig config;
    config.commitMenu = [this](const CommitNode& commit, const QPoint& at) { _showCommitMenu(commit, at); };
    if (selectedCommit) config.fileListFocus = [this] { commitFilesFocus.requestFocus(); };
    config.inlineFilters = true;
    if (selectedCommit) config.selectedCommitId = selectedCommit->id;
    config.selection = [this](const CommitNode& chosen) {
        setState([&] {
            if (!selectedCommit || selectedCommit->id != chosen.id) selectedCommitFile.reset();
            selectedCommit = chosen;
        });
    };
    config.storedClonePath = key();
    config.revision = historyRevision;
    config.refs = selectedRefs;
    if (!historyView) {
        historyView = new HistoryView(std::move(config));
        historyView->setObjectName(QStringLiteral("workspaceHistory"));
        connect(historyView, &HistoryView::loaded, this, [this] { _dropVanishedSelection(); });
        historyStack->addWidget(historyView);
        commitListFocus.attach([view = historyView] { return view ? view->listFocusTarget() : nullptr; });
    } else {
        historyView->setConfig(std::move(config));
    }
    if (selectedCommit && selectedCommitFile) {
        const QString paneKey = selectedCommit->id + u':' + selectedCommitFile->path;
        if (!commitDiffPane || diffPaneKey_ != paneKey) {
            delete commitDiffPane;
            commitDiffPane = new CommitDiffPane(key(), *selectedCommit, *selectedCommitFile,
                                                [this] { setState([this] { selectedCommitFile.reset(); }); });
            diffPaneKey_ = paneKey;
            historyStack->addWidget(commitDiffPane);
        }
        historyStack->setCurrentWidget(commitDiffPane);
    } else {
        if (commitDiffPane) commitDiffPane->deleteLater();
        commitDiffPane = nullptr;
        diffPaneKey_.clear();
        historyStack->setCurrentWidget(historyView);
    }

    // The details column: the selected commit, or the invitation to choose one.
    if (!detailsSlot_) {
        detailsSlot_ = new PieceSlot(wideRow->detailsColumn);
        detailsSlot_->setObjectName(QStringLiteral("workspaceDetailsSlot"));
        wideRow->detailsColumn->layout()->addWidget(detailsSlot_);
        // Its first fill comes one turn of the event loop later: the invitation's wrapped
        // texts are the dearest piece of the first wide body, and together with the
        // sidebar and the history they held the window for longer than a frame.
        detailsSlot_->hide();
        // Queued: the first build may run inside the watcher's construction.
        QMetaObject::invokeMethod(this, [this] { setState(); }, Qt::QueuedConnection);
        return;
    }
    if (selectedCommit) {
        const QString detailsKey = selectedCommit->id + u'\n' + current.branch.value_or(QString()) + u'\n' +
                                   (current.branch ? u'1' : u'0');
        if (!detailsPanel || detailsKey_ != detailsKey) {
            CommitDetailsConfig details;
            details.onAction = [this](CommitAction action) {
                if (busy || !selectedCommit) return;
                runDetached(_commitAction(*selectedCommit, action), "a commit action");
            };
            details.currentBranch = current.branch;
            details.onBack = [this] { _backToCommitList(); };
            details.storedClonePath = key();
            details.commit = *selectedCommit;
            if (selectedCommitFile) details.selectedFilePath = selectedCommitFile->path;
            details.onOpen = [this](const CommitFile& file) { setState([&] { selectedCommitFile = file; }); };
            details.onClose = [this] {
                setState([this] {
                    selectedCommit.reset();
                    selectedCommitFile.reset();
                });
            };
            auto* panel = new CommitDetailsPanel(std::move(details));
            panel->setObjectName(QStringLiteral("workspaceCommitDetails"));
            detailsPanel = panel;
            detailsKey_ = detailsKey;
            commitFilesFocus.attach([panel = QPointer(panel)] { return panel ? panel->fileListFocus() : nullptr; });
        } else {
            detailsPanel->setSelectedFilePath(selectedCommitFile ? std::optional(selectedCommitFile->path)
                                                                 : std::nullopt);
        }
        detailsSlot_->setPiece(detailsPanel);
        noCommitSelected = nullptr;
        noCommitCount_ = -1;
    } else {
        const int count = int(current.changes.size());
        if (!noCommitSelected || noCommitCount_ != count || noCommitLanguage_ != language()) {
            noCommitLanguage_ = language();
            const AppLocalizations& texts = l10n(page_);
            std::optional<QString> action;
            if (count > 0) action = texts.workspaceCommitChanges(count);
            auto* empty = new EmptyState(QStringLiteral("touch_app"), texts.workspaceChooseCommit(),
                                         texts.workspaceChooseCommitMessage(), action,
                                         guarded("switching to commit", [this] {
                                             setState([this] { mode = WorkMode::commit; });
                                         }));
            empty->setObjectName(QStringLiteral("workspaceNoCommitSelected"));
            noCommitSelected = empty;
            noCommitCount_ = count;
        }
        detailsSlot_->setPiece(noCommitSelected);
        detailsPanel = nullptr;
        detailsKey_.clear();
        commitFilesFocus.detach();
    }
}

}  // namespace zorvik
