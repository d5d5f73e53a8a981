/*
 * Shows the files one commit changed as a list, under a header with the file count and the summed
 * added and removed lines. CommitFileList creates its Watcher on first show and then watches
 * commitFilesProvider. Each build switches a stacked layout between progress, message and content,
 * fills FileModel, refreshes the header and reapplies the configured selected path. FileTile
 * paints every row from layoutRow, and FileListView uses the same layout for hit-testing, so
 * clicks and tooltips match what is drawn. A PaintedButtonKey laid over one row's history button
 * gives the keyboard a way to reach it, and it is moved after every layout, scroll, current-row
 * change and selection change.
 */
#include "features/history/commit_file_list.h"

#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/load_states.h"
#include "core/ui/ensure_visible_when.h"
#include "core/ui/file_kind_badge.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/painted_button_key.h"
#include "core/ui/path_text.h"
#include "core/ui/row_tooltip.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "features/diff/diff_view.h"
#include "features/error_text/describe_error.h"
#include "features/history/file_history_page.h"
#include "features/repositories/repo_providers.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik {

namespace {

// The minus sign, not a hyphen, is the prefix of removed-line counts in both rows and header;
// layoutRow measures with it too, so the reserved width fits the drawn text.
const QChar kMinus(0x2212);

// Picks the cached light or dark scheme according to whether the palette is dark.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

}  // namespace

QString fileCountText(const QObject* context, int count) {
    return l10n(context).commitFileCount(count);
}

// ---- counts ---------------------------------------------------------------------------

QFont Count::font(const QFont& base) {
    // Shared by the header labels and the painted row counts, and layoutRow measures with it, so
    // the width reserved for a count equals the width drawn.
    return TextStyles::font(base, 12, QFont::Bold);
}

// The label starts in the count font but shows no text or colour until apply is called.
QLabel* Count::label(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(label->font()));
    return label;
}

void Count::apply(QLabel* label, const Count& count) {
    label->setText(count.text);
    // The label's own style: the application's style sheet would otherwise set size and colour.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; font-weight: 700; }")
                             .arg(count.color.name(QColor::HexRgb)));
}

// Sums additions and deletions over all files, whatever their kind; an empty list gives 0 and 0.
FileCounts FileCounts::of(const QList<CommitFile>& files) {
    FileCounts counts;
    for (const CommitFile& file : files) {
        counts.added += file.additions;
        counts.removed += file.deletions;
    }
    return counts;
}

// ---- model ----------------------------------------------------------------------------

void FileModel::setFiles(const QList<CommitFile>& files) {
    // A full reset, so the view drops its current index and lays out again; build compares lists
    // first so that unchanged data causes no reset.
    beginResetModel();
    files_ = files;
    endResetModel();
}

int FileModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(files_.size());
}

QVariant FileModel::data(const QModelIndex& index, int role) const {
    // Only the display and accessible roles answer, both with the path; the delegate reads
    // CommitFile straight from the model instead.
    if (!index.isValid() || index.row() >= files_.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return files_[index.row()].path;
    return {};
}

// ---- rows -----------------------------------------------------------------------------

FileTile::FileTile(const FileModel& model, std::function<int()> selected,
                     std::function<bool(const CommitFile&)> hasHistory, int countGap, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model),
      selected_(std::move(selected)),
      hasHistory_(std::move(hasHistory)),
      countGap_(countGap) {}

// Every row is `height` (52) pixels tall; with uniform item sizes set on the view, this one hint
// serves every row.
QSize FileTile::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, height};
}

