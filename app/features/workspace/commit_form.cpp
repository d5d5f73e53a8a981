/*
 * Builds the commit form: a message box with an optional AI suggestion button, author name and
 * email fields, an amend checkbox, a progress bar, an error line and the Cancel and commit
 * buttons. `build` creates every widget once. `refresh` then works out what is visible and enabled
 * from `config_` and the flags `busy_`, `amend_`, `committed_`, `suggesting_` and `aiAvailable_`,
 * and it runs after each of them changes. The coroutines `prefillAuthor`, `fillAmendMessage`,
 * `commit` and `suggest` run detached. Each holds guarded pointers to the form and the container,
 * and after an await it only touches the form if it still exists. A commit and a suggestion share
 * `busy_`, which `setBusy` changes and announces through `busyChanged`.
 */
#include "features/workspace/commit_form.h"

#include "core/async/guarded.h"
#include "core/git/git_errors.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/storage/clone_locations.h"
#include "core/storage/local_settings.h"
#include "core/theme/app_theme.h"
#include "core/ui/app_shortcuts.h"
#include "core/ui/confirm_dialog.h"
#include "core/ui/form_parts.h"
#include "core/ui/material_icons.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/ai/api_key_gemini_suggester.h"
#include "features/ai/commit_suggestion.h"
#include "features/ai/gemini_key.h"
#include "features/auth/auth_providers.h"
#include "features/error_text/describe_error.h"
#include "features/refs/elided_label.h"
#include "features/repositories/author_store.h"
#include "features/repositories/global_author.h"
#include "l10n/localization_scope.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QCoroFuture>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik {

namespace {

// Only the object name and the style properties are set here; `retranslate` fills in the text
// later.
QLabel* caption(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    label->setProperty("tone", QStringLiteral("variant"));
    return label;
}

// Lets one helper serve both the small checks under each field and the medium-sized error line at
// the bottom.
QLabel* errorLabel(const QString& objectName, const QString& textStyle, QWidget* parent) {
    QLabel* label = formProblemLine(objectName, parent);  // plain text: engine and server texts may carry anything
    label->setProperty("textStyle", textStyle);
    return label;
}

// Sets the check label and the field's own error mark together, so the two always agree.
void mark(QWidget* field, QLabel* check, bool bad) {
    check->setVisible(bad);
    markFieldError(field, bad);
}

// Saves the identity typed into a form as the user's global author when someone is
// signed in. Nobody awaits it: the commit is made already, and a store that is slow
// or fails must not hold the form; its failures are ignored.
QCoro::Task<> saveGlobalAuthor(QPointer<ProviderContainer> container, GitAuthor author) {
    // The container can go away before this starts or during any await, so it is tested again
    // after each await.
    if (!container) co_return;
    try {
        auto signedIn = container->future(authStateProvider);
        const std::optional<cloud::CloudUser> user = co_await signedIn;
        // With nobody signed in, nothing is saved.
        if (!user || !container) co_return;
        auto store = container->read(authorStoreProvider);
        QFuture<void> saving = store->save(user->uid, author);
        co_await saving;
    } catch (...) {
        // The commit stands; the global author stays as it was.
    }
}

// Hands a prompt on only while the form that asked for it is still there: a form
// closed while its prompt was being gathered sends nothing.
class WhileFormOpen : public CommitMessageSuggester {
public:
    // Holds the real suggester and a guarded pointer to the form that was created with it.
    WhileFormOpen(std::shared_ptr<CommitMessageSuggester> inner, QPointer<CommitForm> form)
        : inner_(std::move(inner)), form_(std::move(form)) {}

    // The caller's `askedBy` is ignored and the stored form is passed on as the asker. A form that
    // is already gone throws a cancellation, so the inner suggester gets nothing.
    QCoro::Task<QString> suggest(QString prompt, QPointer<QObject> askedBy) override {
        Q_UNUSED(askedBy);
        if (!form_) throw GitCancelledException();
        // A form closed while the request runs drops it.
        QCoro::Task<QString> asking = inner_->suggest(std::move(prompt), QPointer<QObject>(form_.data()));
        const QString message = co_await asking;
        co_return message;
    }

private:
    std::shared_ptr<CommitMessageSuggester> inner_;
    QPointer<CommitForm> form_;
};

}  // namespace

