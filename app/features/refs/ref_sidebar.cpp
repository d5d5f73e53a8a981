/*
 * Builds the sidebar of refs: local branches, each remote's branches, tags and the stash group,
 * with an "all" row on top, as one flat list of variant rows in rows_. The watcher's rebuild()
 * turns the watched refs, branch details and stash count into state, and _buildList() turns that
 * state and the search text into rows, keeping the open or closed state of groups and folders by
 * identity in openState_. RefList paints those rows itself at a fixed rowHeight and reads the
 * sidebar's rows_, selectedRefs_ and actions_ directly. It sends clicks and keys back as _tap,
 * _press and _openMenu. After each build it finds its current row again by the key from _rowKey.
 */
#include "features/refs/ref_sidebar.h"

#include "core/async/guarded.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/theme/app_theme.h"
#include "core/ui/circular_progress.h"
#include "core/ui/material_icons.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "features/error_text/describe_error.h"
#include "features/refs/placed_watch.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"

#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolTip>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik {

namespace {

// Picks the cached light or dark theme's colour scheme according to whether the palette counts as
// dark.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

// Appended to group and folder identities so that states kept during a search stay apart from
// those kept outside it.
QString flag(bool searching) {
    return searching ? QStringLiteral("true") : QStringLiteral("false");
}

// The remote of a remote branch's short name ("origin" of "origin/x").
QString remoteOf(const QString& shortName) {
    // Only the text up to the first slash counts: "origin/feature/x" gives "origin", and a name
    // without a slash is its own remote.
    const qsizetype slash = shortName.indexOf(u'/');
    return slash < 0 ? shortName : shortName.left(slash);
}

}  // namespace

// Only non-zero counts appear, joined by a middle dot: ahead 2 and behind 0 gives just the ahead
// text, and both zero gives an empty string.
QString SyncBadge::tooltip(const AppLocalizations& texts) const {
    QStringList parts;
    if (ahead > 0) parts << texts.syncAhead(ahead);
    if (behind > 0) parts << texts.syncBehind(behind);
    return parts.join(QStringLiteral(" · "));
}

// ---- sidebar ------------------------------------------------------------------------