// Lays the row out from the right edge leftwards: the history button, then the binary label or the
// two counts, and the path gets what is left after the badge column. For example, with
// rect.right() 399, right starts at 391 and the button spans x 364 to 391.
FileTile::Layout FileTile::layoutRow(const QRect& rect, const CommitFile& file, const QFont& base) const {
    Layout layout;
    const QFontMetrics countMetrics(Count::font(base));
    const QFontMetrics smallMetrics(TextStyles::font(base, TextStyles::labelMedium));
    int right = rect.right() - 8;
    if (hasHistory_ && hasHistory_(file)) {
        // Centres the button vertically: (52 − 28) / 2 puts its top 12 pixels below the row's top.
        layout.history = QRect(right - historyButton + 1, rect.top() + (height - historyButton) / 2, historyButton,
                               historyButton);
        // The history button's focus ring runs around it: the counts keep clear of it.
        right = layout.history.left() - 4 - (FocusRing::penWidth + FocusRing::gap);
    }
    if (file.binary) {
        // A binary file shows its label instead of counts, measured in labelMedium, the font that
        // paint draws it in.
        const int w = smallMetrics.horizontalAdvance(l10n(this).commitBinary());
        layout.binary = QRect(right - w + 1, rect.top(), w, height);
        right = layout.binary.left() - 12;
    } else {
        // The removed count is rightmost and the added count sits countGap_ pixels to its left; 12
        // pixels separate the counts from the path.
        const int wr = countMetrics.horizontalAdvance(kMinus + QString::number(file.deletions));
        layout.removed = QRect(right - wr + 1, rect.top(), wr, height);
        const int wa = countMetrics.horizontalAdvance(QStringLiteral("+") + QString::number(file.additions));
        layout.added = QRect(layout.removed.left() - countGap_ - wa, rect.top(), wa, height);
        right = layout.added.left() - 12;
    }
    // Centres the badge in a 24-pixel column that starts 12 pixels in; the path then starts 12 +
    // 24 + 12 = 48 pixels from the left.
    layout.badge = QRect(rect.left() + 12 + (24 - FileKindBadge::side) / 2, rect.top() + (height - FileKindBadge::side) / 2,
                         FileKindBadge::side, FileKindBadge::side);
    const int left = rect.left() + 12 + 24 + 12;
    // Clamped at zero, so a row too narrow for its counts gets an empty path rect instead of a
    // negative width.
    const int width = std::max(0, right - left);
    // A rename takes two lines, the path at y 7 to 27 and the "formerly" line at 27 to 45 of the
    // 52-pixel row; any other file centres its path over the full height.
    if (file.oldPath) {
        layout.path = QRect(left, rect.top() + 7, width, 20);
        layout.formerly = QRect(left, rect.top() + 27, width, 18);
    } else {
        layout.path = QRect(left, rect.top(), width, height);
    }
    return layout;
}

void FileTile::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The model can have fewer rows than the view asks for, so a stale index paints nothing.
    if (!index.isValid() || index.row() >= model_.files().size()) return;
    const CommitFile& file = model_.files()[index.row()];
    const ColorScheme& scheme = schemeOf(option.palette);
    const bool dark = SchemeColors::isDark(option.palette);
    const AppLocalizations& texts = l10n(this);
    const QRect rect = option.rect;
    const Layout layout = layoutRow(rect, file, option.font);

    painter->save();
    // The tint follows the selected_ callback, not option.state, so a selection held elsewhere
    // (the keyboard list) shows while the view itself selects nothing; without a primaryContainer
    // colour it falls back to primary.
    if (selected_ && selected_() == index.row()) {
        QColor tint = scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary;
        tint.setAlphaF(0.5);
        painter->fillRect(rect, tint);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = scheme.onSurface;
        hover.setAlphaF(0.05);
        painter->fillRect(rect, hover);
    }

    // The kind badge.
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The badge is a 16% wash of the kind colour with the kind's letter on it in full colour.
    const QColor kindColor = FileKindBadge::color(file.kind, option.palette);
    QColor fill = kindColor;
    fill.setAlphaF(0.16);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(layout.badge), 6, 6);
    painter->setPen(kindColor);
    painter->setFont(TextStyles::font(option.font, 12, 700));
    painter->drawText(layout.badge, Qt::AlignCenter, FileKindBadge::letter(file.kind));

    // The path: folders subdued, the name emphasised and kept; the folders are cut
    // from their start, so rows of one folder stay apart.
    PathText::paint(*painter, layout.path, file.path, TextStyles::font(option.font, TextStyles::bodyMedium),
                    option.palette);

    if (file.oldPath) {
        const QFont small = TextStyles::font(option.font, TextStyles::bodySmall);
        painter->setFont(small);
        painter->setPen(scheme.onSurfaceVariant);
        // The old path is cut at the right to fit the second line's width.
        painter->drawText(layout.formerly, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(small).elidedText(texts.commitFormerly(*file.oldPath), Qt::ElideRight,
                                                         layout.formerly.width()));
    }

    if (file.binary) {
        painter->setFont(TextStyles::font(option.font, TextStyles::labelMedium));
        painter->setPen(scheme.onSurfaceVariant);
        painter->drawText(layout.binary, Qt::AlignVCenter | Qt::AlignRight, texts.commitBinary());
    } else {
        painter->setFont(Count::font(option.font));
        painter->setPen(DiffColors::green(dark));
        painter->drawText(layout.added, Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("+") + QString::number(file.additions));
        painter->setPen(DiffColors::red(dark));
        painter->drawText(layout.removed, Qt::AlignVCenter | Qt::AlignRight, kMinus + QString::number(file.deletions));
    }
    // The history rect is empty when hasHistory_ refused the file; the icon is inset 5 pixels on
    // each side, so 28 pixels becomes 18.
    if (!layout.history.isEmpty()) {
        const QIcon icon = MaterialIcons::icon(QStringLiteral("history"), scheme.onSurfaceVariant);
        icon.paint(painter, layout.history.adjusted(5, 5, -5, -5));
    }
    // Both states are needed, so a row is ringed only while the view holds the focus and that row
    // is selected.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected)) {
        FocusRing::paintInRow(painter, rect, scheme.primary);
    }
    painter->restore();
}

