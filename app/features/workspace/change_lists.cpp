/*
 * Shows a repository's changed files as a single list in two forms: wide, steered by a
 * KeyboardList, or narrow, walking its own rows, where a branch card and a banner can stand above
 * the sections. ChangeListModel turns each ChangeListState into flat rows (widget slots,
 * conflicts, staged and not-staged sections, drop hints, a closing gap) and merges them into the
 * old rows so unchanged ones survive. ChangeListDelegate measures and paints each row kind and
 * computes the button rects, which ChangeListView reuses for hit tests, hover, header keys and
 * tooltips. The view turns presses, keys and drags of a change into the ChangeListActions
 * callbacks, and ChangeLists wires it to the keyboard list and the card and banner widgets.
 */
#include "features/workspace/change_lists.h"

#include "core/theme/app_theme.h"
#include "core/ui/app_shortcuts.h"
#include "core/ui/file_kind_badge.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/material_icons.h"
#include "core/ui/painted_button_key.h"
#include "core/ui/path_text.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik {

namespace {

// Picks the cached light or dark scheme according to whether the palette reads as dark.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

// Multiplies rather than replaces the alpha: a colour already at 0.5 alpha asked for 0.38 ends at
// 0.19.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha * color.alphaF());
    return color;
}

// The same file in the same section; the change kind is not compared, so a file whose kind changed
// still counts as the same place.
bool samePlace(const FileChange& a, const FileChange& b) {
    return a.path == b.path && a.staged == b.staged;
}

bool byPath(const FileChange& a, const FileChange& b) {
    // Code unit order: upper case before lower case, as the engine compares paths.
    return a.path < b.path;
}

// The order in which rows stand: by kind (the enumeration lists them top to
// bottom), then by path within a section.
bool before(const ChangeListModel::Item& a, const ChangeListModel::Item& b) {
    // Rows must stay sorted by this order: both the merge in setState and the binary search in
    // rowOf depend on it.
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.change.path < b.change.path;
}

// The row key leaves out the count, so a header whose count changes keeps its row and is only
// updated in place by the merge.
bool sameKey(const ChangeListModel::Item& a, const ChangeListModel::Item& b) {
    return a.kind == b.kind && a.change.path == b.change.path;
}

// Left and right inset of row contents, and the space between the kind badge and the path.
constexpr int kSidePad = 16;
constexpr int kBadgeGap = 12;

}  // namespace

// ---- drag data -----------------------------------------------------------------------

QMimeData* makeChangeDragData(const FileChange& change, const QByteArray& token) {
    // Layout: a version byte (1), the path, the staged flag, the kind as a 32-bit integer and the
    // drag token; readChangeDragData reads the same order back.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint8(1) << change.path << change.staged << qint32(change.kind) << token;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(changeMimeType), bytes);
    return data;
}

// Returns nothing for absent or foreign data, a stream error, another version, a kind outside 0 to
// untracked, or an empty token.
std::optional<DraggedChange> readChangeDragData(const QMimeData* data) {
    if (!data || !data->hasFormat(QString::fromLatin1(changeMimeType))) return std::nullopt;
    QDataStream in(data->data(QString::fromLatin1(changeMimeType)));
    quint8 version = 0;
    DraggedChange dragged;
    qint32 kind = 0;
    in >> version >> dragged.change.path >> dragged.change.staged >> kind >> dragged.token;
    if (in.status() != QDataStream::Ok || version != 1 || kind < 0 ||
        kind > qint32(FileChangeKind::untracked) || dragged.token.isEmpty()) {
        return std::nullopt;
    }
    dragged.change.kind = FileChangeKind(kind);
    return dragged;
}

// ---- model ---------------------------------------------------------------------------

ChangeListModel::ChangeListModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: only the invisible root has rows.
int ChangeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(items_.size());
}

// Only the path is offered as text (also for accessibility); everything else about a row is
// painted by the delegate from the item itself.
QVariant ChangeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= items_.size()) return {};
    const Item& it = items_[index.row()];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return it.change.path;
    return {};
}

