#pragma once

// The state of the workspace page: its fields, its layouts, its runner and the places
// where the pieces built in other files of this folder go. Everything runs on the UI
// thread; the page rebuilds from these fields and from the values it watches.
//
// Pieces of other files (a change list, the commit form, a toolbar row) are methods of
// this class defined in their own .cpp files; each has a section of its own below.
// A method that builds a widget is called on every rebuild and returns the widget to
// show: the same object keeps it, another one replaces it (the old one is deleted), a
// null pointer shows nothing. Keep the widget in a QPointer field of your section and
// update it in place instead of building it anew.

#include "core/async/busy_gate.h"
#include "core/git/cancel_token.h"
#include "core/git/git_credentials.h"
#include "core/git/git_models.h"
#include "core/git/git_progress.h"
#include "core/git/git_service.h"
#include "core/git/watch/repo_watcher.h"
#include "core/state/async_value.h"
#include "core/ui/adaptive_actions.h"
#include "features/history/commit_actions_ui.h"
#include "features/refs/ref_sidebar.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;

namespace zorvik {

class AppBar;
class ChangeLists;
class DiffPage;
class DiffPane;
struct ChangeListActions;
class AppLocalizations;
class CommitDetailsPanel;
class CommitForm;
class CommitDiffPane;
class CredentialsTile;
class HistoryView;
class PaneDivider;
class ProviderContainer;
class RefSidebar;
class RepoDetailPage;
class StashPanel;
class TransferStatus;
class Watcher;

// The mode of the wide layout, in this order.
enum class WorkMode { history, commit };

// The control that takes the keyboard focus for one role (the history's commit list,
// the commit details' file list); the build attaches the current control.
class FocusNode {
public:
    // The control is looked up when the focus is requested (lists build their rows late).
    void attach(std::function<QWidget*()> resolve) { resolve_ = std::move(resolve); }
    void detach() { resolve_ = {}; }
    QWidget* widget() const { return resolve_ ? resolve_() : nullptr; }
    // False when no control is attached or it cannot take the focus now.
    bool requestFocus() const;

private:
    std::function<QWidget*()> resolve_;
};

// One entry of the toolbar and its place in the toolbar's table (1 "Fetch" ... 15
// "Force push"; 10 and 11 stand between 9 and 12). The toolbar shows the rows of all
// files ordered by place; rows of one place keep the order in which they were added.
struct ToolbarRow {
    int place = 0;
    ToolbarAction action;
};
using ToolbarRows = QList<ToolbarRow>;

// Holds one widget built by a piece method; see the top of this file.
class PieceSlot : public QWidget {
    Q_OBJECT
public:
    explicit PieceSlot(QWidget* parent = nullptr);
    void setPiece(QWidget* piece);
    QWidget* piece() const { return piece_; }

private:
    QPointer<QWidget> piece_;
};

// Widths of the wide row for a body of `width` logical pixels.
struct WideGeometry {
    double sidebar = 0;  // S
    double details = 0;  // D, the fixed second column
    double rest = 0;     // the expanding column
};
WideGeometry _wideGeometry(double width, double sidebarWidth, double detailsWidth);

// The wide layout's row: the sidebar, a divider, then the mode's two columns with a
// divider between them; placed by _wideGeometry, not by a splitter.
class WideRow : public QWidget {
    Q_OBJECT
public:
    explicit WideRow(QWidget* parent = nullptr);

    QWidget* sidebarColumn;
    PaneDivider* sidebarDivider;
    QWidget* historyColumn;  // history mode, expanding
    QWidget* detailsColumn;  // history mode, fixed
    QWidget* changesColumn;  // commit mode, fixed
    QWidget* diffColumn;     // commit mode, expanding
    PaneDivider* secondDivider;

    // Places the columns for the mode and the wanted widths.
    void place(WorkMode mode, double sidebarWidth, double detailsWidth);
    // The widths of the last placement.
    const WideGeometry& shown() const { return shown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeNow();
    WorkMode mode_ = WorkMode::history;
    double sidebarWidth_ = 260;
    double detailsWidth_ = 440;
    WideGeometry shown_;
};

// The state of one RepoDetailPage; created and owned by the page.
class RepoDetailPageState : public QObject {
    Q_OBJECT
public:
    // What an operation does once the runner resolved the working-tree folder: the
    // service and the folder in; the success notice out (none: no notice). It may run
    // more than once (after a trust or passphrase prompt) and the page may be gone when
    // it resumes: after its first await it must not touch the page state.
    using OperationBody =
        std::function<QCoro::Task<std::optional<QString>>(std::shared_ptr<GitService> git, QString path)>;