bool FileTile::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                          const QModelIndex& index) {
    // Any other help event, or a row the model no longer has, goes to the base delegate.
    if (event->type() != QEvent::ToolTip || !index.isValid() || index.row() >= model_.files().size()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const CommitFile& file = model_.files()[index.row()];
    // Layout is recomputed with the same inputs as paint, so the history area gets the localized
    // tooltip and the path area the full path, which paint may have cut.
    const Layout layout = layoutRow(option.rect, file, option.font);
    return showAreaTooltip(event, view,
                           {{layout.history, l10n(this).commitFileHistoryTooltip()}, {layout.path, file.path}});
}

// ---- view -----------------------------------------------------------------------------

FileListView::FileListView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Uniform sizes match the fixed row hint; a wheel or arrow step moves half a row, 26 pixels.
    verticalScrollBar()->setSingleStep(FileTile::height / 2);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // The delegate does its own eliding, so the view's is turned off.
    setTextElideMode(Qt::ElideNone);
}

// Same layoutRow as paint, given the row's visualRect in viewport coordinates and the view's font;
// empty for an invalid row or a row without a button. The casts take the model as a FileModel and
// the delegate as a FileTile.
QRect FileListView::historyButtonRect(int row) const {
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid()) return {};
    const auto* model = static_cast<const FileModel*>(this->model());
    return tiles()->layoutRow(visualRect(index), model->files()[row], font()).history;
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    // The row under the release point is found first, and onClick runs only after the base class
    // has handled the release.
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    QListView::mouseReleaseEvent(event);
    // Only a left release over a row reports; `history` is true when the point lies inside that
    // row's button.
    if (event->button() != Qt::LeftButton || !index.isValid() || !onClick) return;
    onClick(index.row(), historyButtonRect(index.row()).contains(at));
}

void FileListView::updateGeometries() {
    QListView::updateGeometries();
    // Lets the overlaid history key follow its row's button after a relayout.
    if (onLaidOut) onLaidOut();
}

void FileListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // Lets the overlaid history key follow its row's button after a scroll.
    if (onLaidOut) onLaidOut();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    // Enter, Return or Space without modifiers opens the current row as a plain click (history
    // false); anything else, or no current row, goes to the base list view.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        event->modifiers() == Qt::NoModifier && currentIndex().isValid() && onClick) {
        onClick(currentIndex().row(), false);
        return;
    }
    QListView::keyPressEvent(event);
}

// ---- list -----------------------------------------------------------------------------