RefSidebar::RefSidebar(QWidget* stashPanel, QString storedClonePath, QSet<QString> selectedRefs,
                       std::function<void(const QSet<QString>&)> onFilter, RefSidebarActions actions,
                       QWidget* footer, QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)), selectedRefs_(std::move(selectedRefs)),
      onFilter_(std::move(onFilter)), actions_(std::move(actions)), stashPanel_(stashPanel) {
    setObjectName(QStringLiteral("RefSidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("refSearch"));
    search_->addAction(MaterialIcons::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(8, 8, 8, 6);
    searchRow->addWidget(search_);
    column->addLayout(searchRow);

    auto* area = new QWidget(this);
    // Three stacked views, a spinner, a message label and the scrolled list, of which _buildList
    // makes one current.
    area_ = new QStackedLayout(area);
    loadingView_ = new QWidget(area);
    auto* loadingColumn = new QVBoxLayout(loadingView_);
    loadingColumn->addWidget(new CircularProgress(loadingView_), 0, Qt::AlignCenter);
    area_->addWidget(loadingView_);
    messageView_ = new QLabel(area);
    messageView_->setObjectName(QStringLiteral("refMessage"));
    // Plain text, so the failure description and other messages show as written, never as rich
    // text.
    messageView_->setTextFormat(Qt::PlainText);
    messageView_->setWordWrap(true);
    messageView_->setAlignment(Qt::AlignCenter);
    messageView_->setMargin(16);
    messageView_->setProperty("textStyle", QStringLiteral("bodySmall"));
    area_->addWidget(messageView_);

    scroll_ = new QScrollArea(area);
    scroll_->setObjectName(QStringLiteral("refScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    // The list holds the sidebar by reference; it sits inside the scrolled content, a descendant
    // of this sidebar, so it is destroyed with it.
    list_ = new RefList(*this, content);
    contentColumn->addWidget(list_);
    // The optional stash panel is moved into the scrolled content below the ref list and stays
    // hidden until the stash group is open.
    if (stashPanel) {
        stashPanel->setParent(content);
        contentColumn->addWidget(stashPanel);
        stashPanel->hide();
    }
    contentColumn->addStretch(1);
    scroll_->setWidget(content);
    area_->addWidget(scroll_);
    column->addWidget(area, 1);
    // Keeps the current row in view after keyboard moves: the row's vertical centre with a margin
    // of just over half the row height, so the whole row shows.
    connect(list_, &RefList::currentMoved, this,
            [this](const QRect& rect) { scroll_->ensureVisible(0, rect.center().y(), 0, rect.height() / 2 + 1); });

    auto* divider = new QFrame(this);
    divider->setProperty("divider", true);
    column->addWidget(divider);
    if (footer) column->addWidget(footer);

    // Every keystroke rebuilds the rows from refs_ already held; only a switch between searching
    // and not searching needs a new watcher build.
    connect(search_, &QLineEdit::textChanged, this, guarded("ref search", [this] {
                const bool before = searching_;
                _buildList();
                // The stash count is watched only while no search hides its group.
                if (searching_ == before) return;
                // Before the first show there is no direct Watcher child, and nothing is
                // scheduled.
                if (auto* watcher = findChild<Watcher*>(QString(), Qt::FindDirectChildrenOnly)) watcher->scheduleRebuild();
            }));
    // Until the first show no provider is watched, and the rows are not built from provider
    // values.
    watchWhenPlaced(this, [this](Watcher& w) { rebuild(w); });
}

RefSidebar::~RefSidebar() = default;

// An equal set returns early, sparing a rebuild and repaint of the list.
void RefSidebar::setSelectedRefs(QSet<QString> selectedRefs) {
    if (selectedRefs == selectedRefs_) return;
    selectedRefs_ = std::move(selectedRefs);
    _buildList();
}

// Rebuilding makes the list recompute its trailing buttons, which depend on the actions, and
// repaint.
void RefSidebar::setActions(RefSidebarActions actions) {
    actions_ = std::move(actions);
    _buildList();
}

// Empty unless the message view is the one showing; the label keeps its last text while hidden.
QString RefSidebar::message() const {
    return area_->currentWidget() == messageView_ ? messageView_->text() : QString();
}

bool RefSidebar::isLoading() const {
    return state_ == State::loading;
}

// Run by the watcher for each build. It turns the provider values into state_, refs_, details_ and
// stashCount_, drops selected refs that are gone, then rebuilds the rows.
void RefSidebar::rebuild(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    search_->setPlaceholderText(texts.refsSearchHint());
    const AsyncValue<QList<CommitRef>> refs = w.watch(repoRefsProvider(storedClonePath_));
    const AsyncValue<BranchList> branches = w.watch(branchListProvider(storedClonePath_));
    // The stash count only matters while its group shows.
    stashCount_ = 0;
    // While searching the stash provider is not watched at all, so stash changes cause no build
    // and the count stays 0 until the search is cleared.
    if (search_->text().trimmed().isEmpty()) {
        const AsyncValue<QList<StashEntry>> stashes = w.watch(repoStashesProvider(storedClonePath_));
        if (!stashes.hasError() && stashes.hasValue()) stashCount_ = int(stashes.valueOrNull()->size());
    }
    // Local branches by short name, used for the ahead and behind badge; while the branch list
    // loads or fails it stays empty and no badges show.
    details_.clear();
    if (!branches.hasError() && branches.hasValue()) {
        for (const BranchInfo& b : branches.valueOrNull()->local) details_.insert(b.name, b);
    }
    // An error wins over any value: state_ becomes failed with the described error, even though
    // refs_ may still hold an earlier list.
    if (refs.hasError()) {
        state_ = State::failed;
        failure_ = texts.refsUnreadable(describeError(texts, refs.error()));
    } else if (const QList<CommitRef>* list = refs.valueOrNull()) {
        state_ = State::ready;
        // lowerNames_ keeps each ref's lowercased name at the same index as refs_, so a search
        // keystroke needs no lowercasing. It is rebuilt only when the list changes or its size is
        // out of step with it.
        if (*list != refs_ || lowerNames_.size() != list->size()) {
            refs_ = *list;
            lowerNames_.clear();
            lowerNames_.reserve(refs_.size());
            for (const CommitRef& r : refs_) lowerNames_.append(r.name.toLower());
        }
    } else {
        // Neither an error nor a value yet: the spinner shows.
        state_ = State::loading;
    }
    // A filter on a ref that is gone would leave the history empty ("No commits found").
    if (state_ == State::ready && !refs.isLoading() && !selectedRefs_.isEmpty()) {
        // Keeps only the selected full names still present among the refs: selected {a, b} with b
        // deleted gives {a}. The check waits until the refs stop loading, so a refresh in progress
        // drops no filter.
        QSet<QString> kept;
        for (const CommitRef& r : refs_) {
            if (selectedRefs_.contains(r.fullName())) kept.insert(r.fullName());
        }
        if (kept != selectedRefs_) {
            selectedRefs_ = kept;
            // Emitted from the event loop after this build returns, not in the middle of it.
            // selectedRefs_ is already updated, so the next build finds nothing to drop and does
            // not emit again.
            QTimer::singleShot(0, this, [this, kept] { emit filterRefsVanished(kept); });
        }
    }
    _buildList();
}

// Groups and folders the user opened or closed keep that state by identity; any other falls back
// to `initially`.
bool RefSidebar::expanded(const QString& identity, bool initially) const {
    return openState_.value(identity, initially);
}

// Every path ends in rowsChanged, so the list never paints or sizes itself by rows of an earlier
// build.
void RefSidebar::_buildList() {
    ++builds_;
    rows_.clear();
    // While loading and after a failure rows_ stays empty and only the spinner or the message
    // shows.
    if (state_ == State::loading) {
        area_->setCurrentWidget(loadingView_);
        list_->rowsChanged();
        return;
    }
    if (state_ == State::failed) {
        messageView_->setText(failure_);
        area_->setCurrentWidget(messageView_);
        list_->rowsChanged();
        return;
    }
    const AppLocalizations& texts = l10n(this);
    // The name of the checked-out local branch, or none when no local branch is marked HEAD (for
    // instance a detached HEAD). The menu uses it for merge, compare and rebase.
    current_.reset();
    for (const CommitRef& r : refs_) {
        if (r.isHead && r.kind == RefKind::localBranch) {
            current_ = r.name;
            break;
        }
    }
    const QString query = search_->text().trimmed().toLower();
    const bool searching = !query.isEmpty();
    if (searching != searching_) {
        // Starting or ending a search opens every group and folder afresh.
        openState_.clear();
        searching_ = searching;
    }

    QList<std::pair<QString, CommitRef>> local, tags;
    QList<QString> remotes;
    QHash<QString, QList<std::pair<QString, CommitRef>>> byRemote;
    // Refs are sorted into local branches, tags and remote branches by remote, keeping the order
    // of refs_. remotes keeps each remote in the order first seen: origin/a, upstream/b, origin/c
    // gives origin (a, c) and then upstream (b).
    for (qsizetype i = 0; i < refs_.size(); ++i) {
        if (searching && !lowerNames_[i].contains(query)) continue;
        const CommitRef& r = refs_[i];
        switch (r.kind) {
        case RefKind::localBranch: local.append({r.name, r}); break;
        case RefKind::tag: tags.append({r.name, r}); break;
        case RefKind::remoteBranch: {
            const QString remote = remoteOf(r.name);
            auto it = byRemote.find(remote);
            if (it == byRemote.end()) {
                remotes.append(remote);
                it = byRemote.insert(remote, {});
            }
            // The tree gets the name below the remote: "origin/feature/x" becomes "feature/x", and
            // a name without a slash becomes empty.
            it->append({r.name.mid(remote.size() + 1), r});
            break;
        }
        case RefKind::detachedHead: break;  // belongs to no group
        }
    }
    // The stash group only shows outside a search and only with a stash panel.
    const bool stashesShown = !searching && stashPanel_;
    // With nothing to list, the message tells whether there are no refs at all or just no match
    // for the search.
    if (local.isEmpty() && tags.isEmpty() && remotes.isEmpty()) {
        messageView_->setText(refs_.isEmpty() ? texts.refsNoBranches() : texts.refsNothingFound());
        area_->setCurrentWidget(messageView_);
        if (stashPanel_) stashPanel_->hide();
        list_->rowsChanged();
        return;
    }

    // The "all" row comes first whenever any group shows; tapping it clears the filter.
    rows_.push_back(AllTile{});
    // Adds a group header and, only when it is open, its ref tree below it. The identity is the
    // title plus the search flag, e.g. "origin-false", so a remote group's state outside a search
    // is kept apart from "origin-true".
    const auto group = [&](const QString& key, const QString& icon, const QString& title,
                           const QList<std::pair<QString, CommitRef>>& pairs, bool initially, bool newBranch) {
        Group g;
        g.identity = title + u'-' + flag(searching);
        g.icon = icon;
        g.title = title;
        g.count = int(pairs.size());
        g.newBranchButton = newBranch;
        g.expanded = expanded(g.identity, initially);
        rows_.push_back(g);
        if (g.expanded) addTree(key, buildRefTree(pairs), searching, 0);
    };
    if (!local.isEmpty()) {
        // Local branches start open and carry the new-branch button; remote and tag groups start
        // closed unless a search is running.
        group(QStringLiteral("local"), QStringLiteral("account_tree"), texts.refsBranches(), local, true, true);
    }
    for (const QString& remote : remotes) {
        group(QStringLiteral("remote:") + remote, QStringLiteral("cloud"), remote, byRemote.value(remote), searching,
              false);
    }
    if (!tags.isEmpty()) group(QStringLiteral("tags"), QStringLiteral("label"), texts.refsTags(), tags, searching, false);
    bool stashOpen = false;
    if (stashesShown) {
        Group g;
        // The stash identity always takes the "false" flag, since the group shows only outside a
        // search.
        g.identity = texts.refsStashes() + u'-' + flag(false);
        g.icon = QStringLiteral("inventory_2");
        g.title = texts.refsStashes();
        g.count = stashCount_;
        g.expanded = stashOpen = expanded(g.identity, false);
        rows_.push_back(g);
    }
    // The panel is visible only while the stash group shows and is open; otherwise it is hidden.
    if (stashPanel_) stashPanel_->setVisible(stashOpen);
    area_->setCurrentWidget(scroll_);
    list_->rowsChanged();
}

// Walks the ref tree depth first, adding a ref row for each node that carries a ref and a folder
// row for the others. It descends only into open folders, so a closed folder adds nothing below
// it.
void RefSidebar::addTree(const QString& groupKey, const RefTreeNode& node, bool searching, int depth) {
    for (const RefTreeNode* child : node.children()) {
        // A node carrying a ref becomes a ref row and is not walked further.
        if (child->ref || !child->hasChildren()) {
            RefTile tile;
            tile.ref = *child->ref;
            if (tile.ref.kind == RefKind::localBranch) {
                // Only local branches get details, looked up by short name, for the sync badge.
                const auto found = details_.constFind(tile.ref.name);
                if (found != details_.constEnd()) tile.details = *found;
            }
            tile.label = child->name;
            tile.depth = depth;
            tile.selected = selectedRefs_.contains(tile.ref.fullName());
            rows_.push_back(tile);
            continue;
        }
        FolderTile folder;
        // The identity joins "folder:", the group key, the folder's path and the search flag, so
        // the same path under two remotes, or in and out of a search, keeps separate states.
        folder.identity = QStringLiteral("folder:") + groupKey + u':' + child->path + u':' + flag(searching);
        folder.name = child->name;
        folder.count = child->count();
        folder.depth = depth;
        const auto found = openState_.constFind(folder.identity);
        if (found != openState_.constEnd()) {
            folder.expanded = *found;
        } else {
            // The first time a folder is seen it opens during a search or when it holds HEAD or a
            // selected ref, and that choice is stored at once.
            folder.expanded = searching || child->contains([this](const CommitRef& r) {
                return r.isHead || selectedRefs_.contains(r.fullName());
            });
            // Opened for HEAD, it stays open when HEAD moves on (a switch to the
            // branch beside it): the rows do not jump under the keyboard.
            openState_.insert(folder.identity, folder.expanded);
        }
        rows_.push_back(folder);
        if (folder.expanded) addTree(groupKey, *child, searching, depth + 1);
    }
}

// Lists the menu entries for a ref from its kind and HEAD state. An entry appears only when its
// condition holds and its action is set, so with no actions set the menu is empty. Each entry
// captures its action and a copy of the ref.
QList<MenuEntry> RefSidebar::_menuFor(const CommitRef& ref) const {
    const AppLocalizations& texts = l10n(this);
    const bool local = ref.kind == RefKind::localBranch;
    const bool remote = ref.kind == RefKind::remoteBranch;
    const bool tag = ref.kind == RefKind::tag;
    const bool branch = local || remote;
    const RefSidebarActions& a = actions_;
    QList<MenuEntry> entries;
    const auto add = [&](bool shown, const char* icon, const QString& label, const RefSidebarActions::RefAction& call) {
        if (shown && call) entries.append({QString::fromLatin1(icon), label, [call, ref] { call(ref); }});
    };
    // Merge and rebase name the current branch, so they are left out when there is none; compare
    // falls back to the text "HEAD".
    add(branch && !ref.isHead && current_.has_value(), "merge_type", texts.refsMergeInto(current_.value_or(QString())),
        a.onMerge);
    add(!ref.isHead && ref.kind != RefKind::detachedHead, "compare_arrows",
        texts.refsCompareWith(current_.value_or(QStringLiteral("HEAD"))), a.onCompare);
    add(branch && !ref.isHead && current_.has_value(), "low_priority", texts.refsRebaseOnto(current_.value_or(QString())),
        a.onRebase);
    // Update, push and delete are offered only for local branches other than HEAD; rename also for
    // HEAD.
    add(local && !ref.isHead, "cloud_download", texts.refsUpdate(), a.onUpdate);
    add(local && !ref.isHead, "cloud_upload", texts.refsPush(), a.onPush);
    add(local, "drive_file_rename_outline", texts.refsRename(), a.onRename);
    add(local && !ref.isHead, "delete", texts.refsDelete(), a.onDelete);
    // Remote branches and tags offer deletion on the remote; tags also offer pushing.
    add(remote || tag, "cloud_off", texts.refsDeleteRemote(), a.onDeleteRemote);
    add(tag, "cloud_upload", texts.refsPushTag(), a.onPushTag);
    return entries;
}

// Tapping a ref makes it the only selected one, and tapping the selected one clears the filter.
// selectedRefs_ itself changes only when the owner calls setSelectedRefs.
void RefSidebar::_toggle(const CommitRef& ref) {
    const QString name = ref.fullName();
    if (onFilter_) onFilter_(selectedRefs_.contains(name) ? QSet<QString>() : QSet<QString>{name});
}

// Out-of-range rows are ignored. Tapping the all row clears the filter, and tapping a group or
// folder flips its stored open state and rebuilds.
void RefSidebar::_tap(int row) {
    if (row < 0 || row >= int(rows_.size())) return;
    const SidebarRow& r = rows_[std::size_t(row)];
    if (std::holds_alternative<AllTile>(r)) {
        if (onFilter_) onFilter_({});
    } else if (const auto* g = std::get_if<Group>(&r)) {
        openState_.insert(g->identity, !g->expanded);
        _buildList();
    } else if (const auto* f = std::get_if<FolderTile>(&r)) {
        openState_.insert(f->identity, !f->expanded);
        _buildList();
    } else if (const auto* t = std::get_if<RefTile>(&r)) {
        // The ref is copied first: the filter callback can lead to setSelectedRefs, which rebuilds
        // rows_ and frees the tile.
        const CommitRef ref = t->ref;
        _toggle(ref);
    }
}

// A key that survives rebuilds, used by RefList to find its current row again: "all", "group:"
// plus the identity, the folder identity, or "ref:" plus the full ref name. Empty out of range.
QString RefSidebar::_rowKey(int row) const {
    if (row < 0 || row >= int(rows_.size())) return {};
    const SidebarRow& r = rows_[std::size_t(row)];
    if (std::holds_alternative<AllTile>(r)) return QStringLiteral("all");
    if (const auto* g = std::get_if<Group>(&r)) return QStringLiteral("group:") + g->identity;
    if (const auto* f = std::get_if<FolderTile>(&r)) return f->identity;
    return QStringLiteral("ref:") + std::get<RefTile>(r).ref.fullName();
}

// A badge only for a ref row with details and an upstream, and only when ahead or behind is above
// zero: ahead 0 and behind 3 gives one, 0 and 0 none.
std::optional<SyncBadge> RefSidebar::_badgeOf(int row) const {
    if (row < 0 || row >= int(rows_.size())) return std::nullopt;
    const auto* t = std::get_if<RefTile>(&rows_[std::size_t(row)]);
    if (!t || !t->details || !t->details->upstream) return std::nullopt;
    if (t->details->ahead <= 0 && t->details->behind <= 0) return std::nullopt;
    return SyncBadge{t->details->ahead, t->details->behind};
}

QList<RefSidebar::Button> RefSidebar::_buttonsOf(int row) const {
    QList<Button> buttons;
    if (row < 0 || row >= int(rows_.size())) return buttons;
    const SidebarRow& r = rows_[std::size_t(row)];
    if (const auto* g = std::get_if<Group>(&r)) {
        if (g->newBranchButton) buttons << Button::newBranch;
    } else if (const auto* t = std::get_if<RefTile>(&r)) {
        // While actions_.busy holds, buttons for named refs are listed even when their actions are
        // unset; paintRow then draws those dimmed.
        const bool held = actions_.busy;
        const bool named = t->ref.kind == RefKind::localBranch || t->ref.kind == RefKind::remoteBranch ||
                           t->ref.kind == RefKind::tag;
        // Check-out is never listed for tags or for the HEAD ref.
        if (t->ref.kind != RefKind::tag && !t->ref.isHead && (actions_.onCheckout || (held && named))) {
            buttons << Button::checkOut;
        }
        if (t->ref.kind == RefKind::tag && (actions_.onDeleteTag || held)) buttons << Button::deleteTag;
        if (!_menuFor(t->ref).isEmpty() || (held && named)) buttons << Button::more;
    }
    return buttons;
}

// Returns null for a row that is not a ref or has no entries. The menu deletes itself on close,
// and each action runs its entry through guarded.
QMenu* RefSidebar::_openMenu(int row, const QPoint& globalPosition) {
    if (row < 0 || row >= int(rows_.size())) return nullptr;
    const auto* t = std::get_if<RefTile>(&rows_[std::size_t(row)]);
    if (!t) return nullptr;
    const QList<MenuEntry> entries = _menuFor(t->ref);
    if (entries.isEmpty()) return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("refMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuEntry& entry : entries) {
        QAction* action = menu->addAction(MaterialIcons::icon(entry.icon), entry.label);
        // Labels carry branch names: no mnemonics from their ampersands.
        action->setText(QString(entry.label).replace(u'&', QStringLiteral("&&")));
        // The data keeps the label without the doubled ampersands.
        action->setData(entry.label);
        connect(action, &QAction::triggered, this, guarded("ref menu", [call = entry.action] { call(); }));
    }
    menu->popup(globalPosition);
    return menu;
}

// newBranch is handled before the ref-tile check because that button sits on a group header.
void RefSidebar::_press(int row, Button button) {
    if (row < 0 || row >= int(rows_.size())) return;
    if (button == Button::newBranch) {
        if (actions_.onNewBranch) actions_.onNewBranch();
        return;
    }
    const auto* t = std::get_if<RefTile>(&rows_[std::size_t(row)]);
    if (!t) return;
    // Copied before any action runs, since an action can lead to a rebuild that frees the tile.
    const CommitRef ref = t->ref;
    switch (button) {
    case Button::checkOut:
        if (actions_.onCheckout) actions_.onCheckout(ref);
        break;
    case Button::deleteTag:
        if (actions_.onDeleteTag) actions_.onDeleteTag(ref);
        break;
    case Button::more: {
        // The menu opens at the bottom-left corner of the row's more button.
        const QRect rect = list_->buttonRect(row, Button::more);
        _openMenu(row, list_->mapToGlobal(rect.bottomLeft()));
        break;
    }
    case Button::newBranch: break;
    }
}

// ---- list ---------------------------------------------------------------------------

RefList::RefList(RefSidebar& sidebar, QWidget* parent) : QWidget(parent), sidebar_(sidebar) {
    // StrongFocus lets the list take keyboard focus by tab and click; mouse tracking feeds the
    // hover highlight.
    setObjectName(QStringLiteral("refList"));
    setFocusPolicy(Qt::StrongFocus);
    setProperty("ownFocusOutline", true);  // the current row shows the focus
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// As tall as all rows; rowsChanged fixes the height to the same product.
QSize RefList::sizeHint() const {
    return {200, int(sidebar_.rows_.size()) * rowHeight};
}

// Stores the key of the current row, so that a rebuild can find the same row again even when it
// has moved.
void RefList::rememberCurrent() {
    currentKey_ = sidebar_._rowKey(current_);
}

// Finds the row whose key matches the remembered one: when a folder above opens, the same ref
// moves down and stays current. If the key is gone the old index is only clamped to the last row,
// which with no rows gives -1.
void RefList::rowsChanged() {
    const int count = int(sidebar_.rows_.size());
    setFixedHeight(count * rowHeight);
    for (int row = 0; row < count && !currentKey_.isEmpty(); ++row) {
        if (sidebar_._rowKey(row) != currentKey_) continue;
        current_ = row;
        break;
    }
    if (current_ >= count) current_ = count - 1;
    // Without rows (a message shows) the place is kept for when they come back.
    if (count > 0) rememberCurrent();
    // The focused part (0 for the row, i + 1 for the i-th trailing button) is capped at the new
    // current row's button count.
    part_ = std::min(part_, int(trailing(current_).size()));
    hover_ = -1;
    update();
}

QRect RefList::rowRect(int row) const {
    return {0, row * rowHeight, width(), rowHeight};
}

// Rows are equal bands, so the row is y / rowHeight; y below zero or past the last row gives -1.
int RefList::rowAt(int y) const {
    const int row = y / rowHeight;
    return y < 0 || row >= int(sidebar_.rows_.size()) ? -1 : row;
}

// Folders indent 14 per depth level from 24, ref rows from 40 (a ref at depth 2 starts at 68), and
// groups and the all row sit at 8.
int RefList::indentOf(int row) const {
    const SidebarRow& r = sidebar_.rows_[std::size_t(row)];
    if (const auto* f = std::get_if<FolderTile>(&r)) return f->depth * 14 + 24;
    if (const auto* t = std::get_if<RefTile>(&r)) return t->depth * 14 + 40;
    return 8;
}

// Lays the buttons right to left starting 4 pixels in from the right edge, each a buttonWidth
// square centred vertically, and returns them in left-to-right order.
QList<RefList::Trailing> RefList::trailing(int row) const {
    QList<Trailing> result;
    if (row < 0 || row >= int(sidebar_.rows_.size())) return result;
    const QList<RefSidebar::Button> buttons = sidebar_._buttonsOf(row);
    int right = width() - 4;
    const QRect r = rowRect(row);
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        right -= buttonWidth;
        result.prepend({*it, QRect(right, r.top() + (rowHeight - buttonWidth) / 2, buttonWidth, buttonWidth)});
    }
    return result;
}

QRect RefList::buttonRect(int row, RefSidebar::Button button) const {
    for (const Trailing& t : trailing(row)) {
        if (t.button == button) return t.rect;
    }
    return {};
}

// The badge sits just left of the buttons, as wide as its text plus 8, but on ref rows only as
// wide as the name leaves: with the right edge at 196, a depth-0 ref whose label starts at 64 and
// a name 100 wide leaves 196 - 4 - 64 - 100 = 28.
QRect RefList::badgeRect(int row) const {
    const std::optional<SyncBadge> badge = sidebar_._badgeOf(row);
    if (!badge) return {};
    const QFontMetrics metrics(TextStyles::font(font(), TextStyles::labelSmall, QFont::Bold));
    int w = metrics.horizontalAdvance(badgeText(*badge)) + 8;
    const QList<Trailing> buttons = trailing(row);
    const int right = buttons.isEmpty() ? width() - 4 : buttons.front().rect.left();
    // The ref's name comes first: the counts take only the room its whole name leaves
    // (their tooltip still tells them), and none when too little is left for a count.
    const auto* tile = std::get_if<RefTile>(&sidebar_.rows_[std::size_t(row)]);
    if (tile) {
        const int left = indentOf(row) + 16 + 8;
        const int name = QFontMetrics(labelFont(row)).horizontalAdvance(tile->label);
        w = std::min(w, right - 4 - left - name);
        // A null rect tells the painter and the tooltip that the counts did not fit.
        if (w < metrics.horizontalAdvance(QStringLiteral("↑0")) + 8) return {};
    }
    const QRect r = rowRect(row);
    return {right - w, r.top(), w, rowHeight};
}

// Ahead 2 and behind 5 gives "↑2 ↓5"; a zero count is left out.
QString RefList::badgeText(const SyncBadge& badge) {
    QStringList parts;
    if (badge.ahead > 0) parts << QStringLiteral("↑%1").arg(badge.ahead);
    if (badge.behind > 0) parts << QStringLiteral("↓%1").arg(badge.behind);
    return parts.join(u' ');
}

// Must match the fonts paintRow draws labels with, since badgeRect measures the ref's name with
// it.
QFont RefList::labelFont(int row) const {
    const auto* tile = std::get_if<RefTile>(&sidebar_.rows_[std::size_t(row)]);
    if (std::holds_alternative<Group>(sidebar_.rows_[std::size_t(row)])) {
        return TextStyles::font(font(), TextStyles::titleSmall, QFont::DemiBold);
    }
    return TextStyles::font(font(), TextStyles::bodyMedium, tile && tile->ref.isHead ? QFont::Bold : QFont::Normal);
}

// Ref rows leave 16 + 8 for the HEAD mark; other rows leave 48 for chevron and icon, and the all
// row 28 for its single icon, matching the widths paintRow advances by.
QRect RefList::labelRect(int row) const {
    const QRect r = rowRect(row);
    int left = indentOf(row);
    const SidebarRow& item = sidebar_.rows_[std::size_t(row)];
    if (std::holds_alternative<RefTile>(item)) {
        left += 16 + 8;
    } else {
        left += 20 + 22 + 6;  // chevron or icon, then the icon
        if (std::holds_alternative<AllTile>(item)) left -= 20;
    }
    int right = width() - 8;
    const QRect badge = badgeRect(row);
    const QList<Trailing> buttons = trailing(row);
    // The label ends 4 before the badge when there is one, else 4 before the first button, else 8
    // in from the right edge.
    if (!badge.isNull()) {
        right = badge.left() - 4;
    } else if (!buttons.isEmpty()) {
        right = buttons.front().rect.left() - 4;
    }
    // The count after a group's or folder's name takes its own width, not a fixed one,
    // so that a narrow sidebar still shows "Branches" whole.
    int count = -1;
    if (const auto* g = std::get_if<Group>(&item)) count = g->count;
    if (const auto* f = std::get_if<FolderTile>(&item)) count = f->count;
    // A count of 12 takes the width of "12" plus 4 from the label's end.
    if (count >= 0) {
        const QFontMetrics metrics(TextStyles::font(font(), TextStyles::labelMedium));
        right -= metrics.horizontalAdvance(QString::number(count)) + 4;
    }
    // Never negative: a very narrow list gives the label no width.
    return {left, r.top(), std::max(0, right - left), rowHeight};
}

void RefList::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only rows meeting the dirty rectangle are painted: from its top's row to its bottom's row,
    // capped at the last row.
    const int first = std::max(0, event->rect().top() / rowHeight);
    const int last = std::min(int(sidebar_.rows_.size()) - 1, event->rect().bottom() / rowHeight);
    for (int row = first; row <= last; ++row) paintRow(painter, row);
}

void RefList::paintRow(QPainter& painter, int row) {
    const ColorScheme& scheme = schemeOf(palette());
    const AppLocalizations& texts = l10n(this);
    const QRect r = rowRect(row);
    const SidebarRow& item = sidebar_.rows_[std::size_t(row)];
    const QFont base = font();

    // The all row is highlighted when nothing is selected and a ref row when selected; a hovered
    // row gets a faint overlay only when not highlighted.
    bool highlighted = false;
    if (std::holds_alternative<AllTile>(item)) highlighted = sidebar_.selectedRefs_.isEmpty();
    if (const auto* t = std::get_if<RefTile>(&item)) highlighted = t->selected;
    const QRect shape = r.adjusted(4, 1, -4, -1);
    painter.setPen(Qt::NoPen);
    if (highlighted) {
        painter.setBrush(scheme.secondaryContainer);
        painter.drawRoundedRect(shape, 8, 8);
    } else if (row == hover_) {
        QColor overlay = scheme.onSurface;
        overlay.setAlphaF(0.06f);
        painter.setBrush(overlay);
        painter.drawRoundedRect(shape, 8, 8);
    }
    // Focus on the row itself draws an outline around the whole row; focus on a button draws a
    // ring around that button further down.
    const bool focused = hasFocus() && row == current_;
    if (focused && part_ == 0) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(scheme.primary, 2));
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 7, 7);
    }
    const QColor text = highlighted ? scheme.onSecondaryContainer : scheme.onSurface;
    const QColor subdued = scheme.onSurfaceVariant;
    int x = indentOf(row);
    // Each icon takes its size plus 2 and moves x on, which labelRect's fixed offsets assume.
    const auto icon = [&](const QString& name, qreal size, const QColor& color) {
        painter.setFont(MaterialIcons::font(size));
        painter.setPen(color);
        painter.drawText(QRect(x, r.top(), int(size) + 2, rowHeight), Qt::AlignCenter, MaterialIcons::glyph(name));
        x += int(size) + 2;
    };
    const QRect label = labelRect(row);
    const auto drawLabel = [&](const QString& s, const QFont& font, const QColor& color) {
        painter.setFont(font);
        painter.setPen(color);
        const QString shown = QFontMetrics(font).elidedText(s, Qt::ElideRight, label.width());
        painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    };
    // The count is right-aligned in the gap between the label's end and the first button, or the
    // right margin without buttons.
    const auto drawCount = [&](int count) {
        painter.setFont(TextStyles::font(base, TextStyles::labelMedium));
        painter.setPen(subdued);
        const QList<Trailing> after = trailing(row);
        const int end = after.isEmpty() ? width() - 8 : after.front().rect.left() - 4;
        const QRect area(label.right() + 1, r.top(), std::max(0, end - label.right()), rowHeight);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignRight, QString::number(count));
    };

    if (std::holds_alternative<AllTile>(item)) {
        icon(QStringLiteral("timeline"), 20, highlighted ? text : subdued);
        drawLabel(texts.refsAll(), TextStyles::font(base, TextStyles::bodyMedium), text);
    } else if (const auto* g = std::get_if<Group>(&item)) {
        icon(g->expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), 18, subdued);
        icon(g->icon, 20, subdued);
        drawLabel(g->title, TextStyles::font(base, TextStyles::titleSmall, QFont::DemiBold), text);
        drawCount(g->count);
    } else if (const auto* f = std::get_if<FolderTile>(&item)) {
        icon(f->expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), 18, subdued);
        icon(QStringLiteral("folder"), 20, subdued);
        drawLabel(f->name, TextStyles::font(base, TextStyles::bodyMedium), text);
        drawCount(f->count);
    } else if (const auto* t = std::get_if<RefTile>(&item)) {
        if (t->ref.isHead) {
            icon(QStringLiteral("check_circle"), 16, scheme.primary);
        } else {
            // Rows without the HEAD mark skip its width, 16 + 2, so names line up with the HEAD
            // branch's.
            x += 18;
        }
        drawLabel(t->label, TextStyles::font(base, TextStyles::bodyMedium, t->ref.isHead ? QFont::Bold : QFont::Normal),
                  text);
        if (const std::optional<SyncBadge> badge = sidebar_._badgeOf(row)) {
            const QRect area = badgeRect(row);
            const QFont font = TextStyles::font(base, TextStyles::labelSmall, QFont::Bold);
            const QFontMetrics metrics(font);
            painter.setFont(font);
            int bx = area.left() + 4;
            // Cut at the end when the ref's name left the counts less than their room.
            const bool whole = area.width() >= metrics.horizontalAdvance(RefList::badgeText(*badge)) + 8;
            const auto part = [&](const QString& s, const QColor& color) {
                const int room = area.x() + area.width() - 4 - bx;
                if (area.isNull() || room <= 0) return;
                const QString shown = whole ? s : metrics.elidedText(s, Qt::ElideRight, room);
                painter.setPen(color);
                painter.drawText(QRect(bx, area.top(), metrics.horizontalAdvance(shown), rowHeight), Qt::AlignVCenter,
                                 shown);
                // bx moves on by the unelided count plus a space, so after a cut the second count
                // finds no room and is skipped.
                bx += metrics.horizontalAdvance(s + u' ');
            };
            if (badge->ahead > 0) part(QStringLiteral("↑%1").arg(badge->ahead), scheme.primary);
            if (badge->behind > 0) {
                // Behind uses the tertiary colour when the scheme defines one, else the secondary.
                part(QStringLiteral("↓%1").arg(badge->behind), scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary);
            }
        }
    }
    // The trailing buttons.
    const QList<Trailing> buttons = trailing(row);
    for (int i = 0; i < buttons.size(); ++i) {
        const Trailing& b = buttons[i];
        QString name;
        bool enabled = true;
        switch (b.button) {
        case RefSidebar::Button::newBranch:
            name = QStringLiteral("add");
            // A button whose action is unset is drawn at 38% opacity; the more button only when
            // the menu would be empty.
            enabled = bool(sidebar_.actions_.onNewBranch);
            break;
        case RefSidebar::Button::checkOut:
            name = QStringLiteral("login");
            enabled = bool(sidebar_.actions_.onCheckout);
            break;
        case RefSidebar::Button::deleteTag:
            name = QStringLiteral("delete_outline");
            enabled = bool(sidebar_.actions_.onDeleteTag);
            break;
        case RefSidebar::Button::more: {
            name = QStringLiteral("more_vert");
            const auto* tile = std::get_if<RefTile>(&sidebar_.rows_[std::size_t(row)]);
            enabled = tile && !sidebar_._menuFor(tile->ref).isEmpty();
            break;
        }
        }
        QColor color = subdued;
        if (!enabled) color.setAlphaF(0.38f);
        painter.setFont(MaterialIcons::font(20));
        painter.setPen(color);
        painter.drawText(b.rect, Qt::AlignCenter, MaterialIcons::glyph(name));
        if (focused && part_ == i + 1) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(scheme.primary, 2));
            painter.drawEllipse(b.rect.adjusted(1, 1, -1, -1));
        }
    }
}