    explicit RepoDetailPageState(RepoDetailPage& page);
    ~RepoDetailPageState() override;

    RepoDetailPage& page() const { return *page_; }
    // The repository key: the stored clone path.
    const QString& key() const;
    ProviderContainer& container() const;

    // ---- fields, in the order of the page's table -----------------------------------
    bool busy = false;
    bool wide = false;
    std::optional<GitProgress> progress;
    CancelTokenPtr cancelToken;  // optional: null for none
    // The cancel token is the page's own, for an operation that is no transfer: its
    // cancel ends the repository's filter drivers (_offerLocalCancel).
    bool localCancel = false;
    WorkMode mode = WorkMode::history;
    int historyRevision = 0;
    double sidebarWidth = 260.0;
    double detailsWidth = 440.0;
    // Lives on a thread of its own (its folder walk and events stay off the UI thread);
    // released there when reset.
    std::shared_ptr<RepoWatcher> watcher;
    FocusNode commitListFocus;
    FocusNode commitFilesFocus;
    QSet<QString> selectedRefs;
    std::optional<FileChange> selectedChange;
    std::optional<CommitNode> selectedCommit;
    std::optional<CommitFile> selectedCommitFile;
    bool dragging = false;
    std::optional<QString> _authProfileId;

    // ---- the watched values of the last build ----------------------------------------
    AsyncValue<RepoStatus> statusValue;
    AsyncValue<QList<SubmoduleInfo>> submodulesValue;
    AsyncValue<int> lfsPendingValue;
    AsyncValue<std::optional<QString>> originUrlValue;
    // The status of the last build when known (also while it reloads), else null.
    const RepoStatus* status() const;
    // A reload was asked for while the status was computed; it starts when that ends.
    bool statusReloadWaiting() const { return statusStale_; }

    // The language code of the page's texts (a piece built for another one is rebuilt).
    QString language() const;

    // ---- state updates ----------------------------------------------------------------
    // Applies `change` and rebuilds once in the next event-loop turn.
    void setState(const std::function<void()>& change = {});
    // Rebuilds now (tests, and layout changes inside a resize).
    void rebuildNow();
    // How many builds ran (diagnostics and tests).
    int builds() const;

    // ---- the page itself (repo_detail_page_state.cpp) -------------------------------
    void _reloadFromDisk(bool full);
    void _refreshHistory();
    void _switchMode(WorkMode mode);
    void _closeDiff();
    void _backToCommitList();
    void _compareWith(const CommitRef& ref);
    QCoro::Task<> _watchRepo();
    QCoro::Task<> _loadPaneWidths();
    QCoro::Task<> _savePaneWidths();
    // The application lifecycle; the page connects it to QGuiApplication's state, tests
    // call it directly. Becoming active again is the resume.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // Invalidates the status of the key; while a computation of it is still running,
    // one more follows that computation instead of one per call.
    void _invalidateStatus();
    // The change the diff column shows: the status's change of the selected path with
    // the same staged flag, else the first of that path; none without one, and none
    // while the path is in conflict.
    std::optional<FileChange> _shownChange(const RepoStatus& status) const;
    // The body when the status failed: the clone problem view with its retry
    // (_retryAfterProblem) and its other action (closing the page).
    QWidget* _cloneProblem(const std::exception_ptr& error);
    void _retryAfterProblem();
    // The history mode's filter (the sidebar's onFilter).
    void onFilter(const QSet<QString>& refs);
    void onCompare(const CommitRef& ref) { _compareWith(ref); }

