/*
 * Shows a repository's local and server-only branches as a scrolling, foldable list and runs
 * switch, create and delete through the git service. The constructor lays out a fixed shell: the
 * bar, a busy strip, a stack holding a spinner, a message and the scroll area, and a floating
 * create button. rebuild runs with the watched branch list, picks which stacked widget shows and
 * keeps the list in list_; buildList then turns it into fresh widgets. tree and walk turn branches
 * into RowMakers, functions that build a row on demand, which group and BranchFolder call lazily.
 * Each git action goes through _run, which holds holdBusy_, marks the page busy, invalidates the
 * providers afterwards and reports with a navigator pop or a notice.
 */
#include "features/refs/branches_page.h"

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/telemetry/analytics_service.h"
#include "core/theme/app_theme.h"
#include "core/ui/app_bar.h"
#include "core/ui/circular_progress.h"
#include "core/ui/flow_layout.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/sync_line.h"
#include "features/error_text/describe_error.h"
#include "features/refs/branch_name_dialog.h"
#include "core/ui/confirm_dialog.h"
#include "core/ui/elided_label.h"
#include "features/refs/placed_watch.h"
#include "features/refs/ref_tree.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace zorvik {

namespace {

QLabel* plainLabel(const QString& objectName, const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* smallLabel(const QString& objectName, const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(objectName, text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    return label;
}

// A card whose rows are separated by dividers indented 56 pixels. The rows that fill
// a screen are made at once; the rest follow in batches over the next event-loop
// turns, so that hundreds of branches do not hold up the first paint.
QWidget* group(const QList<BranchesPage::RowMaker>& rows, QWidget* parent) {
    // With 100 rows: 30 are made now, the timer adds 60 on its first turn (90 made) and the last
    // 10 on the next, then stops.
    constexpr int firstRows = 30;
    constexpr int batch = 60;
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // Shared so every copy of fill, the first call and each timer call, advances the same count.
    auto made = std::make_shared<int>(0);
    auto fill = [card, column, rows, made](int count) {
        const int end = std::min(int(rows.size()), *made + count);
        for (; *made < end; ++*made) {
            // A divider goes before every row but the first, so n rows get n − 1 dividers.
            if (*made > 0) {
                auto* line = new QHBoxLayout;
                line->setContentsMargins(56, 0, 0, 0);
                auto* divider = new QFrame(card);
                divider->setProperty("divider", true);
                line->addWidget(divider);
                column->addLayout(line);
            }
            column->addWidget(rows[*made](card));
        }
        // True while rows remain, which keeps the timer running.
        return *made < rows.size();
    };
    if (fill(firstRows)) {
        // Parented to the card, the timer goes with it when buildList deletes the old list, so it
        // never fills a card that is gone.
        auto* timer = new QTimer(card);
        // An interval of zero fires on each event-loop turn once pending events are handled, so
        // painting and input run between batches.
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, card, [timer, fill]() mutable {
            if (!fill(batch)) timer->stop();
        });
        timer->start();
    }
    auto* margin = new QWidget(parent);
    auto* outer = new QVBoxLayout(margin);
    outer->setContentsMargins(12, 0, 12, 0);
    outer->addWidget(card);
    return margin;
}

QLabel* sectionTitle(const QString& objectName, const QString& text, QWidget* parent) {
    QLabel* title = plainLabel(objectName, text, parent);
    title->setProperty("textStyle", QStringLiteral("titleSmall"));
    title->setProperty("tone", QStringLiteral("variant"));
    title->setContentsMargins(16, 14, 16, 4);
    return title;
}

}  // namespace

// ---- folder and tile ---------------------------------------------------------------

BranchFolder::BranchFolder(const QString& name, int count, qreal indent, bool expanded, Rows rows, QWidget* parent)
    : QFrame(parent), rows_(std::move(rows)) {
    setObjectName(QStringLiteral("branchFolder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(int(indent) + 8, 0, 16, 0);
    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("branchFolderHeader"));
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setIcon(MaterialIcons::icon(QStringLiteral("folder")));
    header_->setText(name);
    header_->setCheckable(true);
    header_->setFocusPolicy(Qt::StrongFocus);
    // The whole row opens and closes the folder.
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setStyleSheet(QStringLiteral("QToolButton { text-align: left; border-radius: 8px; }"
                                          "QToolButton:checked { background: transparent; }"
                                          "QToolButton:checked:hover { background: palette(midlight); }"));
    header_->setProperty("focusRadius", 8);
    headerRow->addWidget(header_, 1);
    auto* countLabel = smallLabel(QStringLiteral("branchFolderCount"), QString::number(count), this);
    headerRow->addWidget(countLabel);
    column->addLayout(headerRow);
    children_ = new QWidget(this);
    childLayout_ = new QVBoxLayout(children_);
    childLayout_->setContentsMargins(0, 0, 0, 0);
    childLayout_->setSpacing(0);
    // Hidden until the first expansion, so a closed folder costs only its header.
    children_->hide();
    column->addWidget(children_);
    connect(header_, &QToolButton::toggled, this, [this](bool on) {
        setExpanded(on);
        emit toggled(on);
    });
    // Called after the connection, but setExpanded blocks the header's signals, so the initial
    // state emits no toggled.
    setExpanded(expanded);
}

void BranchFolder::setExpanded(bool expanded) {
    expanded_ = expanded;
    header_->setIcon(MaterialIcons::icon(expanded ? QStringLiteral("folder_open") : QStringLiteral("folder")));
    {
        // Without the blocker, setChecked would fire toggled again and re-enter setExpanded and
        // report a change the user did not make.
        const QSignalBlocker block(header_);
        header_->setChecked(expanded);
    }
    // Child rows are built on the first expansion only; built_ stops later openings from adding
    // them a second time.
    if (expanded && !built_) {
        built_ = true;
        for (QWidget* row : rows_(children_)) childLayout_->addWidget(row);
    }
    children_->setVisible(expanded);
}

BranchTile::BranchTile(std::function<void()> tap, QWidget* parent) : QFrame(parent), tap_(std::move(tap)) {
    // A tile without an action takes no focus and keeps the normal cursor, so the checked-out
    // branch is skipped by Tab.
    setFocusPolicy(tap_ ? Qt::StrongFocus : Qt::NoFocus);
    if (tap_) setCursor(Qt::PointingHandCursor);
}

void BranchTile::mouseReleaseEvent(QMouseEvent* event) {
    // Acts only on a left-button release inside the tile, so pressing and dragging off the tile
    // cancels the tap.
    if (tap_ && rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton) {
        // The action can rebuild the list and delete this tile; the local copy keeps the function
        // alive while it runs, and nothing of the tile is touched after it.
        const auto tap = tap_;
        tap();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void BranchTile::keyPressEvent(QKeyEvent* event) {
    if (tap_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        const auto tap = tap_;
        tap();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- page ---------------------------------------------------------------------------

BranchesPage::BranchesPage(QString storedClonePath, QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)) {
    setObjectName(QStringLiteral("BranchesPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    refresh_ = bar_->addAction(QStringLiteral("refresh"), QString(), QStringLiteral("branchesRefresh"));
    column->addWidget(bar_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("branchesBusy"));
    // A 0–0 range makes the strip an indeterminate busy indicator.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->hide();
    column->addWidget(progress_);

    auto* body = new QWidget(this);
    body_ = new QStackedLayout(body);
    loading_ = new QWidget(body);
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->addWidget(new CircularProgress(loading_), 0, Qt::AlignCenter);
    body_->addWidget(loading_);
    message_ = plainLabel(QStringLiteral("branchesMessage"), QString(), body);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setMargin(24);
    body_->addWidget(message_);
    scroll_ = new QScrollArea(body);
    scroll_->setObjectName(QStringLiteral("branchesScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->addWidget(scroll_);
    column->addWidget(body, 1);

    // The create button sits outside the layouts and floats over the list; placeButton positions
    // it.
    create_ = new QPushButton(this);
    create_->setObjectName(QStringLiteral("branchesNew"));
    create_->setProperty("variant", QStringLiteral("fab"));
    create_->setIcon(MaterialIcons::icon(QStringLiteral("add"), IconRole::onPrimaryContainer));
    // Raised so the scroll area, added to the layout, does not cover it.
    create_->raise();

    connect(refresh_, &QToolButton::clicked, this, guarded("branches refresh", [this] {
                // Invalidating the list provider makes the watcher call rebuild with the new
                // branch list.
                ProviderContainer::of(this).invalidate(branchListProvider(storedClonePath_));
            }));
    connect(create_, &QPushButton::clicked, this, guarded("branches create", [this] {
                // blocked() is checked again at click time, since the button's enabled state can
                // lag behind.
                if (!blocked()) runDetached(_create(), "BranchesPage::_create");
            }));
    watchWhenPlaced(this, [this](Watcher& w) { rebuild(w); });
}

void BranchesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

void BranchesPage::placeButton() {
    create_->adjustSize();
    // Keeps the button 16 pixels from the bottom-right corner at any page size; adjustSize first,
    // so its width follows the localized text.
    create_->move(width() - create_->width() - 16, height() - create_->height() - 16);
    create_->raise();
}

void BranchesPage::setBusy(bool busy) {
    busy_ = busy;
    progress_->setVisible(busy);
    create_->setEnabled(!blocked());
    // Tiles capture at build time whether they can act, so the list is rebuilt to enable or
    // disable them with the new state.
    buildList();
}

void BranchesPage::setPageBusy(bool busy) {
    // Repeated calls with the same value skip the rebuild.
    if (pageBusy_ == busy) return;
    pageBusy_ = busy;
    create_->setEnabled(!blocked());
    buildList();
}

void BranchesPage::rebuild(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    // Texts are set on each rebuild, so they follow the current localization of the page.
    bar_->setTitle(texts.branchesTitle());
    refresh_->setToolTip(texts.branchesRefresh());
    create_->setText(texts.refsNewBranch());
    placeButton();
    const AsyncValue<BranchList> branches = w.watch(branchListProvider(storedClonePath_));
    if (branches.hasError()) {
        // Clearing the list makes later setBusy calls skip buildList, so the error or spinner
        // stays on screen.
        list_.reset();
        message_->setText(texts.branchesUnreadable(describeError(texts, branches.error())));
        body_->setCurrentWidget(message_);
        return;
    }
    if (!branches.hasValue()) {
        list_.reset();
        body_->setCurrentWidget(loading_);
        return;
    }
    list_ = *branches.valueOrNull();
    buildList();
}

void BranchesPage::buildList() {
    if (!list_) return;
    const AppLocalizations& texts = l10n(this);
    // The message replaces the list only when both sections are empty; with remote branches alone,
    // the local heading still shows over an empty card.
    if (list_->local.isEmpty() && list_->remote.isEmpty()) {
        message_->setText(texts.branchesNone());
        body_->setCurrentWidget(message_);
        return;
    }
    // The scroll offset is read before the old content is deleted, so a rebuild caused by busy
    // changes keeps the user's place.
    const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("branchesList"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // No current branch: a notice on the secondary container colour is shown above the sections.
    if (!list_->current) {
        auto* notice = new QFrame(content);
        notice->setObjectName(QStringLiteral("branchesDetached"));
        notice->setStyleSheet(QStringLiteral("QFrame#branchesDetached { background: %1; border-radius: 10px; }")
                                  .arg(AppTheme::cached(SchemeColors::isDark(palette())).scheme.secondaryContainer.name()));
        auto* inner = new QVBoxLayout(notice);
        inner->setContentsMargins(12, 12, 12, 12);
        QLabel* text = plainLabel(QStringLiteral("branchesDetachedText"), texts.branchesDetached(), notice);
        text->setWordWrap(true);
        inner->addWidget(text);
        auto* margin = new QWidget(content);
        auto* outer = new QVBoxLayout(margin);
        outer->setContentsMargins(12, 8, 12, 0);
        outer->addWidget(notice);
        column->addWidget(margin);
    }
    column->addWidget(sectionTitle(QStringLiteral("branchesLocal"), texts.branchesLocal(), content));
    column->addWidget(group(tree(list_->local, RefKind::localBranch), content));
    if (!list_->remote.isEmpty()) {
        column->addWidget(sectionTitle(QStringLiteral("branchesServerOnly"), texts.branchesServerOnly(), content));
        column->addWidget(group(tree(list_->remote, RefKind::remoteBranch), content));
    }
    // Leaves room past the last row, so it can scroll clear of the floating create button placed
    // 16 pixels from the bottom.
    column->addSpacing(80);
    column->addStretch(1);
    // The old list is deleted here, with its tiles, folders and batch timers.
    delete scroll_->takeWidget();
    scroll_->setWidget(content);
    scroll_->verticalScrollBar()->setValue(scrolled);
    body_->setCurrentWidget(scroll_);
}

QList<BranchesPage::RowMaker> BranchesPage::tree(const QList<BranchInfo>& branches, RefKind kind) {
    // On duplicate names the later BranchInfo wins; the tree still gets every pair.
    QHash<QString, BranchInfo> byName;
    QList<std::pair<QString, CommitRef>> pairs;
    for (const BranchInfo& b : branches) {
        byName.insert(b.name, b);
        pairs.append({b.name, CommitRef{b.name, kind, false}});
    }
    return walk(buildRefTree(pairs), byName, kind, 0);
}

BranchesPage::RowMaker BranchesPage::leaf(const BranchInfo& branch, const QString& label, RefKind kind, qreal indent) {
    // The row captures a copy of the branch, so it can be built later, by a timer batch or a
    // folder opening, after list_ has changed.
    return [this, branch, label, kind, indent](QWidget* parent) {
        return kind == RefKind::localBranch ? localTile(branch, label, indent, parent)
                                            : remoteTile(branch, label, indent, parent);
    };
}

QList<BranchesPage::RowMaker> BranchesPage::walk(const RefTreeNode& node, const QHash<QString, BranchInfo>& byName,
                                                 RefKind kind, qreal indent) {
    QList<RowMaker> rows;
    for (const RefTreeNode* child : node.children()) {
        if (!child->hasChildren()) {
            // byName.value returns a default BranchInfo for a name that is missing from the map.
            rows << leaf(byName.value(child->ref->name), child->name, kind, indent);
            continue;
        }
        // A name that is also a folder ("a" beside "a/b") shows as a row inside it.
        const QString key = QString::number(int(kind)) + u':' + child->path;
        // A folder starts open when it holds the checked-out branch, unless open_ already records
        // the user's choice.
        const bool initially = child->contains([&](const CommitRef& r) { return byName.value(r.name).isHead; });
        QList<RowMaker> inside;
        // Each level indents 14 pixels more: a row two folders deep has indent 28 and a left
        // margin of 28 + 16 = 44.
        if (child->ref) inside << leaf(byName.value(child->ref->name), child->name, kind, indent + 14);
        inside << walk(*child, byName, kind, indent + 14);
        const QString name = child->name;
        const int count = child->count();
        rows << [this, key, initially, inside, name, count, indent](QWidget* parent) -> QWidget* {
            auto* folder = new BranchFolder(
                name, count, indent, open_.value(key, initially),
                [inside](QWidget* holder) {
                    QList<QWidget*> built;
                    for (const RowMaker& make : inside) built << make(holder);
                    return built;
                },
                parent);
            connect(folder, &BranchFolder::toggled, this, [this, key](bool on) { open_.insert(key, on); });
            return folder;
        };
    }
    return rows;
}

QWidget* BranchesPage::localTile(const BranchInfo& branch, const QString& label, qreal indent, QWidget* parent) {
    const AppLocalizations& texts = l10n(this);
    // The checked-out branch gets no tap and no menu, and while the page is blocked no tile acts.
    const bool actionable = !blocked() && !branch.isHead;
    std::function<void()> tap;
    if (actionable) tap = [this, branch] { _switchTo(branch); };
    auto* tile = new BranchTile(tap, parent);
    tile->setObjectName(QStringLiteral("branchTile"));
    tile->setProperty("branch", branch.name);
    if (branch.isHead) {
        QColor tint = AppTheme::cached(SchemeColors::isDark(palette())).scheme.primaryContainer;
        // 35% opacity lets the primary-container tint mark the head row without hiding the text.
        tint.setAlphaF(0.35f);
        tile->setStyleSheet(QStringLiteral("QFrame#branchTile { background: rgba(%1, %2, %3, %4); }")
                                .arg(tint.red())
                                .arg(tint.green())
                                .arg(tint.blue())
                                .arg(tint.alphaF()));
    }
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(int(indent) + 16, 8, 16, 8);
    row->setSpacing(14);
    auto* icon = new MaterialIconLabel(branch.isHead ? QStringLiteral("check_circle") : QStringLiteral("call_split"), 22,
                                       tile);
    icon->setRole(branch.isHead ? IconRole::primary : IconRole::onSurfaceVariant);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts_ = new QVBoxLayout;
    texts_->setSpacing(2);
    auto* title = new ElidedLabel(label, 1, tile);
    title->setObjectName(QStringLiteral("branchTitle"));
    title->setProperty("textStyle", QStringLiteral("bodyLarge"));
    if (branch.isHead) title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    texts_->addWidget(title);
    auto* subtitle = new QWidget(tile);
    auto* flow = new FlowLayout(subtitle, 10, 2);
    flow->setContentsMargins(0, 0, 0, 0);
    if (branch.isHead) {
        QLabel* checked = smallLabel(QStringLiteral("branchCheckedOut"), texts.branchesCheckedOut(), subtitle);
        checked->setProperty("tone", QStringLiteral("primary"));
        checked->setStyleSheet(QStringLiteral("font-weight: 600;"));
        flow->addWidget(checked);
    }
    // Without an upstream the subtitle says so; with one it shows the upstream name and a SyncLine
    // with the ahead and behind counts.
    if (!branch.upstream) {
        flow->addWidget(smallLabel(QStringLiteral("branchNoUpstream"), texts.syncNoUpstream(), subtitle));
    } else {
        flow->addWidget(smallLabel(QStringLiteral("branchUpstream"), *branch.upstream, subtitle));
        auto* sync = new SyncLine(SyncSummary{branch.name, branch.upstream, branch.ahead, branch.behind, false}, false,
                                  subtitle);
        sync->setObjectName(QStringLiteral("branchSync"));
        flow->addWidget(sync);
    }
    texts_->addWidget(subtitle);
    row->addLayout(texts_, 1);
    if (!branch.isHead) {
        auto* more = new QToolButton(tile);
        more->setObjectName(QStringLiteral("branchMore"));
        more->setIcon(MaterialIcons::icon(QStringLiteral("more_vert")));
        more->setToolTip(texts.branchesMore());
        more->setPopupMode(QToolButton::InstantPopup);
        more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        more->setFocusPolicy(Qt::StrongFocus);
        more->setEnabled(actionable);
        auto* menu = new QMenu(more);
        QAction* remove = menu->addAction(MaterialIcons::icon(QStringLiteral("delete")), texts.branchesDelete());
        connect(remove, &QAction::triggered, this, guarded("branch delete", [this, branch] {
                    // Rechecked when triggered, since the menu may be opened before the page
                    // became busy.
                    if (!blocked()) runDetached(_delete(branch), "BranchesPage::_delete");
                }));
        more->setMenu(menu);
        row->addWidget(more, 0, Qt::AlignVCenter);
    }
    return tile;
}

QWidget* BranchesPage::remoteTile(const BranchInfo& branch, const QString& label, qreal indent, QWidget* parent) {
    const AppLocalizations& texts = l10n(this);
    std::function<void()> tap;
    // Server-only rows stay tappable unless the page is blocked; the tap goes through the same
    // switch path as local rows.
    if (!blocked()) tap = [this, branch] { _switchTo(branch); };
    auto* tile = new BranchTile(tap, parent);
    tile->setObjectName(QStringLiteral("remoteBranchTile"));
    tile->setProperty("branch", branch.name);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(int(indent) + 16, 8, 16, 8);
    row->setSpacing(14);
    auto* icon = new MaterialIconLabel(QStringLiteral("cloud"), 22, tile);
    icon->setRole(IconRole::onSurfaceVariant);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts_ = new QVBoxLayout;
    texts_->setSpacing(2);
    auto* title = new ElidedLabel(label, 1, tile);
    title->setObjectName(QStringLiteral("branchTitle"));
    title->setProperty("textStyle", QStringLiteral("bodyLarge"));
    texts_->addWidget(title);
    // The subtitle uses the branch's short name in its tap-to-create text.
    QLabel* subtitle = smallLabel(QStringLiteral("branchTapToCreate"), texts.branchesTapToCreate(branch.shortName()), tile);
    subtitle->setWordWrap(true);
    texts_->addWidget(subtitle);
    row->addLayout(texts_, 1);
    return tile;
}

void BranchesPage::_switchTo(const BranchInfo& branch) {
    if (blocked()) return;
    const QString name = branch.name;
    // A successful switch pops the page with the message when it is on top of the navigator.
    runDetached(_run(QStringLiteral("switch"),
                     [name](const GitService& git, const QString& folder) { return git.switchBranch(folder, name); },
                     l10n(this).branchesSwitched(branch.shortName()), true),
                "BranchesPage::_switchTo");
}

QCoro::Task<> BranchesPage::_create() {
    if (blocked()) co_return;
    // Held from before the question: nothing else starts while it is open.
    BusyHold hold = holdFrom(holdBusy_);
    // An empty hold means another operation already holds holdBusy_, so no dialog opens.
    if (!hold) co_return;
    QPointer<BranchesPage> self(this);
    QFuture<std::optional<QString>> asking = showNewBranchDialog(this);
    const std::optional<QString> name = co_await asking;
    // The page may have gone, or become busy, while the dialog was open; then nothing runs and the
    // hold is released.
    if (!self || !name || self->busy_) co_return;
    const QString chosen = *name;
    QCoro::Task<> running = self->_run(
        QStringLiteral("create"),
        [chosen](const GitService& git, const QString& folder) { return git.createBranch(folder, chosen); },
        l10n(self).branchesCreated(chosen), true, std::move(hold));
    co_await running;
}

// The branch is taken by value and lives in the coroutine frame, since the tile that passed it can
// be deleted by a rebuild before the confirmation returns.
QCoro::Task<> BranchesPage::_delete(BranchInfo branch) {
    if (blocked()) co_return;
    BusyHold hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    QPointer<BranchesPage> self(this);
    const AppLocalizations& texts = l10n(this);
    QCoro::Task<bool> asking = confirmDestructive(this, QStringLiteral("branchDeleteDialog"),
                                                  texts.branchesDeleteTitle(branch.name), texts.branchesDeleteText(),
                                                  texts.branchesDelete());
    const bool confirmed = co_await asking;
    if (!confirmed || !self || self->busy_) co_return;
    const QString name = branch.name;
    QCoro::Task<> running = self->_run(
        QStringLiteral("delete"),
        [name](const GitService& git, const QString& folder) { return git.deleteBranch(folder, name); },
        l10n(self).branchesDeleted(name), false, std::move(hold));
    co_await running;
}

QCoro::Task<> BranchesPage::_run(QString operation, Body body, QString message, bool popOnSuccess, BusyHold hold) {
    // An entry that asked first hands over the hold it took then.
    if (!hold) hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    QPointer<BranchesPage> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    // Copied before any await, so the providers are invalidated for this path even if the page is
    // deleted meanwhile.
    const QString storedPath = storedClonePath_;
    // Sets the progress strip, disables create and rebuilds the list without actions until
    // setBusy(false).
    setBusy(true);
    bool failed = false;
    try {
        const std::shared_ptr<GitService> git = container->read(gitServiceProvider);
        QFuture<QString> resolving = container->future(resolvedClonePathProvider(storedPath));
        // The stored clone path is resolved to the folder that git runs in before the body is
        // called.
        const QString folder = co_await resolving;
        QFuture<void> running = body(*git, folder);
        co_await running;
        // The event name is the operation with a prefix, e.g. "branch_delete".
        if (container) {
            QFuture<void> logging = container->read(analyticsProvider)->logEvent(QStringLiteral("branch_") + operation);
            co_await logging;
        }
    } catch (...) {
        failed = true;
        if (self) {
            const AppLocalizations& texts = l10n(self);
            // On any exception the message becomes the described error, which is then shown as a
            // notice instead of popping, whatever popOnSuccess says.
            message = texts.errorWithMessage(describeError(texts, std::current_exception()));
        }
    }
    if (container) {
        // Invalidated after success or failure, so the list, status and summary are re-read either
        // way.
        container->invalidate(branchListProvider(storedPath));
        container->invalidate(repoStatusProvider(storedPath));
        container->invalidate(repoSummaryProvider);
    }
    // Released before the page is touched again, so a new action can start once the list shows as
    // idle.
    hold.reset();
    // A result that arrives after the page went is dropped.
    if (!self) co_return;
    self->setBusy(false);
    if (!failed && popOnSuccess) {
        if (Navigator* navigator = Navigator::of(self)) {
            // Pops only when this page is on top; otherwise the message shows as a notice on the
            // page.
            if (navigator->top() == self.data()) {
                navigator->pop(message);
                co_return;
            }
        }
    }
    showPlainNotice(self, message);
}

}  // namespace zorvik