void RefList::setCurrentRow(int row) {
    moveTo(row);
}

// Clamps to the existing rows, puts focus back on the row itself and emits currentMoved so the
// sidebar scrolls it into view; with no rows it does nothing.
void RefList::moveTo(int row) {
    const int count = int(sidebar_.rows_.size());
    if (count == 0) return;
    current_ = std::clamp(row, 0, count - 1);
    rememberCurrent();
    part_ = 0;
    update();
    emit currentMoved(rowRect(current_));
}

// Acts on press: the row becomes current, then the trailing button under the pointer is pressed,
// else the row is tapped. Presses below the last row are ignored.
void RefList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int row = rowAt(event->position().toPoint().y());
    if (row < 0) return;
    setFocus(Qt::MouseFocusReason);
    current_ = row;
    rememberCurrent();
    part_ = 0;
    update();
    // The key is remembered before acting, so when the action rebuilds the rows this row is found
    // again.
    for (const Trailing& b : trailing(row)) {
        if (b.rect.contains(event->position().toPoint())) {
            sidebar_._press(row, b.button);
            return;
        }
    }
    sidebar_._tap(row);
}

void RefList::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint().y());
    if (row != hover_) {
        hover_ = row;
        update();
    }
}

void RefList::leaveEvent(QEvent* event) {
    hover_ = -1;
    update();
    QWidget::leaveEvent(event);
}