    // ---- the runner (workspace_runner.cpp) -------------------------------------------
    // Runs one operation: busy, the folder, the body inside the host-trust retry, the
    // outcome notice, the invalidation of the repository's values. Never fails. Starts
    // nothing while another operation holds the page, unless `hold` is the hold its
    // entry took before its first wait (an entry that asks or reads first takes it
    // then, so that nothing starts in between).
    QCoro::Task<> _run(QString opName, OperationBody body, bool cancellable = false, BusyHold hold = {});
    // Starts _run without awaiting it (a button's slot).
    void _start(QString opName, OperationBody body, bool cancellable = false);
    void _showMessage(const QString& text, bool error = false);
    // Something the user asked for was refused as an operation holds the page: says
    // why, once for each time the page is busy.
    void _tellBusy();
    // Follows `busy` (each build): watches for presses on disabled controls while
    // busy, and makes the next busy time tell again.
    void _watchRefusals();
    QCoro::Task<GitCredentialsPtr> _credentials();
    QCoro::Task<std::optional<QString>> _originUrl();
    void _onProgress(const GitProgress& progress);
    // Non-blocking; plain-text title and message; Escape or closing answers false.
    QCoro::Task<bool> _confirm(QString confirmLabel, QString message, QString title, bool destructive = false);
    // The seam for writes outside the runner (the commit form, the hunk buttons): an
    // empty hold while an operation runs, else a hold that keeps `busy` set until its
    // last copy is gone. A hold ends with no invalidation and no notice.
    BusyHold _holdBusy();
    // The hold of an operation that asks first: nothing else starts while its question
    // is open, but the page shows itself busy only once the answer has started the
    // operation (_run, handed this hold). Refused, and said why, as _holdBusy is.
    BusyHold _holdForQuestion();
    BusyGate _busyGate();
    // A local operation (no transfer token) that still holds the page after a moment
    // gets a cancel token of the page's own: its Cancel ends the repository's filter
    // drivers, the only part of such an operation that can wait for ever. Called
    // each time the page becomes busy.
    void _offerLocalCancel();
    // A page or panel this page opens (stashes, branches, settings, submodules, a
    // conflict) changes the repository only under this page's hold and shows its
    // entries off while the page is busy: it gets the gate now and the busy state on
    // every build for as long as it lives.
    template <class Shared>
    Shared* _shareHold(Shared* shared) {
        shared->setHoldBusy(_busyGate());
        shared->setPageBusy(busy);
        QPointer<Shared> guard(shared);
        holdSharers_.push_back([guard](bool pageBusy) {
            if (!guard) return false;
            guard->setPageBusy(pageBusy);
            return true;
        });
        return shared;
    }
    // The same service the runner hands its bodies.
    std::shared_ptr<GitService> _git() const;

    // ---- app bar and toolbar (workspace_toolbar.cpp) ----------------------------------
    void _buildScaffold(bool wide);
    // Places the progress of the running operation: the busy bar on the app bar's
    // foot, a transfer in the app bar's free room or, without enough of it, in the
    // shown credentials tile (see _buildScaffold).
    void _placeProgressLine();
    // The app bar's free room between the title block (with the mode switch) and the
    // toolbar's first button, in page coordinates.
    QRect _appBarGap() const;
    // The toolbar's room follows the window's width.
    void _layoutToolbar();
    // The toolbar's entries of every file, in table order.
    QList<ToolbarAction> _toolbarActions();
    void _frameRows(ToolbarRows& rows);
    QCoro::Task<> _fetch();
    QCoro::Task<> _push();
    void _openRepoSettings();
    void _openMessageLog();

    // Puts the page's controls into reading order for Tab: the app bar, the toolbar,
    // the sidebar, the main list with its section buttons, the diff with its hunk
    // buttons, the commit form (narrow: the list, then the floating button). The
    // order within each part stays as it is. Runs after each build and before each
    // Tab move, as some controls come later (a diff's hunk buttons).
    void _orderTabs();
    // The page's controls that Tab stops at, in reading order.
    QList<QWidget*> _tabStops() const;
    // Moves the focus to the next (or previous) control that can take it, in reading
    // order; false where the focus is not on one of them.
    bool _focusNextStop(bool next);

    // ---- the wide layout (repo_detail_page_state.cpp) -------------------------------
    void _buildWide();
    void _buildPanes();
    // After a reload of the history for a new revision: a selected commit the list no
    // longer holds is unselected.
    void _dropVanishedSelection();
    void _commitColumns();
    void _changesPanel();
    void _historyColumns();
    RefSidebarActions _sidebarActions();

    // ==== change lists, staging, the diff column (workspace_changes.cpp) =============
    // The narrow body (wide false) or the lower part of the wide changes column; the
    // wide form marks `selected`.
    QWidget* _buildList(const RepoStatus& status, bool wide, const std::optional<FileChange>& selected);
    // The wide commit mode's right column for the shown change (_shownChange).
    QWidget* _diffColumn(const RepoStatus& status);
    void _openDiff(const FileChange& change);
    void _changesRows(ToolbarRows& rows);
    // The callbacks of the change lists' controls.
    ChangeListActions _changeListActions();
    QCoro::Task<> _stage(FileChange change);
    QCoro::Task<> _unstage(FileChange change);
    // Stages an unstaged change or unstages a staged one; then the selection moves to
    // the same path in the other list, whatever the outcome.
    QCoro::Task<> _toggleWholeFile(FileChange change);
    // After the discard dialog's confirmation.
    QCoro::Task<> _discard(QList<FileChange> changes);
    QCoro::Task<> _createStash();
    QCoro::Task<> _openBranches();
    QPointer<ChangeLists> _narrowList;
    QPointer<ChangeLists> _wideList;
    QPointer<DiffPane> _diffPane;
    // Narrow only: the diff page opened from the lists; it applies hunks under the
    // page's hold and follows its busy state.
    QPointer<DiffPage> _narrowDiffPage;

