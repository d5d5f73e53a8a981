/*
 * Builds the commit context menu and the reset and reword dialogs of the history view, and hands
 * back their answers as futures. commitActionEntries decides which actions appear and which are
 * enabled, from the commit's parents and refs and the current branch. fillCommitActionMenu turns
 * those entries into menu actions. showCommitActionMenu pops the menu up and resolves its future
 * once, with the chosen action or with nothing. The dialogs delete themselves on close, and their
 * show functions read the result through openDialogFor.
 */
#include "features/history/commit_actions_ui.h"

#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "core/ui/form_parts.h"
#include "core/ui/growing_text_field.h"
#include "core/ui/material_icons.h"
#include "core/ui/elided_label.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPromise>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace zorvik {

QList<CommitActionEntry> commitActionEntries(const AppLocalizations& texts, const CommitNode& commit,
                                             const std::optional<QString>& currentBranch) {
    QList<CommitActionEntry> entries{
        {CommitAction::tag, texts.actionCreateTag(), QStringLiteral("sell"), true},
        {CommitAction::branch, texts.actionCreateBranch(), QStringLiteral("call_split"), true},
    };
    // Without a current branch, only tag and branch are offered; every later entry names or acts
    // on that branch.
    if (!currentBranch) return entries;
    // A commit with more than one parent has cherry-pick and revert disabled. Reword and rebase
    // need exactly one parent, so a commit with no parents gets neither enabled.
    const bool merge = commit.parents.size() > 1;
    const bool oneParent = commit.parents.size() == 1;
    // This entry has no value, label or icon and is disabled; it becomes the separator between the
    // creating actions and those that act on the branch.
    entries.append({std::nullopt, {}, {}, false});
    // The branch's own newest commit is already on it: git would only stop with an
    // empty pick.
    const bool branchHead = std::any_of(commit.refs.begin(), commit.refs.end(), [&](const CommitRef& ref) {
        return ref.isHead && ref.kind == RefKind::localBranch && ref.name == *currentBranch;
    });
    // On the branch's own head, cherry-pick is left out entirely rather than shown disabled.
    if (!branchHead) {
        entries.append({CommitAction::cherryPick, texts.actionCherryPick(*currentBranch), QStringLiteral("call_merge"), !merge});
    }
    entries.append({CommitAction::revert, texts.actionRevert(), QStringLiteral("undo"), !merge});
    entries.append({CommitAction::reset, texts.actionReset(*currentBranch), QStringLiteral("history"), true});
    entries.append({CommitAction::reword, texts.actionReword(), QStringLiteral("edit"), oneParent});
    entries.append({CommitAction::rebaseFrom, texts.actionRebaseFrom(), QStringLiteral("low_priority"), oneParent});
    return entries;
}

void fillCommitActionMenu(QMenu* menu, const QList<CommitActionEntry>& entries,
                          std::function<void(CommitAction)> chosen) {
    // Clearing first lets the same menu be filled again without stacking duplicate actions.
    menu->clear();
    // Entries 48 pixels high with an 18-pixel icon and a 12-pixel gap before the label.
    menu->setStyleSheet(QStringLiteral("QMenu::item { padding: 14px 24px 14px 12px; }"
                                       "QMenu::icon { padding-left: 16px; }"
                                       "QMenu::separator { height: 1px; margin: 7px 0px 8px 0px; }"));
    for (const CommitActionEntry& entry : entries) {
        if (entry.isDivider()) {
            menu->addSeparator();
            continue;
        }
        // Labels carry branch names: no mnemonics from their ampersands.
        QAction* action = menu->addAction(MaterialIcons::icon(entry.icon), QString(entry.label).replace(u'&', QStringLiteral("&&")));
        // Every entry that reaches this point is not a divider and carries a value. The value is
        // stored as the action's data and captured by copy, so each action reports its own choice.
        action->setData(int(*entry.value));
        action->setEnabled(entry.enabled);
        const CommitAction value = *entry.value;
        QObject::connect(action, &QAction::triggered, menu, [chosen, value] {
            // A null callback makes triggering the action do nothing.
            if (chosen) chosen(value);
        });
    }
}