void RefList::focusInEvent(QFocusEvent* event) {
    // Focus arriving with no current row picks the first row.
    if (current_ < 0 && !sidebar_.rows_.empty()) current_ = 0;
    rememberCurrent();
    update();
    QWidget::focusInEvent(event);
}

void RefList::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void RefList::keyPressEvent(QKeyEvent* event) {
    const int count = int(sidebar_.rows_.size());
    // Keys with modifiers other than Shift or keypad go to the base class, as does every key while
    // there are no rows.
    if (count == 0 || (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A page is half the parent's height in rows, at least 1: a parent 400 high with rows 20 high
    // moves 10.
    const int page = std::max(1, (parentWidget() ? parentWidget()->height() : height()) / rowHeight / 2);
    const QList<Trailing> buttons = trailing(current_);
    const SidebarRow* item = current_ >= 0 ? &sidebar_.rows_[std::size_t(current_)] : nullptr;
    const auto isOpen = [&]() -> std::optional<bool> {
        if (!item) return std::nullopt;
        if (const auto* g = std::get_if<Group>(item)) return g->expanded;
        if (const auto* f = std::get_if<FolderTile>(item)) return f->expanded;
        return std::nullopt;
    };
    switch (event->key()) {
    case Qt::Key_Down: moveTo(current_ + 1); return;
    case Qt::Key_Up: moveTo(current_ - 1); return;
    case Qt::Key_PageDown: moveTo(current_ + page); return;
    case Qt::Key_PageUp: moveTo(current_ - page); return;
    case Qt::Key_Home: moveTo(0); return;
    case Qt::Key_End: moveTo(count - 1); return;
    case Qt::Key_Right:
        // Right opens a closed group or folder while the row itself has focus, else steps focus to
        // the next trailing button; Left steps back through the buttons, then closes an open group
        // or folder.
        if (const std::optional<bool> open = isOpen(); open && !*open && part_ == 0) {
            sidebar_._tap(current_);
        } else if (part_ < buttons.size()) {
            ++part_;
            update();
        }
        return;
    case Qt::Key_Left:
        if (part_ > 0) {
            --part_;
            update();
        } else if (const std::optional<bool> open = isOpen(); open && *open) {
            sidebar_._tap(current_);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (current_ < 0) return;
        // Enter and Space press the focused button, or tap the row when the row itself has focus.
        if (part_ > 0 && part_ <= buttons.size()) {
            sidebar_._press(current_, buttons[part_ - 1].button);
        } else {
            sidebar_._tap(current_);
        }
        return;
    case Qt::Key_Menu:
        // The menu key and Shift+F10 open the ref's menu at the row's centre; _openMenu returns
        // null for other rows and for -1.
        sidebar_._openMenu(current_, mapToGlobal(rowRect(current_).center()));
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            sidebar_._openMenu(current_, mapToGlobal(rowRect(current_).center()));
            return;
        }
        break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

// Tooltips go in order: the name of a trailing button, then the badge's counts, then the ref's
// full name or the folder's name over the label; with none the tip is hidden.
bool RefList::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int row = rowAt(help->pos().y());
    if (row < 0) {
        QToolTip::hideText();
        return true;
    }
    const AppLocalizations& texts = l10n(this);
    QString tip;
    QRect area;
    for (const Trailing& b : trailing(row)) {
        if (!b.rect.contains(help->pos())) continue;
        area = b.rect;
        switch (b.button) {
        case RefSidebar::Button::newBranch: tip = texts.refsNewBranch(); break;
        case RefSidebar::Button::checkOut: tip = texts.refsCheckOut(); break;
        case RefSidebar::Button::deleteTag: tip = texts.refsDeleteTag(); break;
        case RefSidebar::Button::more: tip = texts.refsMoreActions(); break;
        }
    }
    if (tip.isEmpty()) {
        const QRect badge = badgeRect(row);
        if (!badge.isNull() && badge.contains(help->pos())) {
            // A badge rect that is not null is only returned when _badgeOf has a value.
            tip = sidebar_._badgeOf(row)->tooltip(texts);
            area = badge;
        }
    }
    if (tip.isEmpty()) {
        const SidebarRow& item = sidebar_.rows_[std::size_t(row)];
        if (const auto* t = std::get_if<RefTile>(&item)) {
            tip = t->ref.name;
            // Counts the name left no room for are told here.
            const std::optional<SyncBadge> counts = sidebar_._badgeOf(row);
            // The short label may hide the full name, and counts the badge had no room for are
            // added on a second line.
            if (counts && badgeRect(row).isNull()) tip += u'\n' + counts->tooltip(texts);
        }
        if (const auto* f = std::get_if<FolderTile>(&item)) tip = f->name;
        area = labelRect(row);
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        // Branch and tag names are plain text.
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), this, area);
    }
    return true;
}

}  // namespace zorvik
