#include "features/workspace/interactive_rebase_page.h"

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/ui/app_bar.h"
#include "core/ui/load_states.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "features/error_text/describe_error.h"
#include "core/ui/elided_label.h"
#include "features/refs/placed_watch.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QTextDocument>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace {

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

}  // namespace

// ---- plan -----------------------------------------------------------------------------

_RebasePlan _RebasePlan::fromRange(const QList<CommitNode>& range) {
    _RebasePlan plan;
    plan.rows.reserve(range.size());
    plan.loadedOrder.reserve(range.size());
    for (const CommitNode& commit : range) {
        plan.rows.append({commit, RebaseAction::pick, commit.fullMessage()});
        plan.loadedOrder.append(commit.id);
    }
    return plan;
}

bool _RebasePlan::move(int from, int to) {
    if (from < 0 || from >= rows.size() || to < 0 || to >= rows.size()) return false;
    if (from != to) rows.move(from, to);
    return true;
}

bool _RebasePlan::firstRowInvalid() const {
    for (const Row& row : rows) {
        if (row.action == RebaseAction::drop) continue;
        return row.action == RebaseAction::squash || row.action == RebaseAction::fixup;
    }
    return false;
}

bool _RebasePlan::rewordEmpty() const {
    return std::any_of(rows.begin(), rows.end(), [](const Row& row) {
        return row.action == RebaseAction::reword && row.message.trimmed().isEmpty();
    });
}

bool _RebasePlan::changesSomething() const {
    if (rows.size() != loadedOrder.size()) return true;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].action != RebaseAction::pick || rows[i].commit.id != loadedOrder[i]) return true;
    }
    return false;
}

bool _RebasePlan::canStart() const {
    return !rows.isEmpty() && !firstRowInvalid() && !rewordEmpty() && changesSomething();
}

QList<RebaseStep> _RebasePlan::steps() const {
    QList<RebaseStep> steps;
    steps.reserve(rows.size());
    for (const Row& row : rows) {
        RebaseStep step{row.commit.id, row.action, std::nullopt};
        if (row.action == RebaseAction::reword) step.message = row.message;
        steps.append(step);
    }
    return steps;
}

// ---- row ------------------------------------------------------------------------------

_RebaseRowCard::_RebaseRowCard(InteractiveRebasePage* page, const _RebasePlan::Row& row)
    : QFrame(page->list_), page_(page) {
    setObjectName(QStringLiteral("rebaseRow"));
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 6, 12, 6);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* handle = new MaterialIconLabel(QStringLiteral("drag_indicator"), 22, this);
    handle->setObjectName(QStringLiteral("rebaseHandle"));
    handle->setRole(IconRole::onSurfaceVariant);
    handle->setCursor(Qt::OpenHandCursor);
    handle->installEventFilter(this);
    handle_ = handle;
    line->addWidget(handle_, 0, Qt::AlignVCenter);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("rebaseAction"));
    action_->setProperty("variant", QStringLiteral("outlined"));
    action_->setIcon(MaterialIcons::icon(QStringLiteral("arrow_drop_down")));
    action_->setLayoutDirection(Qt::RightToLeft);  // the arrow after the label
    action_->setAutoDefault(false);
    line->addWidget(action_, 0, Qt::AlignVCenter);
    id_ = new QLabel(row.commit.shortId(), this);
    id_->setObjectName(QStringLiteral("rebaseId"));
    id_->setTextFormat(Qt::PlainText);
    id_->setProperty("textStyle", QStringLiteral("labelMedium"));
    line->addWidget(id_, 0, Qt::AlignVCenter);
    line->addSpacing(4);
    summary_ = new ElidedLabel(row.commit.summary, 2, this);
    summary_->setObjectName(QStringLiteral("rebaseSummary"));
    line->addWidget(summary_, 1, Qt::AlignVCenter);
    column->addLayout(line);
    connect(action_, &QPushButton::clicked, this, guarded("rebase action", [this] { chooseAction(); }));
    retranslate();
}

void _RebaseRowCard::retranslate() {
    const AppLocalizations& texts = l10n(this);
    action_->setText(actionLabel(texts, shown_));
    action_->setToolTip(texts.irebaseActionTip());
    handle_->setToolTip(texts.irebaseDragHandle());
    if (messageField_) messageField_->setPlaceholderText(texts.irebaseNewMessage());
    if (auto* caption = findChild<QLabel*>(QStringLiteral("rebaseMessageLabel"))) caption->setText(texts.irebaseNewMessage());
}