// Rebuilds the rows for a state and merges them into the current ones, emitting row removals,
// insertions and one dataChanged range so the view keeps scroll position and unaffected rows.
void ChangeListModel::setState(const ChangeListState& state, bool card, bool banner) {
    // A new selection hands the same changes over again (the list shares its data);
    // the rows cannot differ then, and at thousands of rows rebuilding them would cost
    // every keyboard step a good part of a frame.
    if (built_ && state.status.changes.isSharedWith(builtFrom_) && state.dragging == builtDragging_ &&
        card == builtCard_ && banner == builtBanner_) {
        return;
    }
    // Remember what these rows were built from, for the shortcut above on the next call.
    built_ = true;
    builtFrom_ = state.status.changes;
    builtDragging_ = state.dragging;
    builtCard_ = card;
    builtBanner_ = banner;
    conflicts_.clear();
    staged_.clear();
    notStaged_.clear();
    // A conflicted change goes to the conflicts list whatever its staged flag says.
    for (const FileChange& change : state.status.changes) {
        if (change.kind == FileChangeKind::conflicted) {
            conflicts_.append(change);
        } else if (change.staged) {
            staged_.append(change);
        } else {
            notStaged_.append(change);
        }
    }
    // Stable sorts: changes with equal paths keep the order the status gave them.
    std::stable_sort(conflicts_.begin(), conflicts_.end(), byPath);
    std::stable_sort(staged_.begin(), staged_.end(), byPath);
    std::stable_sort(notStaged_.begin(), notStaged_.end(), byPath);

    QList<Item> next;
    // Eight extra slots cover every row that is not a change: card, banner, three headers, two
    // hints and the gap.
    next.reserve(staged_.size() + notStaged_.size() + conflicts_.size() + 8);
    if (card) next.append({Kind::card, {}, 0});
    if (banner) next.append({Kind::banner, {}, 0});
    if (!conflicts_.isEmpty()) {
        next.append({Kind::conflictsHeader, {}, int(conflicts_.size())});
        for (const FileChange& c : conflicts_) next.append({Kind::conflict, c, 0});
    }
    // A section shows when it has changes; while a drag runs it also shows empty, with a count of
    // 0 and a hint row as its drop target.
    const auto section = [&](const QList<FileChange>& list, Kind header, Kind row, Kind hint) {
        if (list.isEmpty() && !state.dragging) return;
        next.append({header, {}, int(list.size())});
        for (const FileChange& c : list) next.append({row, c, 0});
        if (list.isEmpty()) next.append({hint, {}, 0});
    };
    section(staged_, Kind::stagedHeader, Kind::staged, Kind::stagedHint);
    section(notStaged_, Kind::notStagedHeader, Kind::notStaged, Kind::notStagedHint);
    // The gap always ends the list, so the model is never empty once built.
    next.append({Kind::gap, {}, 0});

    // Merge the new rows into the old ones: equal keys stay (and change in place), runs
    // of rows that went or came are removed or inserted at once.
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    // Both lists are sorted by before and their keys are unique, so one pass suffices. Example:
    // old keys A, B, D and new A, C, D: A matches; B comes before C and is removed; D does not
    // come before C, so C is inserted ahead of D; D then matches.
    while (i < items_.size() || j < next.size()) {
        if (i < items_.size() && j < next.size() && sameKey(items_[i], next[j])) {
            // Same key but other contents, such as a new count or change kind: overwritten in
            // place and widened into the dataChanged range.
            if (!(items_[i] == next[j])) {
                items_[i] = next[j];
                if (firstChanged < 0) firstChanged = i;
                lastChanged = i;
            }
            ++i;
            ++j;
        } else if (j >= next.size() || (i < items_.size() && before(items_[i], next[j]))) {
            qsizetype end = i + 1;
            while (end < items_.size() && (j >= next.size() || before(items_[end], next[j]))) ++end;
            beginRemoveRows({}, int(i), int(end - 1));
            items_.remove(i, end - i);
            endRemoveRows();
            // Recorded indices all lie below i, and removals and insertions happen at i, so the
            // recorded range keeps naming the same rows; this keeps lastChanged below the removed
            // run.
            if (lastChanged >= i) lastChanged = std::max<qsizetype>(firstChanged, i - 1);
        } else {
            // Otherwise the new row has no old counterpart: the run of new rows sorting before the
            // current old row is inserted at once, then copied over the default items.
            qsizetype end = j + 1;
            while (end < next.size() && (i >= items_.size() || before(next[end], items_[i]))) ++end;
            beginInsertRows({}, int(i), int(i + (end - j) - 1));
            items_.insert(i, end - j, Item{});
            std::copy(next.begin() + j, next.begin() + end, items_.begin() + i);
            endInsertRows();
            i += end - j;
            j = end;
        }
    }
    // One signal spans the first to last changed row, including unchanged rows between them.
    if (firstChanged >= 0 && lastChanged >= firstChanged) {
        emit dataChanged(index(int(firstChanged)), index(int(lastChanged)));
    }
}

// Binary search for the row of a staged or not-staged change; returns -1 when the change has no
// such row. A conflicted change is searched for among the staged or not-staged rows, not among the
// conflicts.
int ChangeListModel::rowOf(const FileChange& change) const {
    const Kind kind = change.staged ? Kind::staged : Kind::notStaged;
    const Item probe{kind, change, 0};
    const auto it = std::lower_bound(items_.begin(), items_.end(), probe, before);
    if (it == items_.end() || !sameKey(*it, probe)) return -1;
    return int(it - items_.begin());
}

// Returns the first and last row of a section's drop zone, from its header through its rows and
// hint, relying on the enumeration listing those kinds together; (-1, -1) when the section is not
// shown.
std::pair<int, int> ChangeListModel::zoneRows(bool staged) const {
    const Kind header = staged ? Kind::stagedHeader : Kind::notStagedHeader;
    const Kind last = staged ? Kind::stagedHint : Kind::notStagedHint;
    int first = -1;
    int end = -1;
    for (int r = 0; r < items_.size(); ++r) {
        const Kind k = items_[r].kind;
        if (k >= header && k <= last) {
            if (first < 0) first = r;
            end = r;
        }
    }
    return {first, end};
}

// ---- delegate ------------------------------------------------------------------------

ChangeListDelegate::ChangeListDelegate(ChangeListView* view) : QStyledItemDelegate(view), view_(view) {}

// A square button whose right edge sits 8 px inside the row's right edge, centred vertically.
QRect ChangeListDelegate::actionRect(const QRect& row) const {
    return {row.right() - 8 - buttonSide + 1, row.top() + (row.height() - buttonSide) / 2, buttonSide, buttonSide};
}

// The discard button stands left of the action button with 2 px between them; only not-staged rows
// draw it.
QRect ChangeListDelegate::discardRect(const QRect& row) const {
    return actionRect(row).translated(-buttonSide - 2, 0);
}

// Empty unless the row is a change marked unreadable; then the mark is right-aligned 4 px before
// the leftmost button of the row (the action button on staged rows, the discard button on
// not-staged rows).
QRect ChangeListDelegate::unreadableMarkRect(int row, const QRect& rect) const {
    const ChangeListModel::Item& it = view_->listModel()->item(row);
    if (!ChangeListModel::isChange(it.kind) || !it.change.unreadable) return {};
    const QFontMetrics metrics(TextStyles::font(view_->font(), TextStyles::labelMedium));
    const int width = metrics.horizontalAdvance(l10n(view_).changesUnreadableMark());
    const int right = (it.kind == ChangeListModel::Kind::staged ? actionRect(rect) : discardRect(rect)).left() - 4;
    return {right - width, rect.top(), width, rect.height()};
}

// Lays out the header's text buttons from right to left, each its text width plus 24 px wide and
// 30 px high, 4 px apart. Example: a 400 px row with labels of 60 and 70 px and nothing kept free
// needs 88 + 98 = 186 px; if the title needs 148 px, 400 - 8 - 186 = 206 is enough, so the buttons
// share the title's line, ending at x = 391 (210–293 and 298–391).
QList<QRect> ChangeListDelegate::headerActionRects(const QRect& row, const QStringList& labels,
                                                    const QString& keepFree) const {
    const QFontMetrics metrics(TextStyles::font(view_->font(), TextStyles::labelMedium + 1, QFont::DemiBold));
    QList<QRect> rects;
    // Right-aligned; they go onto a line of their own when the title leaves no room.
    const QFontMetrics title(TextStyles::font(view_->font(), TextStyles::titleSmall, QFont::DemiBold));
    // Room kept empty at the right for an unshown label, with the same padding and gap as a real
    // button.
    const int free = keepFree.isEmpty() ? 0 : metrics.horizontalAdvance(keepFree) + 24 + 4;
    int width = free;
    for (const QString& label : labels) width += metrics.horizontalAdvance(label) + 24 + 4;
    // The title's room is measured on a fixed sample text with a four-digit count, so the wrap
    // decision does not move as the count changes.
    const int titleRoom = kSidePad + title.horizontalAdvance(QStringLiteral("Not staged (0000)")) + 12;
    const bool ownLine = row.width() - 8 - width < titleRoom;
    int x = row.right() - 8 - free;
    // On their own line the buttons start 6 px above the header's nominal bottom; otherwise they
    // are centred in the header height.
    const int top = ownLine ? row.top() + headerHeight - 6 : row.top() + (headerHeight - 30) / 2;
    for (qsizetype i = labels.size() - 1; i >= 0; --i) {
        const int w = metrics.horizontalAdvance(labels[i]) + 24;
        rects.prepend(QRect(x - w + 1, top, w, 30));
        x -= w + 4;
    }
    return rects;
}