QFuture<std::optional<CommitAction>> showCommitActionMenu(QWidget* context, const QList<CommitActionEntry>& entries,
                                                          const QPoint& globalPosition) {
    auto promise = std::make_shared<QPromise<std::optional<CommitAction>>>();
    // The shared flag makes the future finish exactly once. Whichever comes first, a triggered
    // action or the menu's destruction, gives the answer, and the second is ignored.
    auto done = std::make_shared<bool>(false);
    promise->start();
    QFuture<std::optional<CommitAction>> future = promise->future();
    auto finish = [promise, done](std::optional<CommitAction> value) {
        if (*done) return;
        *done = true;
        promise->addResult(value);
        promise->finish();
    };
    auto* menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("commitMenu"));
    // Deleting itself on close frees the menu after each popup, and that deletion is what emits
    // destroyed below.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillCommitActionMenu(menu, entries, [finish](CommitAction value) { finish(value); });
    // A triggered action comes before the menu goes; closing without one answers nothing.
    QObject::connect(menu, &QObject::destroyed, [finish] { finish(std::nullopt); });
    // popup returns at once; the future is answered later, from the menu's signals.
    menu->popup(globalPosition);
    return future;
}

namespace {

QLabel* plainLabel(const QString& text, const QString& name, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text, so branch names and commit text are never read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("textStyle", style);
    return label;
}

// Polishing again makes the style sheet apply its property-based rules anew after a dynamic
// property such as variant has changed.
void restyle(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Cancel, then the filled confirm button, at the end of the row.
std::pair<QPushButton*, QPushButton*> addButtons(QVBoxLayout* column, QDialog* dialog, const QString& prefix,
                                                 const QString& confirmText) {
    const DialogButtons buttons =
        addFormButtons(column, dialog, prefix + QStringLiteral("Cancel"), confirmText, prefix + QStringLiteral("Confirm"));
    // Only confirm is tied to accept here. The object names are the prefix followed by Cancel or
    // Confirm.
    QObject::connect(buttons.confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    return {buttons.cancel, buttons.confirm};
}

}  // namespace

ResetDialog::ResetDialog(const QString& branch, const CommitNode& commit, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("resetDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    const QString title = texts.resetDialogTitle(branch, commit.shortId());
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(12);
    outer->addWidget(plainLabel(title, QStringLiteral("resetDialogTitle"), QStringLiteral("titleLarge"), this));

    auto* scroll = new FittingScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget;
    // A fixed width gives the wrapping labels a fixed line length. The scroll area's minimum width
    // below adds 4 pixels to it.
    content->setFixedWidth(460);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* summary = new ElidedLabel(commit.summary, 2, content);
    summary->setObjectName(QStringLiteral("resetDialogSummary"));
    summary->setProperty("textStyle", QStringLiteral("bodySmall"));
    summary->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(summary);
    column->addSpacing(8);
    auto* group = new QButtonGroup(this);
    const std::pair<ResetMode, QString> modes[] = {{ResetMode::soft, texts.resetDialogSoft()},
                                                   {ResetMode::mixed, texts.resetDialogMixed()},
                                                   {ResetMode::hard, texts.resetDialogHard()}};
    for (const auto& [mode, text] : modes) {
        // A radio button does not wrap its text: the text is a label beside it that
        // wraps within the 460 pixels and chooses the row when clicked.
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* radio = new QRadioButton(content);
        radio->setObjectName(QStringLiteral("resetMode_") + enumName(mode));
        radio->setAccessibleName(text);
        auto* label = new QLabel(text, content);
        label->setObjectName(QStringLiteral("resetModeText_") + enumName(mode));
        label->setWordWrap(true);
        label->setMinimumHeight(36);
        label->setBuddy(radio);
        label->installEventFilter(this);
        // The label stores its row's mode so that eventFilter can find the matching radio button.
        label->setProperty("resetRow", int(mode));
        row->addWidget(radio, 0, Qt::AlignVCenter);
        row->addWidget(label, 1);
        // The button ids are the mode values, so idClicked maps straight back to a ResetMode.
        group->addButton(radio, int(mode));
        // row() looks a radio button up by int(mode) in this list, which relies on the modes being
        // appended in the order of their numeric values. An index out of range yields null.
        rows_.append(radio);
        column->addLayout(row);
    }
    warning_ = plainLabel(texts.resetDialogHardWarning(), QStringLiteral("resetDialogWarning"),
                          QStringLiteral("bodyMedium"), content);
    warning_->setProperty("tone", QStringLiteral("error"));
    // Its room is kept while it is hidden: choosing "Hard" must not grow the dialog
    // and move its buttons under the pointer.
    QSizePolicy keepRoom = warning_->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    warning_->setSizePolicy(keepRoom);
    column->addSpacing(8);
    column->addWidget(warning_);
    column->addStretch(1);
    scroll->setWidget(content);
    scroll->setMinimumWidth(460 + 4);
    outer->addWidget(scroll, 1);
    std::tie(cancel_, confirm_) = addButtons(outer, this, QStringLiteral("resetDialog"), texts.resetDialogConfirm());

    connect(group, &QButtonGroup::idClicked, this, [this](int id) { choose(ResetMode(id)); });
    // Mixed is the starting choice. choose is also called directly because setChecked does not
    // emit idClicked, which only follows clicks.
    row(ResetMode::mixed)->setChecked(true);
    choose(ResetMode::mixed);
    row(ResetMode::mixed)->setFocus();
}

QRadioButton* ResetDialog::row(ResetMode mode) const { return rows_.value(int(mode)); }

bool ResetDialog::eventFilter(QObject* watched, QEvent* event) {
    const QVariant mode = watched->property("resetRow");
    // A mouse release on a row's label clicks its radio button, which emits idClicked and so calls
    // choose. The event still goes on to the base handler.
    if (mode.isValid() && event->type() == QEvent::MouseButtonRelease) row(ResetMode(mode.toInt()))->click();
    return QDialog::eventFilter(watched, event);
}

void ResetDialog::choose(ResetMode mode) {
    mode_ = mode;
    const bool hard = mode == ResetMode::hard;
    warning_->setVisible(hard);
    // An empty QVariant removes the danger variant when the choice moves away from Hard, and
    // restyle then redraws the button with the new property.
    confirm_->setProperty("variant", hard ? QStringLiteral("danger") : QVariant());
    // Enter never confirms the reset that loses changes; it cancels then.
    confirm_->setDefault(!hard);
    cancel_->setDefault(hard);
    restyle(confirm_);
}

RewordDialog::RewordDialog(const CommitNode& commit, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("rewordDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    const QString title = texts.rewordDialogTitle(commit.shortId());
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(12);
    outer->addWidget(plainLabel(title, QStringLiteral("rewordDialogTitle"), QStringLiteral("titleLarge"), this));
    field_ = new GrowingTextField(3, 12, this);
    field_->setObjectName(QStringLiteral("rewordMessage"));
    field_->setAccessibleName(title);
    field_->setFixedWidth(520);
    // The field starts with the commit's full message, so the user edits it rather than typing it
    // again.
    field_->setPlainText(commit.fullMessage());
    outer->addWidget(field_);
    QPushButton* cancel = nullptr;
    std::tie(cancel, change_) = addButtons(outer, this, QStringLiteral("rewordDialog"), texts.rewordDialogChange());
    // Enter starts a new line in the message; only the button confirms.
    change_->setDefault(false);
    // Change stays disabled while the trimmed message is empty. Calling update once right away
    // sets the state for the starting text.
    auto update = [this] { change_->setEnabled(!message().isEmpty()); };
    connect(field_, &QPlainTextEdit::textChanged, this, update);
    update();
    field_->setFocus();
}

// Trimmed, so a message of only spaces and newlines counts as empty and its surrounding blank
// lines are dropped.
QString RewordDialog::message() const { return field_->toPlainText().trimmed(); }

QFuture<std::optional<ResetMode>> showResetDialog(QWidget* context, const QString& branch, const CommitNode& commit) {
    auto* dialog = new ResetDialog(branch, commit, context);
    QFuture<std::optional<ResetMode>> answer = openDialogFor<std::optional<ResetMode>>(
        dialog,
        [](QDialog& d, int result) -> std::optional<ResetMode> {
            if (result != QDialog::Accepted) return std::nullopt;
            // An accepted dialog answers the mode last passed to choose; Mixed unless the user
            // picked another.
            return static_cast<ResetDialog&>(d).mode();
        },
        std::nullopt);
    // Focus goes to the radio button of the current mode once the dialog has been handed to
    // openDialogFor.
    dialog->row(dialog->mode())->setFocus(Qt::OtherFocusReason);
    return answer;
}

QFuture<std::optional<QString>> showRewordDialog(QWidget* context, const CommitNode& commit) {
    auto* dialog = new RewordDialog(commit, context);
    QFuture<std::optional<QString>> answer = openDialogFor<std::optional<QString>>(
        dialog,
        [](QDialog& d, int result) -> std::optional<QString> {
            auto& reword = static_cast<RewordDialog&>(d);
            // A rejected dialog, or an empty message, answers nothing, so callers never receive an
            // empty message.
            if (result != QDialog::Accepted || reword.message().isEmpty()) return std::nullopt;
            return reword.message();
        },
        std::nullopt);
    dialog->field()->setFocus(Qt::OtherFocusReason);
    return answer;
}

bool canRewordCommit(const CommitNode& commit, const QList<CommitNode>& range, std::optional<int> ahead) {
    // An empty range gives no commit to reword.
    if (range.isEmpty()) return false;
    // The commit must be the first entry of the range.
    if (range.first().id != commit.id) return false;
    // With a known ahead count, the range may be no longer than that count. For example, ahead 2
    // with three commits in the range gives false, while ahead 3 gives true; an unknown count sets
    // no limit.
    if (ahead && *ahead < range.size()) return false;
    return true;
}

}  // namespace zorvik