// Construction order matters: `build` must create every widget before the merge message is put in,
// then `retranslate` and `refresh` set texts and state. Only the dialog form (not inline) takes
// focus at once.
CommitForm::CommitForm(CommitFormConfig config, QWidget* parent) : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("CommitForm"));
    build();
    // With no merge running, the message starts empty. `setPlainText` fires `textChanged`, which
    // is why `build` connects its handler before this.
    message_->setPlainText(config_.mergeMessage.value_or(QString()));
    retranslate();
    refresh();
    if (!config_.isInline) message_->setFocus(Qt::OtherFocusReason);
}

void CommitForm::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    messageLabel_ = caption(QStringLiteral("commitFormMessageLabel"), this);
    message_ = new QPlainTextEdit(this);
    message_->setObjectName(QStringLiteral("commitFormMessage"));
    // Tab leaves the message box instead of typing a tab character, so the keyboard reaches the
    // author fields.
    message_->setTabChangesFocus(true);
    message_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    messageLabel_->setBuddy(message_);
    messageCheck_ = errorLabel(QStringLiteral("commitFormMessageCheck"), QStringLiteral("bodySmall"), this);
    // `committed_` is cleared only by a non-blank message. The `clear()` after a commit also fires
    // this, but with empty text, so the button stays disabled.
    connect(message_, &QPlainTextEdit::textChanged, this, [this] {
        fitMessageHeight();
        if (committed_ && !message_->toPlainText().trimmed().isEmpty()) {
            committed_ = false;
            refresh();
        }
        // The check goes as soon as there is a message, typed or filled in (a merge's,
        // a suggestion); it comes back only with the next attempt to commit.
        if (!messageCheck_->isHidden() && !message_->toPlainText().trimmed().isEmpty()) {
            mark(message_, messageCheck_, false);
        }
    });
    column->addWidget(messageLabel_);
    column->addWidget(message_);
    column->addWidget(messageCheck_);

    // Where the message suggestion's button and its note go, between the message and
    // the author.
    suggestionPlace_ = new QWidget(this);
    suggestionPlace_->setObjectName(QStringLiteral("commitFormSuggestionPlace"));
    auto* suggestionColumn = new QVBoxLayout(suggestionPlace_);
    suggestionColumn->setContentsMargins(0, 0, 0, 0);
    suggestionColumn->setSpacing(4);
    suggest_ = new QPushButton(suggestionPlace_);
    suggest_->setObjectName(QStringLiteral("commitFormSuggest"));
    suggest_->setProperty("variant", QStringLiteral("text"));
    suggest_->setAutoDefault(false);
    // Ignored while a commit or suggestion runs, or when there is nothing staged to describe.
    connect(suggest_, &QPushButton::clicked, this, [this] {
        if (busy_ || !config_.canCommit) return;
        runDetached(suggest(), "commit message suggestion");
    });
    suggestionColumn->addWidget(suggest_, 0, Qt::AlignLeft);
    suggestionNote_ = new QLabel(suggestionPlace_);
    suggestionNote_->setObjectName(QStringLiteral("commitFormSuggestionNote"));
    suggestionNote_->setTextFormat(Qt::PlainText);  // paths from the repository
    suggestionNote_->setWordWrap(true);
    suggestionNote_->setProperty("textStyle", QStringLiteral("bodySmall"));
    suggestionNote_->setProperty("tone", QStringLiteral("variant"));
    suggestionNote_->hide();
    suggestionColumn->addWidget(suggestionNote_);
    // Stays hidden until `refresh` sees AI available and no merge message.
    suggestionPlace_->hide();
    column->addWidget(suggestionPlace_);

    authorBody_ = new QWidget(this);
    authorBody_->setObjectName(QStringLiteral("commitFormAuthorBody"));
    auto* fields = new QVBoxLayout(authorBody_);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    nameLabel_ = caption(QStringLiteral("commitFormNameLabel"), authorBody_);
    name_ = new QLineEdit(authorBody_);
    name_->setObjectName(QStringLiteral("commitFormName"));
    nameLabel_->setBuddy(name_);
    nameCheck_ = errorLabel(QStringLiteral("commitFormNameCheck"), QStringLiteral("bodySmall"), authorBody_);
    emailLabel_ = caption(QStringLiteral("commitFormEmailLabel"), authorBody_);
    email_ = new QLineEdit(authorBody_);
    email_->setObjectName(QStringLiteral("commitFormEmail"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    emailLabel_->setBuddy(email_);
    emailCheck_ = errorLabel(QStringLiteral("commitFormEmailCheck"), QStringLiteral("bodySmall"), authorBody_);
    fields->addWidget(nameLabel_);
    fields->addWidget(name_);
    fields->addWidget(nameCheck_);
    // The extra gap is written against the column's spacing, so the name and email groups sit
    // further apart than the rows inside each group.
    fields->addSpacing(8 - fields->spacing());
    fields->addWidget(emailLabel_);
    fields->addWidget(email_);
    fields->addWidget(emailCheck_);

    if (config_.isInline) {
        // A dense row that opens and closes the fields; the fields live on while it is
        // closed, so their values and checks stay.
        authorRow_ = new QToolButton(this);
        authorRow_->setObjectName(QStringLiteral("commitFormAuthorRow"));
        authorRow_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        authorRow_->setProperty("row", true);
        authorRow_->setStyleSheet(QStringLiteral("QToolButton#commitFormAuthorRow { border-radius: 6px; padding: 0px; }"));
        auto* row = new QHBoxLayout(authorRow_);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        authorTitle_ = new QLabel(authorRow_);
        authorTitle_->setObjectName(QStringLiteral("commitFormAuthorTitle"));
        authorTitle_->setProperty("textStyle", QStringLiteral("titleSmall"));
        authorLine_ = new ElidedLabel(QString(), 1, authorRow_);
        authorLine_->setObjectName(QStringLiteral("commitFormAuthorLine"));
        authorLine_->setProperty("textStyle", QStringLiteral("bodySmall"));
        authorLine_->setProperty("tone", QStringLiteral("variant"));
        texts->addWidget(authorTitle_);
        texts->addWidget(authorLine_);
        row->addLayout(texts, 1);
        auto* chevron = new MaterialIconLabel(QStringLiteral("expand_more"), 20, authorRow_);
        chevron->setObjectName(QStringLiteral("commitFormAuthorChevron"));
        chevron->setRole(IconRole::onSurfaceVariant);
        row->addWidget(chevron);
        // Runs after all labels and the chevron exist. It lets a click anywhere on the row reach
        // the tool button, which toggles the fields. A child added later would not get this.
        for (QWidget* child : authorRow_->findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // The fixed height comes from what the two text lines and the chevron need.
        authorRow_->setFixedHeight(row->sizeHint().height());
        connect(authorRow_, &QToolButton::clicked, this, [this] { setAuthorOpen(!authorOpen_); });
        // These connections exist only inline, the only place `authorLine_` exists.
        connect(name_, &QLineEdit::textChanged, this, [this] { updateAuthorLine(); });
        connect(email_, &QLineEdit::textChanged, this, [this] { updateAuthorLine(); });
        column->addWidget(authorRow_);
        column->addWidget(authorBody_);
        // Starts closed, matching `authorOpen_`'s initial false.
        authorBody_->hide();
    } else {
        column->addWidget(authorBody_);
    }

    amendBox_ = new QCheckBox(this);
    amendBox_->setObjectName(QStringLiteral("commitFormAmend"));
    // `refresh` and `commit` untick the box with signals blocked, so this handler runs only for
    // real toggles.
    connect(amendBox_, &QCheckBox::toggled, this, [this](bool on) { onAmendToggled(on); });
    amendWarning_ = errorLabel(QStringLiteral("commitFormAmendWarning"), QStringLiteral("bodySmall"), this);
    column->addWidget(amendBox_);
    column->addWidget(amendWarning_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("commitFormProgress"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->hide();
    column->addWidget(progress_);

    error_ = errorLabel(QStringLiteral("commitFormError"), QStringLiteral("bodyMedium"), this);
    // Selectable, so the user can copy an engine or server message.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("commitFormCancel"));
    cancel_->setProperty("variant", QStringLiteral("text"));
    // Neither button is an auto-default, so a plain Return in a dialog does not press them; the
    // shortcuts below do the submitting.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (config_.onCancel) config_.onCancel();
    });
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("commitFormButton"));
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, [this] { submit(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(button_);
    column->addSpacing(2);
    column->addLayout(buttons);

    // Both the main Return key and the keypad Enter with the primary modifier submit. They fire
    // only while focus is inside this form, and auto-repeat is off so a held key does not start a
    // second commit. `submit` still checks `canStart`.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(AppShortcuts::primary(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this] { submit(); });
    }
    // A first fit with whatever font is known now; `showEvent` fits again once the style applies.
    fitMessageHeight();
}

// `storedPath` and `isInline` are not taken over. The form keeps the repository and the layout it
// was built with, and `build` chose the inline widgets only once. `mergeChanged` is computed
// before `config_` is overwritten.
void CommitForm::setConfig(CommitFormConfig config) {
    const bool mergeChanged = config.mergeMessage != config_.mergeMessage;
    // Nothing left to commit: the next staged change is a new one.
    if (!config.canCommit) committed_ = false;
    config_.canCommit = config.canCommit;
    config_.canAmend = config.canAmend;
    config_.lastCommitPushed = config.lastCommitPushed;
    config_.mergeMessage = std::move(config.mergeMessage);
    config_.merging = config.merging;
    config_.ownerBusy = config.ownerBusy;
    config_.holdBusy = std::move(config.holdBusy);
    config_.onCommitted = std::move(config.onCommitted);
    config_.onAmended = std::move(config.onAmended);
    config_.onCancel = std::move(config.onCancel);
    // Only a blank field follows the merge message. For example, a merge starting prefills it, and
    // a merge ending sets it empty.
    if (mergeChanged && message_->toPlainText().trimmed().isEmpty()) {
        message_->setPlainText(config_.mergeMessage.value_or(QString()));
    }
    refresh();
}

// Example: `canCommit` true but `committed_` true, no amend → false. With the amend box ticked →
// true even when `canCommit` is false, since an amend needs no new staged change.
bool CommitForm::canStart() const {
    return !busy_ && !config_.ownerBusy && ((config_.canCommit && !committed_) || amend_);
}

void CommitForm::submit() {
    if (!canStart()) return;
    runDetached(commit(), "commit");
}

// The one-time setup is guarded by `prefillStarted_`: the AI watch, the localization hookup and
// the author prefill. Later shows only refit the height.
void CommitForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitMessageHeight();  // the style sheet's font and padding are known now
    if (prefillStarted_) return;
    prefillStarted_ = true;
    // The watch returns the current value at once and calls back on every later change.
    aiAvailable_ = ProviderContainer::of(this).watch(aiAvailableProvider, this, [this](bool available) {
        aiAvailable_ = available;
        refresh();
    });
    if (auto* scope = LocalizationScope::of(this)) {
        connect(scope, &LocalizationScope::changed, this, [this] { retranslate(); });
    }
    retranslate();
    runDetached(prefillAuthor(), "author prefill");
}

void CommitForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitMessageHeight();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Icons are drawn in fixed theme colours, so they are redrawn when the palette or style
        // changes.
        button_->setIcon(MaterialIcons::icon(QStringLiteral("check"), AppTheme::current().scheme.onPrimary));
        suggest_->setIcon(MaterialIcons::icon(QStringLiteral("auto_awesome"), AppTheme::current().scheme.primary));
    }
}