// A header grows by one extra line exactly when headerActionRects put its buttons on their own
// line, which shows as their top reaching headerHeight - 6 for a row at y 0.
int ChangeListDelegate::headerHeightFor(int width, const QStringList& labels, const QString& keepFree) const {
    if (labels.isEmpty()) return headerHeight;
    const QList<QRect> rects = headerActionRects(QRect(0, 0, width, headerHeight), labels, keepFree);
    return rects.first().top() >= headerHeight - 6 ? headerHeight + headerLineHeight : headerHeight;
}

// Row heights depend on the viewport width, through header wrapping and the card and banner's
// height for width, so width changes need a fresh layout.
QSize ChangeListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const ChangeListModel::Item& it = view_->listModel()->item(index.row());
    const int width = view_->viewport()->width();
    using Kind = ChangeListModel::Kind;
    switch (it.kind) {
    case Kind::card:
    case Kind::banner: {
        const QWidget* w = it.kind == Kind::card ? view_->card() : view_->banner();
        // A card or banner row whose widget is gone takes no height.
        if (!w) return {width, 0};
        return {width, w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height()};
    }
    case Kind::conflictsHeader: return {width, headerHeight};
    case Kind::stagedHeader:
    case Kind::notStagedHeader: {
        QStringList labels;
        for (const auto& a : view_->headerActions(index.row())) labels << a.label;
        return {width, headerHeightFor(width, labels, view_->headerKeepFree(index.row()))};
    }
    case Kind::conflict: return {width, conflictHeight};
    case Kind::staged:
    case Kind::notStaged: return {width, changeHeight};
    case Kind::stagedHint:
    case Kind::notStagedHint: return {width, hintHeight};
    // The closing gap: 12 px in the wide list, 80 px in the narrow one.
    case Kind::gap: return {width, view_->wide() ? 12 : 80};
    }
    return {width, changeHeight};
}

// A round icon button: a tinted circle only when enabled and hovered (0.08) or pressed (0.14);
// disabled icons are drawn at 0.38 alpha.
void ChangeListDelegate::paintButton(QPainter* painter, const QRect& box, const QString& icon, bool enabled,
                                      bool hovered, bool pressed, const QPalette& palette) const {
    const QColor ink = palette.color(QPalette::WindowText);
    if (enabled && (hovered || pressed)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(ink, pressed ? 0.14 : 0.08));
        painter->drawEllipse(box.adjusted(2, 2, -2, -2));
    }
    painter->setFont(MaterialIcons::font(20));
    painter->setPen(enabled ? ink : withAlpha(ink, 0.38));
    painter->drawText(box, Qt::AlignCenter, MaterialIcons::glyph(icon));
}