CommitFileList::CommitFileList(CommitFileListConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("CommitFileList"));
    // Three pages: progress, message, then content; progress stays current until the first build.
    stack_ = new QStackedLayout(this);
    progress_ = centredProgress(QStringLiteral("commitFilesLoading"), this);
    stack_->addWidget(progress_);

    message_ = centredMessage(QStringLiteral("commitFilesMessage"), this);
    message_->setProperty("textStyle", QStringLiteral("bodySmall"));
    message_->setContentsMargins(12, 12, 12, 12);
    stack_->addWidget(message_);

    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 0, 12, 0);
    header->setSpacing(8);
    count_ = new QLabel(content_);
    count_->setObjectName(QStringLiteral("commitFilesCount"));
    count_->setTextFormat(Qt::PlainText);
    count_->setProperty("textStyle", QStringLiteral("labelMedium"));
    header->addWidget(count_);
    added_ = Count::label(QStringLiteral("commitFilesAdded"), content_);
    removed_ = Count::label(QStringLiteral("commitFilesRemoved"), content_);
    header->addWidget(added_);
    header->addWidget(removed_);
    firstParent_ = new QLabel(content_);
    firstParent_->setObjectName(QStringLiteral("commitFilesFirstParent"));
    firstParent_->setTextFormat(Qt::PlainText);
    firstParent_->setProperty("textStyle", QStringLiteral("labelMedium"));
    header->addWidget(firstParent_);
    header->addStretch(1);
    column->addLayout(header);

    model_ = new FileModel(this);
    // Created without a parent: the keyboard list adopts it through setChild, or it is reparented
    // into content_ below.
    view_ = new FileListView(nullptr);
    view_->setObjectName(QStringLiteral("commitFileRows"));
    view_->setModel(model_);
    // The delegate reads selectedIndex_ live, so the tint follows setSelectedPath; deleted files
    // get no history button, and the counts are 6 pixels apart.
    view_->setItemDelegate(new FileTile(
        *model_, [this] { return selectedIndex_; },
        [](const CommitFile& file) { return file.kind != FileChangeKind::deleted; }, 6, view_));
    // A history click on a deleted file does nothing, matching the delegate's refusal to draw a
    // button there; any other click reports the file to onSelected.
    view_->onClick = [this](int row, bool history) {
        if (row < 0 || row >= files().size()) return;
        const CommitFile file = files()[row];
        if (history) {
            if (file.kind != FileChangeKind::deleted) openHistory(file);
            return;
        }
        if (config_.onSelected) config_.onSelected(file);
    };
    if (config_.navigable) {
        keyboard_ = new KeyboardList(content_);
        keyboard_->setObjectName(QStringLiteral("commitFilesKeyboardList"));
        keyboard_->setChild(view_);
        // The keyboard list shows the selection; the view's own current row stays out.
        view_->setSelectionMode(QAbstractItemView::NoSelection);
        // Passes the keyboard list's selected index at the time of the callback as `before`, so
        // _select can tell a one-row step from a jump.
        keyboard_->setOnSelect([this](int i) { _select(files(), i, keyboard_->selectedIndex()); });
        if (config_.onLeft) keyboard_->setOnLeft(config_.onLeft);
        column->addWidget(keyboard_, 1);
    } else {
        view_->setParent(content_);
        view_->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(view_, 1);
    }
    stack_->addWidget(content_);
    stack_->setCurrentWidget(progress_);

    // A child of the viewport, so the viewport coordinates from historyButtonRect place it
    // directly; it stays hidden until placeHistoryKey finds a button.
    historyKey_ = new PaintedButtonKey(view_->viewport());
    historyKey_->setObjectName(QStringLiteral("commitFileHistoryKey"));
    historyKey_->setProperty("focusRadius", 999);  // round, as the painted button
    historyKey_->setAction([this] {
        const int row = historyKeyRow();
        if (row >= 0 && row < files().size()) openHistory(files()[row]);
    });
    historyKey_->hide();
    // Tab moves from the list to the history key.
    QWidget::setTabOrder(focusTarget(), historyKey_);
    view_->onLaidOut = [this] { placeHistoryKey(); };
    // In a list that is not navigable the key follows the current row, so a change of current row
    // moves it.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { placeHistoryKey(); });
}

int CommitFileList::historyKeyRow() const {
    // −1 only for an empty list; otherwise the selected row (keyboard list) or the current row,
    // and row 0 when there is neither.
    if (files().isEmpty()) return -1;
    if (keyboard_) return selectedIndex_ >= 0 ? selectedIndex_ : 0;
    const QModelIndex current = view_->currentIndex();
    return current.isValid() ? current.row() : 0;
}

void CommitFileList::placeHistoryKey() {
    const int row = historyKeyRow();
    // An empty rect, for no row or a row without a button such as a deleted file, hides the key.
    const QRect button = row >= 0 ? view_->historyButtonRect(row) : QRect();
    if (button.isEmpty()) {
        if (!historyKey_->isHidden()) historyKey_->hide();
        return;
    }
    // The key's text names the action and the row's path.
    historyKey_->setText(l10n(this).commitFileHistoryTooltip() + QStringLiteral(": ") + files()[row].path);
    // Geometry and visibility are set only when they differ, so repeated layout and scroll
    // callbacks change nothing.
    if (historyKey_->geometry() != button) historyKey_->setGeometry(button);
    if (historyKey_->isHidden()) historyKey_->show();
}

void CommitFileList::showEvent(QShowEvent* event) {
    // The Watcher is created on the first show only, so nothing loads before the list is visible;
    // later shows reuse it.
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) { build(w); });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

void CommitFileList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The header colours depend on whether the palette is dark, so they are rebuilt on a palette
    // change, except while loading.
    if (event->type() == QEvent::PaletteChange && !loading_) refreshHeader();
}

QWidget* CommitFileList::focusTarget() const {
    if (keyboard_) return keyboard_;
    return view_;
}