// Runs at construction, at first show and on every locale change. The note is rebuilt from the
// stored `notSent_` list, so it too follows the new language.
void CommitForm::retranslate() {
    const AppLocalizations& texts = l10n(this);
    messageLabel_->setText(texts.commitFormMessage());
    message_->setAccessibleName(texts.commitFormMessage());
    if (authorTitle_) {
        authorTitle_->setText(texts.commitFormAuthor());
        authorRow_->setAccessibleName(texts.commitFormAuthor());
    }
    nameLabel_->setText(texts.commitFormAuthor());
    name_->setAccessibleName(texts.commitFormAuthor());
    emailLabel_->setText(texts.commitFormAuthorEmail());
    email_->setAccessibleName(texts.commitFormAuthorEmail());
    amendBox_->setText(texts.commitFormAmend());
    amendWarning_->setText(texts.commitFormAmendPushed());
    messageCheck_->setText(texts.commitFormMessageEmpty());
    nameCheck_->setText(texts.commitFormNameEmpty());
    emailCheck_->setText(texts.commitFormEmailInvalid());
    cancel_->setText(texts.commitFormCancel());
    suggest_->setText(texts.commitFormSuggest());
    suggest_->setIcon(MaterialIcons::icon(QStringLiteral("auto_awesome"), AppTheme::current().scheme.primary));
    setSuggestionNote(notSent_);
    button_->setIcon(MaterialIcons::icon(QStringLiteral("check"), AppTheme::current().scheme.onPrimary));
    updateAuthorLine();
    refresh();
}