// Paints each row kind from the model item and the view's hover, press, selection, drag and focus
// state; card and banner rows stay blank because real widgets are placed over them.
void ChangeListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    using Kind = ChangeListModel::Kind;
    const int row = index.row();
    const ChangeListModel::Item& it = view_->listModel()->item(row);
    const QPalette& palette = view_->palette();
    const ColorScheme& scheme = schemeOf(palette);
    const QRect r = option.rect;
    const QFont base = view_->font();
    const auto& hovered = view_->hovered();
    const auto& pressed = view_->pressed();
    const bool busy = view_->state().busy;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Tells whether this row's given part, and for header actions which button, is the hovered and
    // the pressed hit.
    const auto partState = [&](RowPart part, int which = -1) {
        const ChangeListView::Hit hit{row, part, which};
        return std::pair{hovered == hit, pressed == hit};
    };
    switch (it.kind) {
    case Kind::card:
    case Kind::banner:
    case Kind::gap: break;
    case Kind::conflictsHeader:
    case Kind::stagedHeader:
    case Kind::notStagedHeader: {
        const AppLocalizations& texts = l10n(view_);
        const QString title = it.kind == Kind::conflictsHeader ? texts.changesConflictsHeader(it.count)
                              : it.kind == Kind::stagedHeader  ? texts.changesStagedHeader(it.count)
                                                               : texts.changesNotStagedHeader(it.count);
        painter->setFont(TextStyles::font(base, TextStyles::titleSmall, QFont::DemiBold));
        painter->setPen(SchemeColors::onSurfaceVariant(palette));
        painter->drawText(QRect(r.left() + kSidePad, r.top(), r.width() - 2 * kSidePad, headerHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, title);
        const QList<ChangeListView::HeaderAction> actions = view_->headerActions(row);
        QStringList labels;
        for (const auto& a : actions) labels << a.label;
        // The same rects placeHeaderKeys and hitAt compute, so painting, keys and clicks line up.
        const QList<QRect> rects = headerActionRects(r, labels, view_->headerKeepFree(row));
        painter->setFont(TextStyles::font(base, TextStyles::labelMedium + 1, QFont::DemiBold));
        for (int i = 0; i < actions.size(); ++i) {
            // An action without a run function is drawn disabled: headerActions leaves it empty
            // while busy or when the callback is absent.
            const bool enabled = bool(actions[i].run);
            const auto [isHovered, isPressed] = partState(RowPart::headerAction, i);
            if (enabled && (isHovered || isPressed)) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(withAlpha(scheme.primary, isPressed ? 0.16 : 0.08));
                painter->drawRoundedRect(rects[i], 15, 15);
            }
            painter->setPen(enabled ? scheme.primary : withAlpha(palette.color(QPalette::WindowText), 0.38));
            painter->drawText(rects[i], Qt::AlignCenter, actions[i].label);
        }
        break;
    }
    case Kind::stagedHint:
    case Kind::notStagedHint: {
        const AppLocalizations& texts = l10n(view_);
        // The drop hint: a dashed, rounded box inset 6 px from top and bottom, with its text
        // centred.
        const QRect box = r.adjusted(kSidePad, 6, -kSidePad, -6);
        QPen dashed(withAlpha(scheme.outline, 0.8), 1, Qt::DashLine);
        painter->setPen(dashed);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QFont italic = TextStyles::font(base, TextStyles::labelMedium + 1);
        italic.setItalic(true);
        painter->setFont(italic);
        painter->setPen(SchemeColors::onSurfaceVariant(palette));
        painter->drawText(box, Qt::AlignCenter,
                          it.kind == Kind::stagedHint ? texts.changesDropToStage() : texts.changesDropToUnstage());
        break;
    }
    case Kind::conflict: {
        const AppLocalizations& texts = l10n(view_);
        // Conflict rows show hover only while not busy, matching partEnabled, which refuses
        // opening a conflict while busy.
        if (partState(RowPart::row).first && !busy) painter->fillRect(r, withAlpha(palette.color(QPalette::WindowText), 0.05));
        const int badgeTop = r.top() + (r.height() - FileKindBadge::side) / 2;
        FileKindBadge::paint(*painter, QRectF(r.left() + kSidePad, badgeTop, FileKindBadge::side, FileKindBadge::side),
                             it.change.kind, palette, base);
        const int left = r.left() + kSidePad + FileKindBadge::side + kBadgeGap;
        const int right = r.right() - 8 - buttonSide;
        PathText::paint(*painter, QRect(left, r.top() + 8, right - left, 20), it.change.path, base, palette);
        painter->setFont(TextStyles::font(base, TextStyles::labelMedium));
        painter->setPen(SchemeColors::error(palette));
        painter->drawText(QRect(left, r.top() + 28, right - left, 20), Qt::AlignLeft | Qt::AlignVCenter,
                          texts.changesConflictHint());
        painter->setFont(MaterialIcons::font(22));
        painter->setPen(busy ? withAlpha(palette.color(QPalette::WindowText), 0.38) : palette.color(QPalette::WindowText));
        painter->drawText(actionRect(r), Qt::AlignCenter, MaterialIcons::glyph(QStringLiteral("chevron_right")));
        break;
    }
    case Kind::staged:
    case Kind::notStaged: {
        const bool staged = it.kind == Kind::staged;
        const std::optional<FileChange>& dragged = view_->draggedChange();
        // The row being dragged stays in place, faded to 0.4 opacity.
        if (dragged && samePlace(*dragged, it.change)) painter->setOpacity(0.4);
        const std::optional<FileChange>& selected = view_->state().selected;
        if (selected && samePlace(*selected, it.change)) {
            painter->fillRect(r, withAlpha(scheme.primaryContainer, 0.5));
        } else if (partState(RowPart::row).first || hovered.row == row) {
            painter->fillRect(r, withAlpha(palette.color(QPalette::WindowText), 0.04));
        }
        const int badgeTop = r.top() + (r.height() - FileKindBadge::side) / 2;
        FileKindBadge::paint(*painter, QRectF(r.left() + kSidePad, badgeTop, FileKindBadge::side, FileKindBadge::side),
                             it.change.kind, palette, base);
        const int left = r.left() + kSidePad + FileKindBadge::side + kBadgeGap;
        int right = (staged ? actionRect(r) : discardRect(r)).left() - 4;
        const QRect mark = unreadableMarkRect(row, r);
        if (!mark.isEmpty()) {
            painter->setFont(TextStyles::font(base, TextStyles::labelMedium));
            painter->setPen(SchemeColors::error(palette));
            painter->drawText(mark, Qt::AlignRight | Qt::AlignVCenter, l10n(view_).changesUnreadableMark());
            // The path then ends 8 px before the mark instead of 4 px before the buttons.
            right = mark.left() - 8;
        }
        // Clamped at zero so a very narrow row never gets a negative width.
        PathText::paint(*painter, QRect(left, r.top(), std::max(0, right - left), r.height()), it.change.path, base,
                        palette);
        if (!staged) {
            const auto [h, p] = partState(RowPart::discard);
            paintButton(painter, discardRect(r), QStringLiteral("undo"), view_->partEnabled(row, RowPart::discard), h,
                        p, palette);
        }
        const auto [h, p] = partState(RowPart::action);
        paintButton(painter, actionRect(r), staged ? QStringLiteral("remove") : QStringLiteral("add"),
                    view_->partEnabled(row, RowPart::action), h, p, palette);
        break;
    }
    }
    // The keyboard's place in the narrow list.
    if (!view_->wide() && view_->hasFocus() && view_->currentIndex() == index && it.kind != Kind::card &&
        it.kind != Kind::banner && it.kind != Kind::gap) {
        // Full opacity again, so the focus frame of a faded dragged row is not faded with it.
        painter->setOpacity(1);
        painter->setPen(QPen(scheme.primary, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 6, 6);
    }
    painter->restore();
}

// ---- view ----------------------------------------------------------------------------

ChangeListView::ChangeListView(bool wide, QWidget* parent) : QListView(parent), wide_(wide) {
    // Sets up a list whose rows vary in height and are painted whole by the delegate, scroll per
    // pixel, and whose selection comes from the state rather than the view.
    setObjectName(wide ? QStringLiteral("changeListWide") : QStringLiteral("changeListNarrow"));
    model_ = new ChangeListModel(this);
    setModel(model_);
    delegate_ = new ChangeListDelegate(this);
    setItemDelegate(delegate_);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Tracking on both the view and the viewport so hover updates arrive without a button held.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // The view's own drag and drop of items stays off (it would move model rows);
    // drags of changes are this class's own.
    setDragDropMode(QAbstractItemView::NoDragDrop);
    // Drops are still accepted so a change can be dropped onto the other section.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // The wide list's keyboard belongs to its keyboard list; the narrow one walks its
    // rows itself.
    setFocusPolicy(wide ? Qt::NoFocus : Qt::StrongFocus);
    // The card and banner are real widgets on the viewport, so they are moved on each scroll.
    verticalScrollBar()->setSingleStep(20);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeWidgets(); });
}