QString CommitFileList::messageText() const {
    return stack_->currentWidget() == message_ ? message_->text() : QString();
}

void CommitFileList::build(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    const AsyncValue<QList<CommitFile>> value =
        w.watch(commitFilesProvider({config_.storedClonePath, config_.commit.id}));
    // An error is shown only once loading has stopped; an error that arrives alongside a value
    // still being reloaded falls through to the checks below.
    if (value.hasError() && !value.isLoading()) {
        loading_ = false;
        message_->setText(texts.commitFilesCannotRead(describeError(texts, value.error())));
        stack_->setCurrentWidget(message_);
        emit shown();
        return;
    }
    // With no data yet the progress page shows, and shown() is not emitted.
    if (!value.hasValue()) {
        loading_ = true;
        stack_->setCurrentWidget(progress_);
        return;
    }
    loading_ = false;
    // Compared first, because setFiles resets the model and the view would lose its current index
    // and scroll position.
    if (model_->files() != value.value()) model_->setFiles(value.value());
    if (files().isEmpty()) {
        message_->setText(texts.commitNoFiles());
        stack_->setCurrentWidget(message_);
    } else {
        stack_->setCurrentWidget(content_);
    }
    refreshHeader();
    // The stored path is reapplied, since its row index may differ in the new list.
    setSelectedPath(config_.selectedPath);
    emit shown();
}

void CommitFileList::refreshHeader() {
    const AppLocalizations& texts = l10n(this);
    const bool dark = SchemeColors::isDark(palette());
    const FileCounts counts = FileCounts::of(files());
    count_->setText(texts.commitFileCount(int(files().size())));
    Count::apply(added_, {QStringLiteral("+") + QString::number(counts.added), DiffColors::green(dark)});
    Count::apply(removed_, {kMinus + QString::number(counts.removed), DiffColors::red(dark)});
    firstParent_->setText(texts.commitComparedToFirstParent());
    // The first-parent note shows only for merge commits, those with two or more parents.
    firstParent_->setVisible(config_.commit.parents.size() >= 2);
}

void CommitFileList::setSelectedPath(const std::optional<QString>& path) {
    // Stored in config_, so the next build reapplies the same path to fresh data.
    config_.selectedPath = path;
    int index = -1;
    if (path) {
        const QList<CommitFile>& all = files();
        // The first file with an equal path wins; no match, or no path, gives −1.
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].path == *path) {
                index = int(i);
                break;
            }
        }
    }
    const bool changed = index != selectedIndex_;
    selectedIndex_ = index;
    if (keyboard_) {
        keyboard_->setItemCount(int(files().size()));
        keyboard_->setSelectedIndex(index);
    }
    // Scrolls only when the row changed, is real, the list is navigable and the view is on screen;
    // for index 3 the row spans 156 to 208.
    if (changed && index >= 0 && config_.navigable && view_->isVisible()) {
        // The row that became selected shows itself whole.
        QScrollBar* bar = view_->verticalScrollBar();
        const int top = index * rowHeight;
        const int target = EnsureVisibleWhen::targetOffset(top, top + rowHeight, view_->viewport()->height(),
                                                           bar->value(), bar->minimum(), bar->maximum());
        if (target != bar->value()) bar->setValue(target);
    }
    // Repaints at once, because the delegate's tint reads selectedIndex_.
    view_->viewport()->update();
    placeHistoryKey();
}

void CommitFileList::_select(const QList<CommitFile>& files, int index, int before) {
    if (index < 0 || index >= files.size()) return;
    // With no previous row, or a jump of more than one row, the new row is centred: index 10 in a
    // 300-pixel viewport gives 520 − 150 = 370, clamped to the scroll bar's range.
    if (view_->isVisible() && (before < 0 || std::abs(index - before) > 1)) {
        QScrollBar* bar = view_->verticalScrollBar();
        const int offset = index * rowHeight - view_->viewport()->height() / 2;
        bar->setValue(std::clamp(offset, bar->minimum(), bar->maximum()));
    }
    // onSelected receives the row from the `files` argument, not from the model.
    if (config_.onSelected) config_.onSelected(files[index]);
}

void CommitFileList::openHistory(const CommitFile& file) {
    // The page is handed to openPage when set, otherwise pushed onto the nearest Navigator; with
    // neither it has no owner and is deleted.
    auto* page = new FileHistoryPage(config_.storedClonePath, file.path, config_.commit);
    if (config_.openPage) {
        config_.openPage(page);
    } else if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(page);
    } else {
        delete page;
    }
}

}  // namespace zorvik