// The single place that derives widget state. Anything that changes `busy_`, `amend_`,
// `committed_`, `aiAvailable_` or `config_` calls it afterwards.
void CommitForm::refresh() {
    const AppLocalizations& texts = l10n(this);
    message_->setEnabled(!busy_);
    name_->setEnabled(!busy_);
    email_->setEnabled(!busy_);
    // An amend is never offered during a merge.
    const bool amendOffered = config_.canAmend && !config_.mergeMessage;
    if (!amendOffered && amend_) {
        // A merge began or HEAD went: an amend is no longer possible here.
        const QSignalBlocker block(amendBox_);
        amendBox_->setChecked(false);
        amend_ = false;
        rememberedAmendMessage_.reset();
    }
    amendBox_->setVisible(amendOffered);
    amendBox_->setEnabled(!busy_ && !config_.ownerBusy);
    amendWarning_->setVisible(amendOffered && amend_ && config_.lastCommitPushed);
    progress_->setVisible(busy_);
    suggestionPlace_->setVisible(aiAvailable_ && !config_.mergeMessage);
    suggest_->setEnabled(!busy_ && config_.canCommit);
    cancel_->setVisible(bool(config_.onCancel));
    // A suggestion never keeps the user in the form: leaving drops it.
    cancel_->setEnabled(!busy_ || suggesting_);
    // Priority: amend first, then finishing a merge, else a plain commit.
    button_->setText(amend_              ? texts.commitFormAmendButton()
                     : config_.merging ? texts.commitFormFinishMerge()
                                       : texts.commitFormCommit());
    button_->setEnabled(canStart());
}

