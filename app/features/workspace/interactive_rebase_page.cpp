/*
 * Builds a plan for an interactive rebase: the commits after a base, each with an action and, for
 * reword, a new message. On placement the page loads the range, fills a RebasePlan, and shows it
 * through a list model that reads the plan by reference. A painting delegate draws each row and
 * places a message field under reword rows. Dragging the handle, Alt+Up/Down and the action menu
 * all change the plan first and then tell the model. refreshRules runs after each change to decide
 * whether Start is enabled. Start pops the navigator with the plan's steps, which open returns to
 * its caller.
 */
#include "features/workspace/interactive_rebase_page.h"

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_bar.h"
#include "core/ui/load_states.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "features/error_text/describe_error.h"
#include "features/refs/placed_watch.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace {

// The order in which the action menu lists the actions.
constexpr RebaseAction kActions[] = {RebaseAction::pick, RebaseAction::reword, RebaseAction::squash,
                                     RebaseAction::fixup, RebaseAction::drop};

QString actionLabel(const AppLocalizations& texts, RebaseAction action) {
    switch (action) {
    case RebaseAction::pick: return texts.irebasePick();
    case RebaseAction::reword: return texts.irebaseReword();
    case RebaseAction::squash: return texts.irebaseSquash();
    case RebaseAction::fixup: return texts.irebaseFixup();
    case RebaseAction::drop: return texts.irebaseDrop();
    }
    // Reached only for a value outside the enum; the chip then draws no label.
    return {};
}

QLabel* smallText(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    return label;
}

const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

// The text in at most two lines of `width`, the second cut with an ellipsis; outside
// text, so never taken as markup.
QStringList twoLines(const QString& text, const QFont& font, int width) {
    // Line breaks become spaces, so a multi-line summary flows as one paragraph within the two
    // lines.
    QString flat = text;
    for (QChar& c : flat) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    }
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // Empty text makes no line; a single empty string still gives the painter one line to center.
    if (!first.isValid()) {
        layout.endLayout();
        return {QString()};
    }
    first.setLineWidth(width);
    // Only the first line is laid out; the rest of the text is elided to one line instead of
    // wrapping further.
    const QString one = flat.mid(first.textStart(), first.textLength()).trimmed();
    layout.endLayout();
    const QString rest = flat.mid(first.textStart() + first.textLength());
    // Text that fits in one line returns one entry, and the painter centers one line instead of
    // two.
    if (rest.trimmed().isEmpty()) return {one};
    return {one, QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, width)};
}

}  // namespace

// ---- plan -----------------------------------------------------------------------------

RebasePlan RebasePlan::fromRange(const QList<CommitNode>& range) {
    // Every commit starts as pick with its full message, and loadedOrder keeps the ids as loaded
    // so changesSomething can compare against them.
    RebasePlan plan;
    plan.rows.reserve(range.size());
    plan.loadedOrder.reserve(range.size());
    for (const CommitNode& commit : range) {
        plan.rows.append({commit, RebaseAction::pick, commit.fullMessage()});
        plan.loadedOrder.append(commit.id);
    }
    return plan;
}

bool RebasePlan::move(int from, int to) {
    // An out-of-range index, such as row 0 moved up to -1 by Alt+Up, returns false and changes
    // nothing.
    if (from < 0 || from >= rows.size() || to < 0 || to >= rows.size()) return false;
    if (from != to) rows.move(from, to);
    return true;
}

bool RebasePlan::firstRowInvalid() const {
    for (const Row& row : rows) {
        // Dropped rows are skipped; the first kept row may not be squash or fixup, since no
        // earlier kept commit exists to fold it into.
        if (row.action == RebaseAction::drop) continue;
        return row.action == RebaseAction::squash || row.action == RebaseAction::fixup;
    }
    return false;
}

bool RebasePlan::rewordEmpty() const {
    return std::any_of(rows.begin(), rows.end(), [](const Row& row) {
        return row.action == RebaseAction::reword && row.message.trimmed().isEmpty();
    });
}

bool RebasePlan::changesSomething() const {
    // Worked example: rows still in loaded order and all pick means the rebase would change
    // nothing, so Start stays disabled.
    if (rows.size() != loadedOrder.size()) return true;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].action != RebaseAction::pick || rows[i].commit.id != loadedOrder[i]) return true;
    }
    return false;
}