    // ==== commit form and floating button (workspace_commit.cpp) ======================
    // The commit form at the top of the wide changes column (scrolls inside 360 px).
    QWidget* _commitForm(const RepoStatus& status);
    // Narrow only: the floating commit button; null for none.
    QWidget* _floatingCommitButton(const RepoStatus& status);
    // Narrow: the commit dialog for the merge message (none outside a merge); a commit
    // made there goes on to _afterCommit.
    QCoro::Task<> _commit(std::optional<QString> mergeMessage);
    // After a commit or an amend of the form or the dialog: the repository's values
    // anew, the history one revision on, the notice.
    void _afterCommit(const QString& shortId, bool merging);
    void _afterAmend(const QString& shortId);
    void _afterCommitted(const QString& notice, const QString& event);
    QPointer<CommitForm> commitFormWidget;
    QPointer<QPushButton> floatingCommit;
    std::optional<QString> floatingMergeMessage;

    // ==== remote transfers, credentials tiles, openers (workspace_transfers.cpp) ======
    void _transferRows(ToolbarRows& rows);
    // Fills the sidebar's transfer callbacks; called only while not busy.
    void _transferSidebarActions(RefSidebarActions& actions);
    // The wide sidebar's footer: the credentials tile.
    QWidget* _sidebarFooter();
    // The credentials tile kept in `slot`, created or updated for the current state
    // (the sidebar's footer, the narrow list's branch card).
    CredentialsTile* _credentialsTile(QPointer<CredentialsTile>& slot);
    // The URL the tile shows and whose host the profile choice offers: origin's, else
    // the entry's stored one.
    QString _shownRemoteUrl() const;
    QCoro::Task<> _chooseProfile();
    QCoro::Task<> _pull();
    QCoro::Task<> _forcePush();
    QCoro::Task<> _updateBranches(std::optional<QStringList> only);
    void _updateOneBranch(const CommitRef& ref);
    QCoro::Task<> _loadLfs();
    QCoro::Task<> _openTerminal();
    void _openSubmodules();

    // ==== the change-requests opener (workspace_change_requests.cpp) ===================
    void _changeRequestRows(ToolbarRows& rows);
    // Opens the change-requests page with origin's address (else the registry's), the
    // profile in force, the current branch and the local branches.
    QCoro::Task<> _openChangeRequests();
    QPointer<CredentialsTile> sidebarTile;
    QPointer<CredentialsTile> branchCardTile;

    // ==== merge and rebase (workspace_merge.cpp) =========================================
    // The merge or rebase banner that the change lists put above their conflicts.
    QWidget* _banners(const RepoStatus& status);
    // The sidebar's merge and rebase callbacks; called only while not busy.
    void _mergeSidebarActions(RefSidebarActions& actions);
    // Merges `ref` into the current branch after a confirmation.
    QCoro::Task<> _mergeBranch(CommitRef ref);
    // Restores the state from before the merge after its own dialog.
    QCoro::Task<> _abortMerge();
    // Rebases the current branch onto `ref` after a confirmation.
    QCoro::Task<> _rebaseOnto(CommitRef ref);
    QCoro::Task<> _continueRebase();
    QCoro::Task<> _abortRebase();
    // The notice of a rebase's result; the names are known only when it started here.
    static QString _rebaseMessage(const RebaseResult& result, const AppLocalizations& texts,
                                  const std::optional<QString>& current = std::nullopt,
                                  const std::optional<QString>& target = std::nullopt);
    // The current branch as the operations read it when they start: none while the
    // status is unknown, without a commit or on a detached HEAD.
    std::optional<QString> _currentBranch() const;
    // Pushes the conflict page of a conflicted change; nothing happens when it closes.
    void _openConflict(const FileChange& change);
    QPointer<QWidget> banner_;
    QString bannerShape_;