// Repeated calls with the same value do nothing, so `busyChanged` fires only on real transitions.
void CommitForm::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    refresh();
    emit busyChanged(busy);
}

void CommitForm::setError(const QString& text) {
    error_->setText(text);
    // An empty text hides the line.
    error_->setVisible(!text.isEmpty());
}

// The name is trimmed, so "  " fails. The email only needs an '@' anywhere, so "a@b" passes and
// "ab" fails.
bool CommitForm::validate() {
    const bool badMessage = message_->toPlainText().trimmed().isEmpty();
    const bool badName = name_->text().trimmed().isEmpty();
    const bool badEmail = !email_->text().contains(u'@');
    mark(message_, messageCheck_, badMessage);
    mark(name_, nameCheck_, badName);
    mark(email_, emailCheck_, badEmail);
    // A check under a closed row would go unseen.
    if ((badName || badEmail) && authorRow_) setAuthorOpen(true);
    // The next keys go into the field to fix, not to the button that was pressed.
    QWidget* fix = badMessage ? static_cast<QWidget*>(message_) : badName ? name_ : badEmail ? email_ : nullptr;
    if (fix) fix->setFocus(Qt::OtherFocusReason);
    return !badMessage && !badName && !badEmail;
}

void CommitForm::updateAuthorLine() {
    if (!authorLine_) return;
    // As the commit will carry them.
    const QString name = name_->text().trimmed();
    const QString email = email_->text().trimmed();
    // Example: name "Ada" and an empty email give "Ada <>". Only both empty give an empty line.
    authorLine_->setFullText(name.isEmpty() && email.isEmpty() ? QString()
                                                               : name + QStringLiteral(" <") + email + u'>');
}