// Replaces the shown state and the card and banner widgets; a changed widget needs a new layout
// because its row height comes from that widget.
void ChangeListView::setState(const ChangeListState& state, QWidget* card, QWidget* banner) {
    const bool widgetsChanged = card != card_ || banner != banner_;
    state_ = state;
    card_ = card;
    banner_ = banner;
    model_->setState(state_, card != nullptr, banner != nullptr);
    if (widgetsChanged) scheduleDelayedItemsLayout();
    viewport()->update();
    placeWidgets();
}

// Parents the card and banner to the viewport on first sight and lays each over its row; the card
// is row 0 and the banner row 1 after a card, row 0 otherwise.
void ChangeListView::placeWidgets() {
    using Kind = ChangeListModel::Kind;
    for (const auto& [kind, widget] : {std::pair{Kind::card, card_.data()}, std::pair{Kind::banner, banner_.data()}}) {
        if (!widget) continue;
        if (widget->parentWidget() != viewport()) {
            widget->setParent(viewport());
            widget->show();
        }
        const int row = kind == Kind::card ? 0 : (card_ ? 1 : 0);
        // The widget is left where it is when its row is not there, as can happen before the model
        // has been rebuilt.
        if (row >= model_->rowCount() || model_->item(row).kind != kind) continue;
        const QRect place = visualRect(model_->index(row));
        if (widget->geometry() != place) widget->setGeometry(place);
    }
    placeHeaderKeys();
}

// Slot 0 holds the staged header's key, slots 1 and 2 the not-staged header's keys; a hidden key
// counts as absent.
PaintedButtonKey* ChangeListView::headerKey(bool staged, int which) const {
    PaintedButtonKey* key = headerKeys_[staged ? 0 : 1 + which];
    return key && !key->isHidden() ? key : nullptr;
}

// Keeps focusable keys over the painted header buttons so the keyboard can reach them: creates
// them once, moves and relabels them with the rows, hides keys whose header is gone, and links new
// ones into the tab order.
void ChangeListView::placeHeaderKeys() {
    using Kind = ChangeListModel::Kind;
    // The delegate is made after the model, and a scroll or resize may reach this before it
    // exists.
    if (!delegate_) return;  // still being made
    bool shown[3] = {false, false, false};
    bool created = false;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const Kind kind = model_->item(row).kind;
        if (kind != Kind::stagedHeader && kind != Kind::notStagedHeader) continue;
        const QList<HeaderAction> actions = headerActions(row);
        QStringList labels;
        for (const HeaderAction& a : actions) labels << a.label;
        const QList<QRect> rects =
            delegate_->headerActionRects(visualRect(model_->index(row)), labels, headerKeepFree(row));
        for (int i = 0; i < actions.size() && i < 2; ++i) {
            // The staged header has a single action, so it always takes slot 0.
            const int slot = kind == Kind::stagedHeader ? 0 : 1 + i;
            QPointer<PaintedButtonKey>& key = headerKeys_[slot];
            if (!key) {
                static const char* const names[] = {"changesUnstageAllKey", "changesStageAllKey", "changesDiscardAllKey"};
                key = new PaintedButtonKey(viewport());
                key->setObjectName(QString::fromLatin1(names[slot]));
                // The painted button's own corners.
                key->setProperty("focusRadius", 15);
                // A key that takes focus scrolls its header into view, so the focused key is never
                // hidden off screen.
                key->setOnFocus([this, staged = kind == Kind::stagedHeader] {
                    for (int r = 0; r < model_->rowCount(); ++r) {
                        const Kind k = model_->item(r).kind;
                        if (k == (staged ? Kind::stagedHeader : Kind::notStagedHeader)) scrollTo(model_->index(r));
                    }
                });
                created = true;
            }
            key->setText(actions[i].label);
            key->setAction(actions[i].run);
            if (key->geometry() != rects[i]) key->setGeometry(rects[i]);
            if (key->isHidden()) key->show();
            shown[slot] = true;
        }
    }
    for (int slot = 0; slot < 3; ++slot) {
        if (headerKeys_[slot] && !shown[slot] && !headerKeys_[slot]->isHidden()) headerKeys_[slot]->hide();
    }
    // The tab order is only rearranged when a key was created; later calls keep the order already
    // set.
    if (!created) return;
    // After the list (in the wide form its keyboard list) and whatever the branch card
    // and the banner above the sections hold, in the order the actions are shown.
    QWidget* previous = wide_ && parentWidget() ? parentWidget() : this;
    for (QWidget* next = previous->nextInFocusChain(); next && next != previous;
         next = next->nextInFocusChain()) {
        const bool above = (card_ && card_->isAncestorOf(next)) || (banner_ && banner_->isAncestorOf(next));
        if (!above) break;
        previous = next;
    }
    // Keys are chained in slot order: unstage all, stage all, discard all.
    for (const QPointer<PaintedButtonKey>& key : headerKeys_) {
        if (!key) continue;
        QWidget::setTabOrder(previous, key);
        previous = key;
    }
}

// Only a width change needs a new layout; a height change alone still repositions the widgets.
void ChangeListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    if (viewport()->width() != lastWidth_) {
        lastWidth_ = viewport()->width();
        // Headers wrap and widgets follow the width.
        scheduleDelayedItemsLayout();
    }
    placeWidgets();
}

// Runs after each layout pass, so the card, banner and header keys follow rows that moved.
void ChangeListView::updateGeometries() {
    QListView::updateGeometries();
    placeWidgets();
}

// Builds a header's text buttons from the current state; each run reads the section's list when
// pressed, not when built.
QList<ChangeListView::HeaderAction> ChangeListView::headerActions(int row) const {
    using Kind = ChangeListModel::Kind;
    const ChangeListModel::Item& it = model_->item(row);
    const AppLocalizations& texts = l10n(this);
    QList<HeaderAction> result;
    // An empty function marks the action disabled: while busy or when its callback is absent.
    const auto enabled = [this](const auto& callback, auto run) -> std::function<void()> {
        if (state_.busy || !callback) return {};
        return run;
    };
    if (it.kind == Kind::stagedHeader && !model_->stagedList().isEmpty()) {
        result.append({texts.changesUnstageAll(), enabled(actions_.unstageAll, [this] {
                           actions_.unstageAll(model_->stagedList());
                       })});
    } else if (it.kind == Kind::notStagedHeader && !model_->notStagedList().isEmpty()) {
        result.append({texts.changesStageAll(), enabled(actions_.stageAll, [this] {
                           actions_.stageAll(model_->notStagedList());
                       })});
        result.append({texts.changesDiscardAll(), enabled(actions_.discard, [this] {
                           actions_.discard(model_->notStagedList());
                       })});
    }
    return result;
}