void _RebaseRowCard::chooseAction() {
    const AppLocalizations& texts = l10n(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rebaseActionMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (RebaseAction action : kActions) {
        QAction* item = menu->addAction(actionLabel(texts, action));
        item->setCheckable(true);
        item->setChecked(action == shown_);
        connect(item, &QAction::triggered, this, guarded("rebase action chosen", [this, action] {
                    const int index = page_->indexOf(this);
                    if (index >= 0) page_->setAction(index, action);
                }));
        if (action == shown_) menu->setActiveAction(item);
    }
    menu->popup(action_->mapToGlobal(QPoint(0, action_->height())));
}

void _RebaseRowCard::showAction(RebaseAction action, const QString& message) {
    shown_ = action;
    action_->setText(actionLabel(l10n(this), action));
    QFont font = summary_->font();
    if (font.strikeOut() != (action == RebaseAction::drop)) {
        font.setStrikeOut(action == RebaseAction::drop);
        summary_->setFont(font);
    }
    const bool reword = action == RebaseAction::reword;
    if (reword && !messageField_) {
        auto* caption = new QLabel(this);
        caption->setObjectName(QStringLiteral("rebaseMessageLabel"));
        caption->setProperty("textStyle", QStringLiteral("labelSmall"));
        caption->setProperty("tone", QStringLiteral("variant"));
        caption->setContentsMargins(34, 0, 0, 0);
        messageField_ = new QPlainTextEdit(this);
        messageField_->setObjectName(QStringLiteral("rebaseMessage"));
        messageField_->setTabChangesFocus(true);
        messageField_->setPlainText(message);
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->addWidget(caption);
        auto* indent = new QHBoxLayout;
        indent->setContentsMargins(34, 0, 0, 0);
        indent->addWidget(messageField_);
        column->addLayout(indent);
        connect(messageField_, &QPlainTextEdit::textChanged, this, guarded("rebase message", [this] {
                    fitMessageField();
                    const int index = page_->indexOf(this);
                    if (index < 0) return;
                    page_->plan_.rows[index].message = messageField_->toPlainText();
                    page_->refreshRules();
                }));
        retranslate();
        fitMessageField();
        page_->relinkTabOrder(page_->indexOf(this), page_->indexOf(this));
    }
    if (messageField_) {
        messageField_->setVisible(reword);
        findChild<QLabel*>(QStringLiteral("rebaseMessageLabel"))->setVisible(reword);
    }
}

void _RebaseRowCard::fitMessageField() {
    // Two to six lines, growing with the text.
    const int lines = std::clamp(int(messageField_->document()->size().height()), 2, 6);
    const int height = lines * messageField_->fontMetrics().lineSpacing() +
                       2 * int(messageField_->document()->documentMargin()) + messageField_->frameWidth() * 2 + 8;
    if (messageField_->height() != height) messageField_->setFixedHeight(height);
}

void _RebaseRowCard::setDragged(bool dragged) {
    if (dragged) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.4);
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
}