// Inline only; the dialog form has no row and always shows the fields.
void CommitForm::setAuthorOpen(bool open) {
    if (!authorRow_ || authorOpen_ == open) return;
    authorOpen_ = open;
    authorBody_->setVisible(open);
    if (auto* chevron = authorRow_->findChild<MaterialIconLabel*>(QStringLiteral("commitFormAuthorChevron"))) {
        chevron->setIconName(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    }
}

void CommitForm::fitMessageHeight() {
    // 3 lines at least, 8 at most; longer messages scroll inside the field.
    const int lines = std::clamp(int(message_->document()->documentLayout()->documentSize().height()), 3, 8);
    const QMargins margins = message_->contentsMargins();
    // Example: 3 lines × spacing 17 + 2 × margin 4 + frame 2 × 1 = 61 pixels when the contents
    // margins are zero.
    const int height = lines * message_->fontMetrics().lineSpacing() +
                       int(2 * message_->document()->documentMargin()) + margins.top() + margins.bottom() +
                       2 * message_->frameWidth();
    message_->setFixedHeight(height);
}

// Ticking fills the HEAD message only into a blank field, so a typed message is kept. Unticking
// clears the message only while it still equals the filled-in HEAD message; an edited one stays.
void CommitForm::onAmendToggled(bool on) {
    amend_ = on;
    refresh();
    if (on) {
        if (message_->toPlainText().trimmed().isEmpty()) runDetached(fillAmendMessage(), "amend message");
        return;
    }
    if (rememberedAmendMessage_ && message_->toPlainText() == *rememberedAmendMessage_) message_->clear();
    rememberedAmendMessage_.reset();
}

// The repository's identity is tried first, and the global author only when the repository has
// none. `authorFromRepo_` records which one it was, so `commit` saves a global author only for
// identities not from the repository.
QCoro::Task<> CommitForm::prefillAuthor() {
    QPointer<CommitForm> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    QCoro::Task<std::optional<GitAuthor>> own = repoAuthor(*container, config_.storedPath);
    std::optional<GitAuthor> author = co_await own;
    const bool fromRepo = author.has_value();
    if (!author && container) {
        QCoro::Task<std::optional<GitAuthor>> global = globalAuthor(*container);
        std::optional<GitAuthor> found = co_await global;
        author = std::move(found);
    }
    // Results for a closed form are dropped; `prefilled` then never fires.
    if (!self) co_return;
    self->authorFromRepo_ = fromRepo;
    if (author) {
        self->name_->setText(author->name);
        self->email_->setText(author->email);
    }
    // Emitted with or without an identity found.
    emit self->prefilled();
}

QCoro::Task<> CommitForm::fillAmendMessage() {
    QPointer<CommitForm> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    // Copied before the awaits, since `this` may be gone after them.
    const QString storedPath = config_.storedPath;
    std::optional<QString> headMessage;
    try {
        QFuture<QString> resolving = container->read(cloneLocationsProvider)->resolve(storedPath);
        const QString folder = co_await resolving;
        if (!container) co_return;
        HistoryFilter head;
        head.refs = {QStringLiteral("HEAD")};
        // One commit reached from HEAD, the last one.
        QFuture<CommitHistory> reading = container->read(gitServiceProvider)->history(folder, head, 1);
        const CommitHistory history = co_await reading;
        if (!history.commits.isEmpty()) headMessage = history.commits.first().fullMessage();
    } catch (...) {
        co_return;  // no message to offer; the field stays as it is
    }
    // A message arriving late is dropped when the user unticked amend or typed something
    // meanwhile.
    if (!self || !headMessage || !self->amend_ || !self->message_->toPlainText().trimmed().isEmpty()) co_return;
    // Remembered so that unticking can clear exactly this text.
    self->rememberedAmendMessage_ = *headMessage;
    self->message_->setPlainText(*headMessage);
}

// Validation comes before anything else, so invalid input never takes the owner's hold or sets
// busy.
QCoro::Task<> CommitForm::commit() {
    if (!validate()) co_return;
    std::shared_ptr<void> ownerHold;
    if (config_.holdBusy) {
        ownerHold = config_.holdBusy();
        if (!ownerHold) co_return;  // an operation of the owner runs; its end enables the button again
    }
    QPointer<CommitForm> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    setBusy(true);
    setError(QString());
    // A snapshot of every input, taken before the awaits, so edits made while the engine works
    // don't change this commit.
    const bool amend = amend_;
    const QString message = message_->toPlainText();
    // Name and email are trimmed; the message goes as typed.
    const GitAuthor identity{name_->text().trimmed(), email_->text().trimmed()};
    const bool fromRepo = authorFromRepo_;
    const QString storedPath = config_.storedPath;
    QString shortId;
    try {
        QFuture<QString> resolving = container->read(cloneLocationsProvider)->resolve(storedPath);
        const QString folder = co_await resolving;
        if (!container) co_return;
        auto git = container->read(gitServiceProvider);
        QFuture<QString> writing = amend ? git->amend(folder, identity.email, identity.name, message)
                                         : git->commit(folder, identity.email, identity.name, message);
        const QString id = co_await writing;
        shortId = id;
    } catch (...) {
        // The exception is taken inside the catch, before the form's state is checked.
        const std::exception_ptr failure = std::current_exception();
        if (!self) co_return;
        // On failure the message, author and amend state stay, so the user can retry at once.
        self->setError(describeError(l10n(self), failure));
        self->setBusy(false);
        co_return;
    }
    // The owner's hold is released as soon as the engine has answered, before the form is reset
    // and the owner is called. The global author is saved even if the form has gone.
    ownerHold.reset();
    if (!fromRepo) runDetached(saveGlobalAuthor(container, identity), "global author");
    if (!self) co_return;
    // `clear()` fires `textChanged` with empty text, which leaves `committed_` as set below.
    self->message_->clear();
    self->setSuggestionNote({});
    mark(self->message_, self->messageCheck_, false);
    {
        const QSignalBlocker block(self->amendBox_);
        self->amendBox_->setChecked(false);
    }
    self->amend_ = false;
    self->rememberedAmendMessage_.reset();
    // Keeps the button disabled until the owner reports nothing left to commit, or the user types
    // a new message.
    self->committed_ = true;
    self->setBusy(false);
    // An amend goes to `onAmended` when that is set, otherwise to `onCommitted`; a plain commit
    // always goes to `onCommitted`.
    const auto& receiver = amend && self->config_.onAmended ? self->config_.onAmended : self->config_.onCommitted;
    if (receiver) {
        const auto handOver = receiver;  // the owner may replace the form's configuration meanwhile
        handOver(shortId);
    }
}

}  // namespace zorvik