    // ==== branches, tags, commit actions (workspace_refs_ops.cpp) ========================
    void _refRows(ToolbarRows& rows);
    // Fills the sidebar's branch and tag callbacks; called only while not busy.
    void _refSidebarActions(RefSidebarActions& actions);
    void _showCommitMenu(const CommitNode& commit, const QPoint& globalPosition);
    QCoro::Task<> _commitAction(CommitNode commit, CommitAction action);
    QCoro::Task<> _checkout(CommitRef ref);
    QCoro::Task<> _createBranch(std::optional<CommitNode> at = std::nullopt);
    QCoro::Task<> _renameBranch(CommitRef ref);
    QCoro::Task<> _deleteBranch(CommitRef ref);
    QCoro::Task<> _pushOtherBranch(CommitRef ref);
    QCoro::Task<> _deleteRemoteBranch(CommitRef ref);
    // Without a commit: the commit selected in the wide history, else HEAD.
    QCoro::Task<> _createTag(std::optional<CommitNode> commit = std::nullopt);
    QCoro::Task<> _pushTag(CommitRef ref);
    QCoro::Task<> _deleteTag(CommitRef ref);
    QCoro::Task<> _rewordCommit(CommitNode commit);

    // ---- widgets of the frame (found by tests through these or their object names) ----
    AppBar* appBar = nullptr;
    QWidget* modeSwitch = nullptr;
    QToolButton* historySegment = nullptr;
    QToolButton* commitSegment = nullptr;
    AdaptiveActions* toolbar = nullptr;
    QWidget* progressLine = nullptr;
    QProgressBar* indeterminateBar = nullptr;
    QWidget* transferArea = nullptr;
    TransferStatus* transferStatus = nullptr;
    QWidget* bodyHost = nullptr;
    QStackedLayout* bodyStack = nullptr;
    QWidget* loadingView = nullptr;
    PieceSlot* problemSlot = nullptr;  // the clone problem view
    PieceSlot* narrowSlot = nullptr;   // _buildList, narrow
    PieceSlot* floatingSlot = nullptr; // _floatingCommitButton, narrow
    WideRow* wideRow = nullptr;
    QScrollArea* commitFormArea = nullptr;
    PieceSlot* commitFormSlot = nullptr;  // _commitForm
    PieceSlot* changeListSlot = nullptr;  // _buildList, wide
    QPointer<RefSidebar> sidebar;
    QPointer<StashPanel> stashPanel;
    QPointer<HistoryView> historyView;
    QPointer<CommitDiffPane> commitDiffPane;
    QPointer<CommitDetailsPanel> detailsPanel;
    QPointer<QWidget> noCommitSelected;
    QWidget* historyStackHost = nullptr;
    QStackedLayout* historyStack = nullptr;

private:
    void _build(Watcher& w);
    void _buildBody();
    void _placeFloating();
    // The control that a keyboard user works with first: the history's commit list,
    // in commit mode the change list, in the narrow layout the one list; null while
    // the body shows none of them.
    QWidget* _firstUsefulControl() const;
    // Once, when the body first shows content: the focus goes to that control unless
    // the user put it into the body meanwhile.
    void _focusOnOpen();
    // After a mode key: the focus goes to the new mode's list (the history's once it
    // has loaded).
    void _focusModeList();
    // When the focus only stands in for a control of the page that was disabled or
    // hidden and will not come back (its row was rebuilt, its section emptied, the
    // operation that disabled it ended), it goes to the first useful control, whose
    // list keeps its current row.
    void _keepFocus();
    void _queueKeepFocus();
    bool keepFocusQueued_ = false;
    bool eventFilter(QObject* watched, QEvent* event) override;

    RepoDetailPage* page_;
    QPointer<ProviderContainer> container_;
    Watcher* pageWatcher_ = nullptr;
    PieceSlot* sidebarFooterSlot_ = nullptr;
    QFrame* commitFormDivider_ = nullptr;
    PieceSlot* detailsSlot_ = nullptr;
    PieceSlot* diffSlot_ = nullptr;
    QString diffPaneKey_;
    std::exception_ptr problemError_;
    QString noCommitLanguage_;
    QString detailsKey_;
    int holds_ = 0;
    // Counts the times the page became busy: an offer of cancel for an earlier one lapses.
    quint64 busyRound_ = 0;
    // The running operation asked for credentials: it talks to a server (_offerLocalCancel).
    bool talksToServer_ = false;
    int selectionRevision_ = 0;  // the history revision _dropVanishedSelection last looked at
    // See _shareHold: false once the page or panel is gone.
    std::vector<std::function<bool(bool busy)>> holdSharers_;
    // The URL the last credentials were built for (shared with running bodies).
    std::shared_ptr<std::optional<QString>> credentialsUrl_ = std::make_shared<std::optional<QString>>();
    bool statusStale_ = false;
    bool busyTold_ = false;
    // While busy: tells _tellBusy of presses on the page's controls that the hold
    // disabled.
    QPointer<QObject> refusalWatch_;
    bool focusedOnOpen_ = false;
    int noCommitCount_ = -1;

    friend class RepoDetailPage;
};

}  // namespace zorvik