bool _RebaseRowCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != handle_) return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        handle_->setProperty("pressY", mouse->globalPosition().toPoint().y());
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) break;
        const int y = mouse->globalPosition().toPoint().y();
        if (page_->dragged_ == this) {
            page_->dragTo(y);
        } else if (handle_->property("pressY").isValid() &&
                   std::abs(y - handle_->property("pressY").toInt()) >= QApplication::startDragDistance()) {
            page_->beginDrag(this, y);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        handle_->setProperty("pressY", QVariant());
        if (page_->dragged_ == this) page_->endDrag(true);
        return true;
    }
    default: break;
    }
    return QFrame::eventFilter(watched, event);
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
    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("rebaseScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget;
    list_->setObjectName(QStringLiteral("rebaseList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(12, 4, 12, 12);
    listLayout_->setSpacing(6);
    listLayout_->addStretch(1);
    dropLine_ = new QWidget(list_);
    dropLine_->setObjectName(QStringLiteral("rebaseDropLine"));
    dropLine_->setAttribute(Qt::WA_StyledBackground);
    dropLine_->setStyleSheet(QStringLiteral("background: palette(highlight);"));
    dropLine_->hide();
    scroll_->setWidget(list_);
    body->addWidget(scroll_, 1);
    stack_->addWidget(content_);
    stack_->setCurrentWidget(progress_);

    connect(start_, &QPushButton::clicked, this, guarded("rebase start", [this] { _start(); }));
    // Alt+Up and Alt+Down move the row that holds the focus; holding the key repeats.
    const auto moveBy = [this](int delta) {
        const int index = indexOf(QApplication::focusWidget());
        if (index >= 0 && !dragged_) moveRow(index, index + delta);
    };
    auto* up = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), list_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(up, &QShortcut::activated, this, guarded("rebase row up", [moveBy] { moveBy(-1); }));
    auto* down = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), list_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(down, &QShortcut::activated, this, guarded("rebase row down", [moveBy] { moveBy(1); }));

    watchWhenPlaced(this, [this](Watcher&) {
        const AppLocalizations& texts = l10n(this);
        bar_->setTitle(texts.irebaseTitle(branch_));
        start_->setText(texts.irebaseStart());
        hint_->setText(texts.irebaseHint());
        warning_->setText(texts.irebaseWarning());
        invalid_->setText(texts.irebaseFirstInvalid());
        for (_RebaseRowCard* card : cards_) card->retranslate();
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
    const QVariant result = co_await pushed;
    co_return stepsOf(result);
}

std::optional<QList<RebaseStep>> InteractiveRebasePage::stepsOf(const QVariant& result) {
    if (!result.canConvert<QList<RebaseStep>>()) return std::nullopt;
    return result.value<QList<RebaseStep>>();
}

QCoro::Task<> InteractiveRebasePage::load() {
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
        range = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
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
    plan_ = _RebasePlan::fromRange(range);
    // The rows are built while the list is hidden, so they are laid out once.
    list_->hide();
    cards_.reserve(plan_.rows.size());
    for (const _RebasePlan::Row& row : plan_.rows) {
        auto* card = new _RebaseRowCard(this, row);
        listLayout_->insertWidget(int(cards_.size()), card);
        cards_.append(card);
    }
    list_->show();
    loaded_ = true;
    start_->show();
    stack_->setCurrentWidget(content_);
    refreshRules();
    emit shown();
}

_RebaseRowCard* InteractiveRebasePage::card(int index) const {
    return index >= 0 && index < cards_.size() ? cards_[index] : nullptr;
}

int InteractiveRebasePage::indexOf(const QWidget* inside) const {
    for (const QWidget* w = inside; w; w = w->parentWidget()) {
        if (w->parentWidget() == list_) {
            const auto* card = qobject_cast<const _RebaseRowCard*>(w);
            return card ? int(cards_.indexOf(const_cast<_RebaseRowCard*>(card))) : -1;
        }
    }
    return -1;
}

void InteractiveRebasePage::refreshRules() {
    invalid_->setVisible(plan_.firstRowInvalid());
    start_->setEnabled(loaded_ && plan_.canStart());
    emit planChanged();
}

void InteractiveRebasePage::setAction(int row, RebaseAction action) {
    if (row < 0 || row >= plan_.rows.size()) return;
    plan_.rows[row].action = action;
    cards_[row]->showAction(action, plan_.rows[row].message);
    refreshRules();
}

void InteractiveRebasePage::moveRow(int from, int to) {
    if (!plan_.move(from, to) || from == to) return;
    _RebaseRowCard* moving = cards_[from];
    cards_.move(from, to);
    listLayout_->removeWidget(moving);
    listLayout_->insertWidget(to, moving);
    relinkTabOrder(std::min(from, to), std::max(from, to));
    refreshRules();
    scroll_->ensureWidgetVisible(moving, 0, 24);
}

void InteractiveRebasePage::relinkTabOrder(int first, int last) {
    // Tab follows the rows' order: the rows between the two places are chained
    // again after the control before them, which keeps them between their neighbours.
    const auto focusables = [](_RebaseRowCard* card) {
        QList<QWidget*> list{card->actionButton()};
        if (card->messageField()) list.append(card->messageField());
        return list;
    };
    QWidget* previous = start_;
    if (first > 0) previous = focusables(cards_[first - 1]).last();
    for (int i = first; i <= last && i < cards_.size(); ++i) {
        for (QWidget* w : focusables(cards_[i])) {
            QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
}

int InteractiveRebasePage::dropIndexAt(int y) const {
    int index = 0;
    for (const _RebaseRowCard* card : cards_) {
        if (card == dragged_) continue;
        if (card->geometry().center().y() < y) ++index;
    }
    return index;
}

void InteractiveRebasePage::beginDrag(_RebaseRowCard* card, int globalY) {
    if (dragged_) return;
    dragged_ = card;
    card->setDragged(true);
    card->handle()->setCursor(Qt::ClosedHandCursor);
    dragTo(globalY);
}

void InteractiveRebasePage::dragTo(int globalY) {
    if (!dragged_) return;
    // Near the edges of the visible part the list scrolls along.
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int inViewport = scroll_->viewport()->mapFromGlobal(QPoint(0, globalY)).y();
    if (inViewport < 24) bar->setValue(bar->value() - 24);
    if (inViewport > scroll_->viewport()->height() - 24) bar->setValue(bar->value() + 24);
    const int y = list_->mapFromGlobal(QPoint(0, globalY)).y();
    dropIndex_ = dropIndexAt(y);
    // The line sits in the gap before the row that will follow the dropped one.
    int lineY = listLayout_->contentsMargins().top() / 2;
    int seen = 0;
    const _RebaseRowCard* last = nullptr;
    for (const _RebaseRowCard* card : cards_) {
        if (card == dragged_) continue;
        if (seen == dropIndex_) break;
        last = card;
        ++seen;
    }
    if (last) lineY = last->geometry().bottom() + listLayout_->spacing() / 2;
    dropLine_->setGeometry(12, lineY - 1, list_->width() - 24, 2);
    dropLine_->show();
    dropLine_->raise();
}

void InteractiveRebasePage::endDrag(bool drop) {
    if (!dragged_) return;
    _RebaseRowCard* card = dragged_;
    dragged_ = nullptr;
    card->setDragged(false);
    card->handle()->setCursor(Qt::OpenHandCursor);
    dropLine_->hide();
    const int from = int(cards_.indexOf(card));
    if (drop && dropIndex_ >= 0) moveRow(from, dropIndex_);
    dropIndex_ = -1;
}

void InteractiveRebasePage::_start() {
    if (!loaded_ || !plan_.canStart()) return;
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(QVariant::fromValue(plan_.steps()));
}

}  // namespace zorvik