namespace zorvik {

// The list is kept so `retranslate` can rebuild the note. Example: {"a.bin", "b.lock"} becomes
// "a.bin, b.lock" inside the localized text; an empty list hides the note.
void CommitForm::setSuggestionNote(const QStringList& notSent) {
    notSent_ = notSent;
    suggestionNote_->setText(notSent.isEmpty() ? QString() : l10n(this).commitFormNotSent(notSent.join(QStringLiteral(", "))));
    suggestionNote_->setVisible(!notSent.isEmpty());
}

QCoro::Task<> CommitForm::suggest() {
    QPointer<CommitForm> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    try {
        // Consent is asked in a dialog only when it is not yet stored, and it is stored before any
        // diff is sent.
        QFuture<bool> asking = container->read(localSettingsProvider)->aiConsent();
        const bool consent = co_await asking;
        if (!consent) {
            if (!self) co_return;
            const AppLocalizations& texts = l10n(self);
            ConfirmOptions question;
            question.name = QStringLiteral("aiConsentDialog");
            question.parts = QStringLiteral("aiConsent");
            question.title = texts.aiConsentTitle();
            question.text = texts.aiConsentText();
            question.confirmLabel = texts.aiConsentAgree();
            QCoro::Task<bool> confirming = confirmAction(self, question);
            const bool agreed = co_await confirming;
            // A refusal, or a container that went away, ends the suggestion silently.
            if (!agreed || !container) co_return;
            QFuture<void> storing = container->read(localSettingsProvider)->setAiConsent();
            co_await storing;  // stored before anything is sent
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Busy was not set yet, so only the error needs showing.
        if (self) self->setError(describeError(l10n(self), failure));
        co_return;
    }
    // Checked again after the dialog: a commit or suggestion started meanwhile makes this one give
    // up.
    if (!self || !container || busy_) co_return;

    // The language of the answer, named in German, as the UI speaks now.
    const QString code = LocalizationScope::of(this) ? LocalizationScope::of(this)->languageCode() : QString();
    const QString language = code == QStringLiteral("it")   ? QStringLiteral("Italienisch")
                             : code == QStringLiteral("en") ? QStringLiteral("Englisch")
                                                            : QStringLiteral("Deutsch");
    // Set before `setBusy`, so `refresh` leaves Cancel enabled and `isCommitting` reports false.
    suggesting_ = true;
    setBusy(true);
    setError(QString());
    setSuggestionNote({});
    const QString storedPath = config_.storedPath;
    std::exception_ptr failure;
    std::optional<CommitSuggestion> suggestion;
    try {
        QFuture<QString> resolving = container->read(cloneLocationsProvider)->resolve(storedPath);
        const QString folder = co_await resolving;
        // A form closed meanwhile has nobody to show a suggestion to: nothing is sent.
        if (!self || !container) co_return;
        // Wrapped so that each prompt reaches the real suggester only while this form still
        // exists.
        auto suggester = std::make_shared<WhileFormOpen>(container->read(commitMessageSuggesterProvider), self);
        try {
            QCoro::Task<CommitSuggestion> first = suggestCommitMessage(suggester, folder, language);
            CommitSuggestion made = co_await first;
            suggestion = std::move(made);
        } catch (const AiUnavailableException& problem) {
            // Only a rejected key is handled here; any other AI problem goes to the outer catch
            // and is shown.
            if (problem.problem() != AiProblem::keyInvalid) throw;
            failure = std::current_exception();
        }
        // Reached without a suggestion only after a rejected key.
        if (!suggestion) {
            // The key was missing or rejected: offer the key dialog, then try once more.
            if (!self) co_return;
            QCoro::Task<bool> keying = showGeminiKeyDialog(self);
            const bool saved = co_await keying;
            // If the dialog is closed without saving, the first failure stays and is shown. After
            // a save, a failure of the second try goes to the outer catch.
            if (saved && self && container) {
                failure = nullptr;
                QCoro::Task<CommitSuggestion> second = suggestCommitMessage(suggester, folder, language);
                CommitSuggestion made = co_await second;
                suggestion = std::move(made);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A suggestion replaces whatever the field held. The note lists what was not sent with it.
    if (suggestion) {
        self->message_->setPlainText(suggestion->message);
        self->setSuggestionNote(suggestion->notSent);
    } else if (failure) {
        self->setError(describeError(l10n(self), failure));
    }
    // Cleared before `setBusy(false)`, so `refresh` sees the final state.
    self->suggesting_ = false;
    self->setBusy(false);
}

}  // namespace zorvik