bool RebasePlan::canStart() const {
    return !rows.isEmpty() && !firstRowInvalid() && !rewordEmpty() && changesSomething();
}

QList<RebaseStep> RebasePlan::steps() const {
    QList<RebaseStep> steps;
    steps.reserve(rows.size());
    for (const Row& row : rows) {
        RebaseStep step{row.commit.id, row.action, std::nullopt};
        // Only reword steps carry a message; the others keep the commit's own message or fold it
        // in.
        if (row.action == RebaseAction::reword) step.message = row.message;
        steps.append(step);
    }
    return steps;
}

// ---- model ----------------------------------------------------------------------------

RebaseListModel::RebaseListModel(RebasePlan& plan, QObject* parent) : QAbstractListModel(parent), plan_(plan) {}

int RebaseListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root has children.
    return parent.isValid() ? 0 : int(plan_.rows.size());
}

QVariant RebaseListModel::data(const QModelIndex& index, int role) const {
    // Rows are read straight from the plan, so the plan must be updated before any model
    // notification.
    if (!index.isValid() || index.row() >= plan_.rows.size()) return {};
    const RebasePlan::Row& row = plan_.rows[index.row()];
    switch (role) {
    case Qt::DisplayRole: return row.commit.shortId() + QStringLiteral("  ") + row.commit.summary;
    case Qt::FontRole: {
        QFont font = QApplication::font();
        // A dropped row reports a struck-out font; paint reads it to strike out the summary.
        font.setStrikeOut(row.action == RebaseAction::drop);
        return font;
    }
    case actionRole: return int(row.action);
    case shortIdRole: return row.commit.shortId();
    case summaryRole: return row.commit.summary;
    case messageRole: return row.message;
    default: return {};
    }
}

void RebaseListModel::resetRows() {
    // The plan has already been replaced; the reset only makes the view drop its rows and read
    // them again.
    beginResetModel();
    endResetModel();
}

void RebaseListModel::moveRow(int from, int to) {
    // The plan has moved already; the view learns it as a move of one row.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    endMoveRows();
}

void RebaseListModel::rowChanged(int row) {
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

// ---- delegate -------------------------------------------------------------------------

RebaseRowDelegate::RebaseRowDelegate(InteractiveRebasePage* page) : QStyledItemDelegate(page), page_(page) {}

QRect RebaseRowDelegate::cardRect(const QRect& rect) {
    return rect.adjusted(12, 3, -12, -3);
}

QRect RebaseRowDelegate::handleRect(const QRect& rect) {
    const QRect card = cardRect(rect);
    // The handle is 32 pixels tall and centered in the top line, which is the row height less the
    // card's 3-pixel margins above and below.
    return QRect(card.left() + 4, card.top() + (rowHeight - 6 - 32) / 2, 28, 32);
}

QRect RebaseRowDelegate::chipRect(const QRect& rect, const QString& label) const {
    const QRect card = cardRect(rect);
    const QFont font = TextStyles::font(QApplication::font(), TextStyles::labelLarge, QFont::Medium);
    // The width covers the label plus 16 pixels of padding and 20 for the drop-down arrow; paint
    // and hit-testing both use this rect, so the tap area matches the drawing.
    const int width = QFontMetrics(font).horizontalAdvance(label) + 16 + 20;
    return QRect(card.left() + 38, card.top() + (rowHeight - 6 - 32) / 2, width, 32);
}

QSize RebaseRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool reword = index.data(RebaseListModel::actionRole).toInt() == int(RebaseAction::reword);
    // A reword row grows by editorHeight to make room for its message field under the top line.
    return QSize(option.rect.width(), rowHeight + (reword ? editorHeight : 0));
}

void RebaseRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* view = option.widget;
    const QPalette& palette = view ? view->palette() : option.palette;
    const ColorScheme& scheme = schemeOf(palette);
    const auto action = RebaseAction(index.data(RebaseListModel::actionRole).toInt());
    const AppLocalizations& texts = l10n(page_);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect(option.rect);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // Scheme colours that are unset fall back to the surface or palette colours.
    painter->fillPath(shape, scheme.surfaceContainerLow.isValid() ? scheme.surfaceContainerLow : scheme.surface);
    painter->setPen(QPen(scheme.outlineVariant.isValid() ? scheme.outlineVariant : palette.color(QPalette::Mid), 1));
    painter->drawPath(shape);

    // The icon is inset within the handle rect, while the whole rect stays the press area for
    // dragging.
    MaterialIcons::icon(QStringLiteral("drag_indicator"), scheme.onSurfaceVariant)
        .paint(painter, handleRect(option.rect).adjusted(3, 5, -3, -5));

    const QString label = actionLabel(texts, action);
    const QRect chip = chipRect(option.rect, label);
    QPainterPath chipShape;
    chipShape.addRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->setPen(QPen(scheme.outline.isValid() ? scheme.outline : palette.color(QPalette::Mid), 1));
    painter->drawPath(chipShape);
    const QFont chipFont = TextStyles::font(QApplication::font(), TextStyles::labelLarge, QFont::Medium);
    painter->setFont(chipFont);
    painter->setPen(scheme.primary);
    // The text keeps 22 pixels clear on the right for the arrow drawn after it.
    painter->drawText(chip.adjusted(10, 0, -22, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    MaterialIcons::icon(QStringLiteral("arrow_drop_down"), scheme.primary)
        .paint(painter, QRect(chip.right() - 22, chip.top() + 6, 20, 20));

    const QFont idFont = TextStyles::font(QApplication::font(), TextStyles::labelMedium);
    painter->setFont(idFont);
    painter->setPen(scheme.onSurfaceVariant);
    const QString id = index.data(RebaseListModel::shortIdRole).toString();
    const int idLeft = chip.right() + 12;
    const int idWidth = QFontMetrics(idFont).horizontalAdvance(id);
    const QRect top(idLeft, card.top(), card.right() - idLeft - 12, rowHeight - 6);
    // The id is drawn at its own width, so the summary can begin a fixed two-space gap after it.
    painter->drawText(QRect(idLeft, top.top(), idWidth, top.height()), Qt::AlignVCenter | Qt::AlignLeft, id);

    QFont summaryFont = TextStyles::font(QApplication::font(), TextStyles::bodyMedium);
    summaryFont.setStrikeOut(index.data(Qt::FontRole).value<QFont>().strikeOut());
    painter->setFont(summaryFont);
    painter->setPen(action == RebaseAction::drop ? scheme.onSurfaceVariant : scheme.onSurface);
    const int summaryLeft = idLeft + idWidth + QFontMetrics(idFont).horizontalAdvance(QStringLiteral("  "));
    // Clamped at 0, so a narrow row draws no summary rather than using a negative width.
    const int summaryWidth = std::max(0, card.right() - 12 - summaryLeft);
    const QStringList lines = twoLines(index.data(RebaseListModel::summaryRole).toString(), summaryFont, summaryWidth);
    const int lineHeight = QFontMetrics(summaryFont).lineSpacing();
    // One or two lines are centered vertically in the top area.
    int y = top.top() + (top.height() - lineHeight * int(lines.size())) / 2;
    for (const QString& line : lines) {
        painter->drawText(QRect(summaryLeft, y, summaryWidth, lineHeight), Qt::AlignVCenter | Qt::AlignLeft, line);
        y += lineHeight;
    }

    if (action == RebaseAction::reword) {
        const QFont captionFont = TextStyles::font(QApplication::font(), TextStyles::labelSmall);
        painter->setFont(captionFont);
        painter->setPen(scheme.onSurfaceVariant);
        // The caption sits just below the top line, above the message field that
        // updateEditorGeometry places further down.
        painter->drawText(QRect(card.left() + 38, card.top() + rowHeight - 8, card.width() - 50, 16),
                          Qt::AlignVCenter | Qt::AlignLeft, texts.irebaseNewMessage());
    }
    // The row the keyboard acts on shows the focus ring while the list has the focus.
    if ((option.state & QStyle::State_HasFocus) && view && view->hasFocus()) {
        FocusRing::paintInRow(painter, card, scheme.primary);
    }
    painter->restore();
}

QWidget* RebaseRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(QStringLiteral("rebaseMessage"));
    field->setTabChangesFocus(true);
    field->setPlaceholderText(l10n(page_).irebaseNewMessage());
    field->setAccessibleName(l10n(page_).irebaseNewMessage());
    // The page filters the field's keys, so Alt+Up/Down work while the message is being typed.
    field->installEventFilter(page_);  // Alt+Up and Alt+Down move its row
    // A persistent index follows the row when it moves, so edits land in the row the field now
    // belongs to.
    const QPersistentModelIndex at(index);
    connect(field, &QPlainTextEdit::textChanged, page_, guarded("rebase message", [this, field, at] {
                // Each keystroke goes straight into the plan and reruns the rules, so Start reacts
                // to an empty reword message right away.
                if (at.isValid()) page_->setMessage(at.row(), field->toPlainText());
            }));
    return field;
}

void RebaseRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    const QRect card = cardRect(option.rect);
    // The field sits 10 pixels under the top line, and its height leaves 22 pixels of editorHeight
    // for the gaps.
    editor->setGeometry(card.left() + 38, card.top() + rowHeight + 10, card.width() - 50, editorHeight - 22);
}

void RebaseRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* field = static_cast<QPlainTextEdit*>(editor);
    const QString text = index.data(RebaseListModel::messageRole).toString();
    // The text lives in the plan; the field only shows it (and keeps its cursor).
    if (field->toPlainText() != text) field->setPlainText(text);
}

// Nothing to write back: the textChanged connection has already stored the text in the plan.
void RebaseRowDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

// ---- view -----------------------------------------------------------------------------

RebaseListView::RebaseListView(InteractiveRebasePage* page) : QListView(page), page_(page) {
    setObjectName(QStringLiteral("rebaseList"));
    setFrameShape(QFrame::NoFrame);
    // No selection and no edit triggers: the current index alone marks the row the keyboard acts
    // on, and message fields are persistent editors.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

void RebaseListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.isValid()) {
        setCurrentIndex(at);
        setFocus(Qt::MouseFocusReason);
        const QPoint position = event->position().toPoint();
        // A press on the handle only arms a drag; the row moves on release.
        if (page_->handleRect(at.row()).contains(position)) {
            pressRow_ = at.row();
            pressY_ = position.y();
            event->accept();
            return;
        }
        // A press on the chip opens the action menu instead of passing on to the list.
        if (page_->actionRect(at.row()).contains(position)) {
            page_->chooseAction(at.row());
            event->accept();
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void RebaseListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    if (pressRow_ >= 0 && (event->buttons() & Qt::LeftButton)) {
        // A drag begins only after the pointer has moved the platform's drag distance vertically,
        // so a plain click on the handle moves nothing.
        if (!dragging_ && std::abs(position.y() - pressY_) >= QApplication::startDragDistance()) {
            dragging_ = true;
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
        if (dragging_) dragTo(position.y());
        event->accept();
        return;
    }
    const QModelIndex at = indexAt(position);
    // With no drag under way, the cursor hints which part of the row can be dragged.
    viewport()->setCursor(at.isValid() && page_->handleRect(at.row()).contains(position) ? Qt::OpenHandCursor
                                                                                          : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void RebaseListView::mouseReleaseEvent(QMouseEvent* event) {
    if (pressRow_ >= 0 && event->button() == Qt::LeftButton) {
        const int from = pressRow_;
        const bool dropped = dragging_;
        const int to = dropIndex_;
        // The drag state is cleared before moveRow, so the repaint it causes draws no drop line.
        pressRow_ = -1;
        dragging_ = false;
        dropIndex_ = -1;
        viewport()->unsetCursor();
        viewport()->update();
        // A press that never turned into a drag, or never found a drop index, leaves the order
        // alone.
        if (dropped && to >= 0) page_->moveRow(from, to);
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void RebaseListView::dragTo(int y) {
    // Near the edges the list scrolls along.
    QScrollBar* bar = verticalScrollBar();
    // Within 24 pixels of an edge each move scrolls 24 pixels, so a drag can reach rows that are
    // out of view.
    if (y < 24) bar->setValue(bar->value() - 24);
    if (y > viewport()->height() - 24) bar->setValue(bar->value() + 24);
    // The final index: how many of the other rows lie above the pointer.
    int index = 0;
    // Worked example: dragging row 0 among four rows with the pointer below the center of row 2
    // counts rows 1 and 2, giving index 2. The loop stops at the first row whose top is below the
    // pointer.
    for (int row = 0; row < model()->rowCount(); ++row) {
        if (row == pressRow_) continue;
        const QRect r = visualRect(model()->index(row, 0));
        if (r.center().y() < y) ++index;
        if (r.top() > y) break;
    }
    if (index != dropIndex_) {
        dropIndex_ = index;
        viewport()->update();
    }
}

void RebaseListView::keyPressEvent(QKeyEvent* event) {
    // Space, Return, Enter and F4 open the menu only without Alt, Ctrl or Meta; the keypad flag
    // doesn't count.
    const bool plain = !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    if (plain && currentIndex().isValid() &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_F4)) {
        page_->chooseAction(currentIndex().row());
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::AltModifier) {
        // Ignored, Alt keys go on to the parent rather than being used by the list's own
        // navigation.
        event->ignore();  // the page's shortcuts move rows
        return;
    }
    QListView::keyPressEvent(event);
}

void RebaseListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!dragging_ || dropIndex_ < 0) return;
    // The line sits in the gap before the row that will follow the dropped one.
    int seen = 0;
    int lineY = 1;
    for (int row = 0; row < model()->rowCount(); ++row) {
        if (row == pressRow_) continue;
        const QRect r = visualRect(model()->index(row, 0));
        // The line goes at the top of the row that will follow the dropped one. Past the last row
        // it stays under the bottom of the last row.
        if (seen == dropIndex_) {
            lineY = r.top() + 1;
            break;
        }
        lineY = r.bottom() + 1;
        ++seen;
    }
    QPainter painter(viewport());
    // A 3-pixel bar centered on lineY, inset 12 pixels like the cards.
    painter.fillRect(QRect(12, lineY - 1, viewport()->width() - 24, 3), schemeOf(palette()).primary);
}

// ---- page -----------------------------------------------------------------------------

InteractiveRebasePage::InteractiveRebasePage(QString storedClonePath, QString baseCommitId, QString branch,
                                             QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)), baseCommitId_(std::move(baseCommitId)),
      branch_(std::move(branch)) {
    setObjectName(QStringLiteral("InteractiveRebasePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    start_ = new QPushButton(bar_);
    start_->setObjectName(QStringLiteral("rebaseStart"));
    start_->setEnabled(false);
    // Start stays hidden and disabled until a range has loaded; _showRange shows it and
    // refreshRules enables it.
    start_->hide();
    bar_->addTrailing(start_);
    column->addWidget(bar_);
    stack_ = new QStackedLayout;
    column->addLayout(stack_, 1);
    progress_ = centredProgress(QStringLiteral("rebaseLoading"), this);
    stack_->addWidget(progress_);
    failure_ = centredMessage(QStringLiteral("rebaseFailure"), this);
    stack_->addWidget(failure_);

    content_ = new QWidget(this);
    auto* body = new QVBoxLayout(content_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* notes = new QVBoxLayout;
    notes->setContentsMargins(16, 12, 16, 8);
    notes->setSpacing(6);
    hint_ = smallText(QStringLiteral("rebaseHint"), content_);
    notes->addWidget(hint_);
    warning_ = smallText(QStringLiteral("rebaseWarning"), content_);
    warning_->setProperty("tone", QStringLiteral("error"));
    notes->addWidget(warning_);
    invalid_ = smallText(QStringLiteral("rebaseFirstInvalid"), content_);
    invalid_->setProperty("tone", QStringLiteral("error"));
    invalid_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    invalid_->hide();
    notes->addWidget(invalid_);
    body->addLayout(notes);
    model_ = new RebaseListModel(plan_, this);
    delegate_ = new RebaseRowDelegate(this);
    list_ = new RebaseListView(this);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    body->addWidget(list_, 1);
    stack_->addWidget(content_);
    // The stack shows progress first, then either the failure message or the list.
    stack_->setCurrentWidget(progress_);

    connect(start_, &QPushButton::clicked, this, guarded("rebase start", [this] { _start(); }));
    // Alt+Up and Alt+Down move the row the keyboard is in; holding the key repeats. The
    // keys are taken where they arrive, in the list and in its message fields, not as
    // shortcuts: those fire only in the active window, and the row is the receiver's.
    list_->installEventFilter(this);
    // Texts are set on every call of this callback; started_ makes only the first call load the
    // range.
    watchWhenPlaced(this, [this](Watcher&) {
        const AppLocalizations& texts = l10n(this);
        bar_->setTitle(texts.irebaseTitle(branch_));
        start_->setText(texts.irebaseStart());
        hint_->setText(texts.irebaseHint());
        warning_->setText(texts.irebaseWarning());
        invalid_->setText(texts.irebaseFirstInvalid());
        list_->setAccessibleName(texts.irebaseHint());
        list_->viewport()->update();
        if (!started_) {
            started_ = true;
            runDetached(load(), "InteractiveRebasePage::load");
        }
    });
}

QCoro::Task<std::optional<QList<RebaseStep>>> InteractiveRebasePage::open(Navigator* navigator, QString storedClonePath,
                                                                        QString baseCommitId, QString branch) {
    auto* page = new InteractiveRebasePage(std::move(storedClonePath), std::move(baseCommitId), std::move(branch));
    QFuture<QVariant> pushed = navigator->push(page);
    // The page's result comes from the navigator pop; _start pops with the steps, while any other
    // result converts to nothing.
    const QVariant result = co_await pushed;
    co_return stepsOf(result);
}

std::optional<QList<RebaseStep>> InteractiveRebasePage::stepsOf(const QVariant& result) {
    // A result that doesn't hold a step list, including an empty QVariant, means the plan was not
    // started.
    if (!result.canConvert<QList<RebaseStep>>()) return std::nullopt;
    return result.value<QList<RebaseStep>>();
}

QCoro::Task<> InteractiveRebasePage::load() {
    // The awaits may outlive the page, so it is checked through a QPointer before it is touched
    // afterwards.
    QPointer<InteractiveRebasePage> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    const QString storedPath = storedClonePath_;
    const QString base = baseCommitId_;
    QList<CommitNode> range;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<GitService> git = container->read(gitServiceProvider);
        QFuture<QString> resolving = container->future(resolvedClonePathProvider(storedPath));
        const QString folder = co_await resolving;
        QFuture<QList<CommitNode>> reading = git->rebaseRange(folder, base);
        QList<CommitNode> read = co_await reading;
        range = std::move(read);
    } catch (...) {
        // Any exception from resolving the path or reading the range is kept and shown as text
        // rather than thrown out of the detached task.
        failure = std::current_exception();
    }
    // loaded_ guards against a second result replacing a plan that is already shown.
    if (!self || self->loaded_) co_return;
    if (failure) {
        const AppLocalizations& texts = l10n(self);
        self->failure_->setText(describeError(texts, failure));
        self->stack_->setCurrentWidget(self->failure_);
        emit self->shown();
        co_return;
    }
    self->_showRange(range);
}

void InteractiveRebasePage::_showRange(const QList<CommitNode>& range) {
    // The plan is replaced before the model reset, because the model reads it by reference.
    plan_ = RebasePlan::fromRange(range);
    model_->resetRows();
    loaded_ = true;
    start_->show();
    stack_->setCurrentWidget(content_);
    // The first row becomes current so the keyboard and Alt+Up/Down have a row at once.
    if (!plan_.rows.isEmpty()) list_->setCurrentIndex(model_->index(0));
    refreshRules();
    emit shown();
}

QRect InteractiveRebasePage::handleRect(int row) const {
    return RebaseRowDelegate::handleRect(list_->visualRect(model_->index(row)));
}

QRect InteractiveRebasePage::actionRect(int row) const {
    if (row < 0 || row >= plan_.rows.size()) return {};
    // The chip's width depends on the row's current label, so the rect is computed from its
    // action.
    return delegate_->chipRect(list_->visualRect(model_->index(row)), actionLabel(l10n(this), plan_.rows[row].action));
}

QPlainTextEdit* InteractiveRebasePage::messageField(int row) const {
    return qobject_cast<QPlainTextEdit*>(list_->indexWidget(model_->index(row)));
}

int InteractiveRebasePage::rowOf(const QObject* receiver) const {
    // For the list itself the row is the current one; for a message field it is the row the field
    // belongs to, found by scanning every row.
    if (receiver == list_) return list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
    for (int row = 0; row < plan_.rows.size(); ++row) {
        if (list_->indexWidget(model_->index(row)) == receiver) return row;
    }
    return -1;
}

bool InteractiveRebasePage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked out because arrow keys can carry it; any other modifier besides
    // Alt lets the event pass.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::AltModifier || (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)) {
        return QWidget::eventFilter(watched, event);
    }
    const int row = rowOf(watched);
    if (row < 0) return QWidget::eventFilter(watched, event);
    // Claimed before any shortcut of the window; moved on the press itself.
    event->accept();
    // ShortcutOverride is only claimed; the move happens on KeyPress, and not while a mouse drag
    // is under way. Moving row 0 up or the last row down passes an index out of range, which
    // moveRow ignores.
    if (event->type() == QEvent::KeyPress && !list_->isDragging()) {
        guarded("moving a rebase row", [this, row, key] { moveRow(row, row + (key->key() == Qt::Key_Up ? -1 : 1)); })();
    }
    return true;
}

void InteractiveRebasePage::refreshRules() {
    invalid_->setVisible(plan_.firstRowInvalid());
    // Start waits for both a loaded range and a plan that passes every rule in canStart.
    start_->setEnabled(loaded_ && plan_.canStart());
}

void InteractiveRebasePage::setAction(int row, RebaseAction action) {
    if (row < 0 || row >= plan_.rows.size()) return;
    const RebaseAction before = plan_.rows[row].action;
    plan_.rows[row].action = action;
    const QModelIndex at = model_->index(row);
    // The message field exists only while the row is reword: it opens on the change to reword and
    // closes on the change away from it.
    if (action == RebaseAction::reword && before != RebaseAction::reword) {
        list_->openPersistentEditor(at);
    } else if (action != RebaseAction::reword && before == RebaseAction::reword) {
        list_->closePersistentEditor(at);
    }
    model_->rowChanged(row);
    // Only an action change can change the row's height (see sizeHint), so the delegate is asked
    // to relayout only then.
    if (action != before) delegate_->relayout(at);
    refreshRules();
}

void InteractiveRebasePage::setMessage(int row, const QString& text) {
    if (row < 0 || row >= plan_.rows.size()) return;
    plan_.rows[row].message = text;
    refreshRules();
}

void InteractiveRebasePage::chooseAction(int row) {
    if (row < 0 || row >= plan_.rows.size()) return;
    const AppLocalizations& texts = l10n(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rebaseActionMenu"));
    // Each menu deletes itself when closed, so repeated opening leaves no menus behind.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPersistentModelIndex at(model_->index(row));
    const RebaseAction current = plan_.rows[row].action;
    for (RebaseAction action : kActions) {
        QAction* item = menu->addAction(actionLabel(texts, action));
        item->setCheckable(true);
        item->setChecked(action == current);
        connect(item, &QAction::triggered, this, guarded("rebase action chosen", [this, at, action] {
                    // The persistent index keeps the choice on its commit if the row moves while
                    // the menu is open.
                    if (at.isValid()) setAction(at.row(), action);
                }));
        if (action == current) menu->setActiveAction(item);
    }
    const QRect chip = actionRect(row);
    // The menu opens under the chip's bottom-left corner, mapped from viewport to global
    // coordinates.
    menu->popup(list_->viewport()->mapToGlobal(chip.bottomLeft()));
}

void InteractiveRebasePage::moveRow(int from, int to) {
    // The plan moves first, and the model then reports the move; an out-of-range or zero-length
    // move stops before any notification.
    if (!plan_.move(from, to) || from == to) return;
    model_->moveRow(from, to);
    const QModelIndex moved = model_->index(to);
    list_->setCurrentIndex(moved);
    list_->scrollTo(moved);
    refreshRules();
}

void InteractiveRebasePage::_start() {
    // Checks again, so a click that arrives after the rules have changed can't pop an invalid
    // plan.
    if (!loaded_ || !plan_.canStart()) return;
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(QVariant::fromValue(plan_.steps()));
}

}  // namespace zorvik