QString ChangeListView::headerKeepFree(int row) const {
    // "Unstage all" stands above "Stage all", not above "Discard all": once it has
    // unstaged everything its section goes and the not-staged header moves up into its
    // place, and the pointer that pressed it must not then rest on "Discard all".
    if (model_->item(row).kind != ChangeListModel::Kind::stagedHeader || model_->stagedList().isEmpty()) return {};
    // The label's width, plus button padding and gap, is left empty to the right of "Unstage all".
    return l10n(this).changesDiscardAll();
}

// Whether a part of a row can be used now; rows outside the model are never enabled.
bool ChangeListView::partEnabled(int row, RowPart part) const {
    using Kind = ChangeListModel::Kind;
    if (row < 0 || row >= model_->rowCount()) return false;
    const Kind kind = model_->item(row).kind;
    switch (part) {
    case RowPart::row:
        if (kind == Kind::conflict) return !state_.busy && bool(actions_.openConflict);
        return ChangeListModel::isChange(kind) && bool(actions_.openDiff);  // also while busy
    case RowPart::action:
        if (kind == Kind::staged) return !state_.busy && bool(actions_.unstage);
        return kind == Kind::notStaged && !state_.busy && bool(actions_.stage);
    case RowPart::discard: return kind == Kind::notStaged && !state_.busy && bool(actions_.discard);
    default: return false;
    }
}

// Action and discard tooltips are shown whatever the row's enablement; a change row's own tooltip
// is only the unreadable note.
QString ChangeListView::tooltipFor(int row, RowPart part) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    const AppLocalizations& texts = l10n(this);
    const bool staged = model_->item(row).kind == ChangeListModel::Kind::staged;
    if (part == RowPart::action) return staged ? texts.changesUnstage() : texts.changesStage();
    if (part == RowPart::discard) return texts.changesDiscard();
    const ChangeListModel::Item& it = model_->item(row);
    if (part == RowPart::row && ChangeListModel::isChange(it.kind) && it.change.unreadable) {
        return texts.changesUnreadableTip();
    }
    return {};
}

// Maps a viewport point to a row and part, measured with the same rects the delegate paints; an
// empty hit when no row is there.
ChangeListView::Hit ChangeListView::hitAt(const QPoint& position) const {
    using Kind = ChangeListModel::Kind;
    // Pending layout runs first so the rects match rows just set; const_cast because the layout
    // call is not const.
    const_cast<ChangeListView*>(this)->executeDelayedItemsLayout();
    const QModelIndex index = indexAt(position);
    if (!index.isValid()) return {};
    const int row = index.row();
    const QRect r = visualRect(index);
    const Kind kind = model_->item(row).kind;
    if (kind == Kind::stagedHeader || kind == Kind::notStagedHeader) {
        const QList<HeaderAction> actions = headerActions(row);
        QStringList labels;
        for (const auto& a : actions) labels << a.label;
        const QList<QRect> rects = delegate_->headerActionRects(r, labels, headerKeepFree(row));
        for (int i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(position)) return {row, RowPart::headerAction, i};
        }
        // Header space outside its buttons is a hit with no part, so it neither hovers nor
        // activates anything.
        return {row, RowPart::none, -1};
    }
    if (ChangeListModel::isChange(kind)) {
        if (delegate_->actionRect(r).contains(position)) return {row, RowPart::action, -1};
        if (kind == Kind::notStaged && delegate_->discardRect(r).contains(position)) return {row, RowPart::discard, -1};
        return {row, RowPart::row, -1};
    }
    if (kind == Kind::conflict) return {row, RowPart::row, -1};
    return {row, RowPart::none, -1};
}

// Runs what a hit stands for after checking it again against the current rows and state.
void ChangeListView::activate(const Hit& hit) {
    using Kind = ChangeListModel::Kind;
    if (hit.row < 0 || hit.row >= model_->rowCount()) return;
    // A copy: the action may rebuild the rows.
    const ChangeListModel::Item it = model_->item(hit.row);
    // A change asked for while busy is refused; the owner says why.
    const bool changes = hit.part == RowPart::headerAction || hit.part == RowPart::action || hit.part == RowPart::discard;
    if (changes && state_.busy) {
        if (actions_.refusedWhileBusy) actions_.refusedWhileBusy();
        return;
    }
    switch (hit.part) {
    case RowPart::headerAction: {
        // The actions are rebuilt now, so a disabled or vanished button does nothing.
        const QList<HeaderAction> actions = headerActions(hit.row);
        if (hit.which >= 0 && hit.which < actions.size() && actions[hit.which].run) actions[hit.which].run();
        break;
    }
    case RowPart::row:
        if (!partEnabled(hit.row, hit.part)) return;
        if (it.kind == Kind::conflict) {
            actions_.openConflict(it.change);
        } else {
            actions_.openDiff(it.change);
        }
        break;
    case RowPart::action:
        if (!partEnabled(hit.row, hit.part)) return;
        if (it.kind == Kind::staged) {
            actions_.unstage(it.change);
        } else {
            actions_.stage(it.change);
        }
        break;
    case RowPart::discard:
        if (!partEnabled(hit.row, hit.part)) return;
        // A single change is discarded through the same list-taking callback as discard all.
        actions_.discard({it.change});
        break;
    case RowPart::none: break;
    }
}

// Repaints only when the hovered part changes, as mouse moves arrive often.
void ChangeListView::setHovered(const Hit& hit) {
    if (hit == hovered_) return;
    hovered_ = hit;
    viewport()->update();
}

// Records what was pressed; nothing runs until release. The item is kept so the release can tell
// whether the row still holds the same change.
void ChangeListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = hitAt(event->position().toPoint());
    pressedItem_.reset();
    if (pressed_.row >= 0) pressedItem_ = model_->item(pressed_.row);
    pressPosition_ = event->position().toPoint();
    // The narrow list moves its keyboard place to the pressed row.
    if (!wide_ && pressed_.row >= 0) setCurrentIndex(model_->index(pressed_.row));
    viewport()->update();
    event->accept();
}

void ChangeListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    // A press on a change row's body that moves at least the platform's drag distance becomes a
    // drag; clearing the press keeps the later release from activating the row.
    if ((event->buttons() & Qt::LeftButton) && pressed_.row >= 0 && pressed_.part == RowPart::row &&
        ChangeListModel::isChange(model_->item(pressed_.row).kind) &&
        (position - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
        const int row = pressed_.row;
        pressed_ = {};
        startDragOf(row);
        return;
    }
    setHovered(hitAt(position));
    event->accept();
}

// Activates only when press and release hit the same part of the same row and that row still holds
// the item pressed.
void ChangeListView::mouseReleaseEvent(QMouseEvent* event) {
    const Hit hit = hitAt(event->position().toPoint());
    const Hit was = pressed_;
    const std::optional<ChangeListModel::Item> wasItem = std::move(pressedItem_);
    pressed_ = {};
    pressedItem_.reset();
    viewport()->update();
    // Only on the row pressed: rows rebuilt in between may have put another one there.
    const bool sameRow = was.row >= 0 && was.row < model_->rowCount() && wasItem &&
                         model_->item(was.row).kind == wasItem->kind &&
                         model_->item(was.row).change.path == wasItem->change.path;
    if (event->button() == Qt::LeftButton && sameRow && hit == was) activate(hit);
    event->accept();
}

// In the narrow list, Enter opens the current row, Space stages or unstages a change row and the
// delete keys discard a not-staged one; anything else, any key with Ctrl, Alt or Meta, and every
// key in the wide list, goes to QListView's own handling.
void ChangeListView::keyPressEvent(QKeyEvent* event) {
    using Kind = ChangeListModel::Kind;
    const QModelIndex current = currentIndex();
    if (wide_ || !current.isValid() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QListView::keyPressEvent(event);
        return;
    }
    const int row = current.row();
    const Kind kind = model_->item(row).kind;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activate({row, RowPart::row, -1});
    } else if (event->key() == Qt::Key_Space && ChangeListModel::isChange(kind)) {
        activate({row, RowPart::action, -1});
    } else if (AppShortcuts::matches(*event, AppShortcuts::deleteKeys()) && kind == Kind::notStaged) {
        activate({row, RowPart::discard, -1});
    } else {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ChangeListView::leaveEvent(QEvent* event) {
    setHovered({});
    QListView::leaveEvent(event);
}

// Tooltips come from the hit under the pointer; the text is escaped so a path is never read as
// rich text, and the event is always consumed.
bool ChangeListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = hitAt(help->pos());
        const QString tip = tooltipFor(hit.row, hit.part);
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), tip.toHtmlEscaped(), viewport());
        }
        return true;
    }
    // Leaving the viewport drops hover as the view's own leave event does.
    if (event->type() == QEvent::Leave) setHovered({});
    return QListView::viewportEvent(event);
}

// Over the rows, the section under a drag that would accept the drop is outlined and tinted.
void ChangeListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!hoveredZone_) return;
    const QRect zone = zoneRect(*hoveredZone_);
    if (zone.isEmpty()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = schemeOf(palette()).primary;
    painter.setPen(QPen(primary, 1));
    painter.setBrush(withAlpha(primary, 0.10));
    painter.drawRoundedRect(QRectF(zone).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// The zone spans from the section header's top to its last row's bottom; empty when the section is
// not shown.
QRect ChangeListView::zoneRect(bool staged) const {
    // Rows that came with the last state are laid out before anything is measured.
    const_cast<ChangeListView*>(this)->executeDelayedItemsLayout();
    const auto [first, last] = model_->zoneRows(staged);
    if (first < 0) return {};
    return visualRect(model_->index(first)).united(visualRect(model_->index(last)));
}

// Starts a drag of a change: a fresh random token ties the data to this drag, so only data this
// view made during this drag is accepted.
QMimeData* ChangeListView::beginDrag(const FileChange& change) {
    dragToken_ = QUuid::createUuid().toRfc4122();
    dragged_ = change;
    hoveredZone_.reset();
    // Both sections (and the hint of an empty one) show while the drag runs.
    if (!state_.dragging) {
        ChangeListState next = state_;
        next.dragging = true;
        setState(next, card_, banner_);
    }
    // The owner is told about the drag after the rows show both sections.
    if (actions_.setDragging) actions_.setDragging(true);
    return makeChangeDragData(change, dragToken_);
}

// Undoes everything beginDrag set, whether or not the drop was taken.
void ChangeListView::endDrag() {
    dragToken_.clear();
    dragged_.reset();
    hoveredZone_.reset();
    if (state_.dragging) {
        ChangeListState next = state_;
        next.dragging = false;
        setState(next, card_, banner_);
    }
    if (actions_.setDragging) actions_.setDragging(false);
    viewport()->update();
}

// Drags a change row with a small raised card as the image and blocks until the drag ends.
void ChangeListView::startDragOf(int row) {
    const FileChange change = model_->item(row).change;
    // The raised card under the pointer: the kind badge and the file name.
    const QString name = PathText::namePart(change.path.endsWith(u'/') ? change.path.chopped(1) : change.path);
    const QFont font = TextStyles::font(this->font(), TextStyles::titleSmall, QFont::DemiBold);
    const QFontMetrics metrics(font);
    // Width: 12 px pad, the badge, 10 px gap, the name and 16 px pad; height 40 px.
    const QSize size(12 + FileKindBadge::side + 10 + metrics.horizontalAdvance(name) + 16, 40);
    const qreal ratio = devicePixelRatioF();
    // The pixmap is made at the screen's pixel ratio so the card stays sharp on dense displays.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& scheme = schemeOf(palette());
        painter.setPen(QPen(withAlpha(scheme.shadow.isValid() ? scheme.shadow : QColor(Qt::black), 0.25), 1));
        painter.setBrush(scheme.surfaceContainerHigh.isValid() ? scheme.surfaceContainerHigh : scheme.surface);
        painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
        FileKindBadge::paint(painter, QRectF(12, (size.height() - FileKindBadge::side) / 2.0, FileKindBadge::side,
                                             FileKindBadge::side),
                             change.kind, palette(), this->font());
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(12 + FileKindBadge::side + 10, 0, size.width(), size.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(beginDrag(change));
    drag->setPixmap(pixmap);
    // The pointer holds the card near its left end, at half its height.
    drag->setHotSpot(QPoint(16, size.height() / 2));
    // Drop handlers may change or remove this view while exec runs its own loop, so cleanup only
    // happens if it still exists.
    QPointer<ChangeListView> self(this);
    drag->exec(Qt::MoveAction);
    if (self) endDrag();
}

// Returns true for a drop that would stage, false for one that would unstage, and nothing when no
// drop is possible: while busy, with no drag of this view's, with foreign data, or outside both
// zones.
std::optional<bool> ChangeListView::acceptingZone(const QMimeData* data, const QPoint& position) const {
    if (state_.busy || dragToken_.isEmpty()) return std::nullopt;
    const std::optional<DraggedChange> dragged = readChangeDragData(data);
    if (!dragged || dragged->token != dragToken_) return std::nullopt;
    for (const bool staged : {true, false}) {
        // A zone takes the changes of the other section only.
        if (zoneRect(staged).contains(position) && dragged->change.staged != staged) return staged;
    }
    return std::nullopt;
}

// Only this view's current drag is let in; accepting the entry then runs the move logic so the
// zone shows at once.
void ChangeListView::dragEnterEvent(QDragEnterEvent* event) {
    const std::optional<DraggedChange> dragged = readChangeDragData(event->mimeData());
    if (!dragged || dragged->token.isEmpty() || dragged->token != dragToken_) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dragMoveEvent(event);
}

void ChangeListView::dragMoveEvent(QDragMoveEvent* event) {
    const std::optional<bool> zone = acceptingZone(event->mimeData(), event->position().toPoint());
    if (zone != hoveredZone_) {
        hoveredZone_ = zone;
        viewport()->update();
    }
    if (zone) {
        event->setDropAction(Qt::MoveAction);
        // Accepting with the zone's rect lets Qt count the whole zone as accepting.
        event->accept(zoneRect(*zone));
    } else {
        event->ignore();
    }
}

void ChangeListView::dragLeaveEvent(QDragLeaveEvent* event) {
    hoveredZone_.reset();
    viewport()->update();
    event->accept();
}

// A drop onto the staged zone stages the change, onto the not-staged zone unstages it; a missing
// callback makes it do nothing.
void ChangeListView::dropEvent(QDropEvent* event) {
    const std::optional<bool> zone = acceptingZone(event->mimeData(), event->position().toPoint());
    hoveredZone_.reset();
    viewport()->update();
    if (!zone) {
        event->ignore();
        return;
    }
    // A zone is only found after the data parsed with this drag's token, so the read cannot fail
    // here.
    const FileChange change = readChangeDragData(event->mimeData())->change;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    if (*zone && actions_.stage) {
        actions_.stage(change);
    } else if (!*zone && actions_.unstage) {
        actions_.unstage(change);
    }
}

// ---- the lists -----------------------------------------------------------------------

ChangeLists::ChangeLists(bool wide, ChangeListActions actions, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ChangeLists"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    view_ = new ChangeListView(wide, this);
    view_->actions() = std::move(actions);
    if (wide) {
        keyboard_ = new KeyboardList(this);
        keyboard_->setObjectName(QStringLiteral("changeKeyboardList"));
        keyboard_->setChild(view_);
        column->addWidget(keyboard_);
        keyboard_->setOnSelect([this](int index) {
            const QList<FileChange> order = model()->keyboardOrder();
            if (index >= 0 && index < order.size() && view_->actions().openDiff) view_->actions().openDiff(order[index]);
        });
    } else {
        column->addWidget(view_);
    }
    // Builds the first rows, including the closing gap, before any state arrives.
    refresh();
}

// Only the narrow form takes a card; the card it replaces is deleted later.
void ChangeLists::setCard(QWidget* card) {
    if (wide() || card == card_) return;
    if (card_) card_->deleteLater();
    card_ = card;
    refresh();
}

// The banner it replaces is deleted later; both forms can show one.
void ChangeLists::setBanner(QWidget* banner) {
    if (banner == banner_) return;
    if (banner_) banner_->deleteLater();
    banner_ = banner;
    refresh();
}

// Passes the state on; the wide form also syncs the keyboard list's count, selected place and
// Space and Delete handlers with it.
void ChangeLists::setState(const ChangeListState& state) {
    const std::optional<FileChange> was = view_->state().selected;
    view_->setState(state, card_, banner_);
    if (keyboard_) {
        const QList<FileChange> order = model()->keyboardOrder();
        int selected = -1;
        if (state.selected) {
            for (int i = 0; i < order.size(); ++i) {
                // The selection is matched by path and staged flag, so a change whose kind changed
                // stays selected.
                if (order[i].path == state.selected->path && order[i].staged == state.selected->staged) {
                    selected = i;
                    break;
                }
            }
        }
        keyboard_->setItemCount(int(order.size()));
        keyboard_->setSelectedIndex(selected);
        // While busy, Space and Delete only report refusal, as view clicks do.
        if (state.busy) {
            const auto refused = [this](int) {
                if (view_->actions().refusedWhileBusy) view_->actions().refusedWhileBusy();
            };
            keyboard_->setOnSpace(refused);
            keyboard_->setOnDelete(refused);
        } else {
            keyboard_->setOnSpace([this](int index) {
                const QList<FileChange> order = model()->keyboardOrder();
                if (index < order.size() && view_->actions().toggleWholeFile) view_->actions().toggleWholeFile(order[index]);
            });
            keyboard_->setOnDelete([this](int index) {
                const QList<FileChange> order = model()->keyboardOrder();
                // A staged change is left alone: discarding never unstages.
                if (index < order.size() && !order[index].staged && view_->actions().discard) {
                    view_->actions().discard({order[index]});
                }
            });
        }
        // A row that becomes selected is scrolled into view.
        const bool moved = state.selected && (!was || was->path != state.selected->path ||
                                              was->staged != state.selected->staged);
        // Only the wide form scrolls here, and only when the selected change is another one than
        // before.
        if (moved) {
            const int row = model()->rowOf(*state.selected);
            if (row >= 0) view_->scrollTo(model()->index(row), QAbstractItemView::EnsureVisible);
        }
    }
}

// Applies the current state again with the current card and banner, so a widget change reaches the
// model's rows.
void ChangeLists::refresh() {
    view_->setState(view_->state(), card_, banner_);
}

}  // namespace zorvik
