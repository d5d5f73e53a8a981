/*
 * Builds the SSH keys screen: a scrolling list with an agent card and one card per key, plus a
 * floating add button whose menu opens a dialog to generate or import a key. A Watcher rebuilds
 * the whole list whenever the key list, the default choice or the language changes. Cards and the
 * dialog reach the key service through the window's provider container, and after a successful
 * write they invalidate the key providers, which makes the watcher rebuild. The page starts
 * watching on its first show. Work that waits runs detached, and QPointer guards cover widgets or
 * containers that may be gone when it resumes.
 */
#include "features/ssh_keys/ssh_keys_page.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/circular_progress.h"
#include "core/ui/confirm_dialog.h"
#include "core/ui/dialog_result.h"
#include "core/ui/flow_layout.h"
#include "core/ui/focus_place.h"
#include "core/ui/form_parts.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "features/error_text/describe_error.h"
#include "features/ssh_keys/ssh_key_errors.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "l10n/localization_scope.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QStringDecoder>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

#include <cmath>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace {

// Compared with the default-id provider's value, which holds the service's agent id, also "agent",
// when the agent is chosen.
const QString kAgent = QStringLiteral("agent");

// A caption label in plain-text format, so key names and messages are shown literally, and
// word-wrapped. Its look comes from the "textStyle" and "tone" properties.
QLabel* smallText(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    return label;
}

// A small plain-text label flagged with the "chip" property, used for the default mark and the
// "~/.ssh" mark.
QLabel* chip(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("chip", true);
    return label;
}

// The system fixed-pitch font at the given point size, used for fingerprints, public lines and
// pasted keys.
QFont monospace(qreal pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

// A flat text button. With an empty icon name no icon is set, as for the "use as default" buttons.
QPushButton* textButton(const QString& text, const QString& icon, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("variant", QStringLiteral("text"));
    if (!icon.isEmpty()) {
        button->setIcon(MaterialIcons::icon(icon, IconRole::primary));
        // The glyph is drawn centred in a wider box: room between the icon and the label.
        button->setIconSize(QSize(26, 18));
    }
    return button;
}

// The heading row of a card: the title, then its chips.
QHBoxLayout* headingRow(const QString& title, const QString& objectName, QWidget* parent) {
    // The row is returned without a stretch. Callers add chips after the title and then a stretch,
    // so everything stays on the left.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* heading = new QLabel(title, parent);
    heading->setObjectName(objectName);
    heading->setTextFormat(Qt::PlainText);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    row->addWidget(heading);
    return row;
}

// Marks the frame as a card through a property and gives it the vertical column that its content
// goes into.
QVBoxLayout* cardColumn(QFrame* card) {
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 12, 8);
    column->setSpacing(6);
    return column;
}

// The public line, selectable and wrapped: its Base64 part has no spaces, so a label
// would run out of the card. The type and the key body break anywhere, filling each
// line; the comment after them moves to the next line whole where it fits there (the
// space before it widens to the line's end, so the text itself stays as it is). As
// high as its text.
class PublicKeyText : public QTextEdit {
public:
    PublicKeyText(const QString& text, QWidget* parent) : QTextEdit(parent) {
        setObjectName(QStringLiteral("sshPublicKey"));
        setReadOnly(true);
        setAcceptRichText(false);
        // The copy button is the keyboard's way to the key; a click still selects.
        setFocusPolicy(Qt::ClickFocus);
        setTabChangesFocus(true);
        setPlainText(text);
        setFont(monospace(9));
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The vertical size is fixed because the widget sets its own height from the laid-out
        // text. The card grows with it, and the widget never scrolls.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; padding: 0px; font-size: 9pt; }"));
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        // Two lines high only until the first resize measures the real text.
        setFixedHeight(fontMetrics().lineSpacing() * 2 + 4);
        // "type body comment": the space before the comment, if there is one.
        const qsizetype first = text.indexOf(u' ');
        // For "ssh-ed25519 AAAAC3 me" the first space is at 11 and commentSpace_ is 18. A line
        // with no second space, or no space at all, gives -1.
        commentSpace_ = first < 0 ? -1 : int(text.indexOf(u' ', first + 1));
    }

protected:
    // Lays the document out at the viewport's width, keeps the comment whole, and only then reads
    // the height, because moving the comment can add a line. The height is set only when it
    // changed, since setting it causes another resize.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        document()->setTextWidth(viewport()->width());
        keepCommentWhole();
        const int height = int(std::ceil(document()->size().height())) + 4;
        if (height != this->height()) setFixedHeight(height);
    }

private:
    // Widens only the space before the comment: word spacing on that single character adds `extra`
    // pixels to it, and merging keeps the rest of its format. Each change needs a new layout
    // before any line is measured.
    void setSpaceWidening(qreal extra) {
        QTextCursor cursor(document());
        cursor.setPosition(commentSpace_);
        cursor.setPosition(commentSpace_ + 1, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setFontWordSpacing(extra);
        cursor.mergeCharFormat(format);
    }

    // Whether the comment runs over more than one line.
    bool commentSplit() const {
        const QTextBlock block = document()->firstBlock();
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() == 0) return false;
        // block.length() counts the block separator, so length - 2 is the comment's last
        // character.
        const int end = block.length() - 2;
        // The comment is split when its first and last characters sit on different lines.
        return layout->lineForTextPosition(commentSpace_ + 1).lineNumber() != layout->lineForTextPosition(end).lineNumber();
    }

    // Resets any earlier widening so the comment's natural place is measured first. When the
    // comment is split but fits on one line, the space is widened to fill the rest of its line,
    // which pushes the whole comment onto the next one.
    void keepCommentWhole() {
        if (commentSpace_ < 0) return;
        setSpaceWidening(0);
        document()->setTextWidth(viewport()->width());
        if (!commentSplit()) return;
        const QString comment = document()->firstBlock().text().mid(commentSpace_ + 1);
        const QFontMetricsF metrics(font());
        // Longer than a line: it breaks like the key.
        if (metrics.horizontalAdvance(comment) > viewport()->width()) return;
        const QTextLine line = document()->firstBlock().layout()->lineForTextPosition(commentSpace_);
        const qreal rest = line.width() - (line.cursorToX(commentSpace_) + metrics.horizontalAdvance(u' '));
        for (qreal extra = std::max<qreal>(0, std::floor(rest)); extra <= rest + 8; extra += 1) {
            setSpaceWidening(extra);
            document()->setTextWidth(viewport()->width());
            if (!commentSplit()) return;
        }
        setSpaceWidening(0);
    }

    // Index of the space before the comment, or -1 when there is no comment and nothing needs
    // keeping whole.
    int commentSpace_ = -1;
};

// Drops cached provider values so that the page's watcher rebuilds. keysToo is false when only the
// default choice changed and the key list itself is still valid.
void invalidateKeys(ProviderContainer& container, bool keysToo) {
    if (keysToo) container.invalidate(sshKeysProvider);
    container.invalidate(defaultSshKeyIdProvider);
}

}  // namespace

// ---- page ---------------------------------------------------------------------------

SshKeysPage::SshKeysPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SshKeysPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    column->addWidget(bar_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("sshKeysList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    column->addWidget(scroll_, 1);

    // The add button is a child of the page but sits in no layout, so it floats over the list.
    // placeAddButton keeps it in the bottom right corner.
    addButton_ = new QPushButton(this);
    addButton_->setObjectName(QStringLiteral("sshKeysAdd"));
    addButton_->setProperty("variant", QStringLiteral("fab"));
    auto* menu = new QMenu(addButton_);
    menu->setObjectName(QStringLiteral("sshKeysAddMenu"));
    // Menu texts are left empty here and filled by the watcher in start, which finds the actions
    // by index. Generate must stay first and import second.
    QAction* generate = menu->addAction(QString());
    generate->setObjectName(QStringLiteral("sshKeysGenerate"));
    QAction* import = menu->addAction(QString());
    import->setObjectName(QStringLiteral("sshKeysImport"));
    connect(addButton_, &QPushButton::clicked, this, guarded("ssh keys add menu", [this, menu] {
                // Above the button, its right edge on the button's: the button sits in
                // the window's bottom right corner.
                const QSize size = menu->sizeHint();
                // With a button 56 wide and a menu 200 wide, the menu's left edge is at x = -144
                // from the button, and its bottom touches the button's top.
                menu->popup(addButton_->mapToGlobal(QPoint(addButton_->width() - size.width(), -size.height())));
            }));
    // Each menu choice opens the dialog through _add, looking the container up from the page at
    // click time. The task runs detached because the menu handler cannot wait for it.
    auto add = [this](Add what) {
        runDetached(_add(this, ProviderContainer::of(this), what), "add ssh key");
    };
    connect(generate, &QAction::triggered, this, guarded("generate ssh key", [add] { add(Add::generate); }));
    connect(import, &QAction::triggered, this, guarded("import ssh key", [add] { add(Add::import); }));
}

void SshKeysPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) start();
    QWidget::showEvent(event);
    placeAddButton();
}

void SshKeysPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAddButton();
}

void SshKeysPage::placeAddButton() {
    // adjustSize comes first because the button's size follows its text and icon, which the
    // watcher sets. The button then sits 24 pixels in from the right and bottom edges.
    addButton_->adjustSize();
    addButton_->move(width() - addButton_->width() - 24, height() - addButton_->height() - 24);
    // raise keeps the button drawn over the scroll area and its cards.
    addButton_->raise();
}

void SshKeysPage::start() {
    // Set first so that later shows do not add a second watcher. The Watcher is parented to the
    // page, and its callback runs again when a watched provider or the language changes.
    started_ = true;
    new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        const AsyncValue<QList<SshKey>> keys = w.watch(sshKeysProvider);
        const AsyncValue<std::optional<QString>> defaultId = w.watch(defaultSshKeyIdProvider);
        const AppLocalizations& texts = l10n(this);

        bar_->setTitle(texts.sshKeysTitle());
        addButton_->setText(texts.sshKeysAdd());
        addButton_->setToolTip(texts.sshKeysAdd());
        addButton_->setIcon(MaterialIcons::icon(QStringLiteral("add"), IconRole::onPrimaryContainer));
        // findChild returns the add menu, the button's only QMenu child. Its actions are indexed
        // in the order the constructor added them.
        const QList<QAction*> actions = addButton_->findChild<QMenu*>()->actions();
        actions[0]->setText(texts.sshKeysGenerate());
        actions[1]->setText(texts.sshKeysImport());

        // The old body's scroll position is read before the body is replaced, so a rebuild after a
        // change does not jump back to the top. It is zero before the first body.
        const int scrolled = scroll_->widget() ? scroll_->verticalScrollBar()->value() : 0;
        // Parented at once so that the cards find the window's language while they are built.
        auto* body = new QWidget(scroll_->viewport());
        body->setObjectName(QStringLiteral("sshKeysBody"));
        auto* centre = new QHBoxLayout(body);
        centre->setContentsMargins(16, 16, 16, 0);
        auto* content = new QWidget(body);
        // The content column is capped at maximumColumnWidth and centred between two equal
        // stretches on wide windows.
        content->setMaximumWidth(maximumColumnWidth);
        centre->addStretch(0);
        centre->addWidget(content, 1);
        centre->addStretch(0);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(smallText(texts.sshKeysIntro(), QStringLiteral("sshKeysIntro"), content));

        // While the default id is loading or has failed, chosen is none, so the marks below fall
        // back to the first key as if nothing was chosen. The agent card shows its mark only when
        // the value is exactly "agent".
        const std::optional<QString> chosen =
            defaultId.hasValue() && !defaultId.hasError() ? defaultId.value() : std::nullopt;
        // Three states: a failed list shows the error instead of any card, a loaded list shows the
        // agent card and then one card per key, and anything else shows a spinner.
        if (keys.hasError()) {
            auto* error = new QLabel(texts.errorWithMessage(describeError(texts, keys.error())), content);
            error->setObjectName(QStringLiteral("sshKeysError"));
            error->setTextFormat(Qt::PlainText);
            error->setWordWrap(true);
            error->setProperty("tone", QStringLiteral("error"));
            column->addWidget(error);
        } else if (keys.hasValue()) {
            column->addWidget(new AgentCard(chosen == kAgent, content));
            const QList<SshKey>& list = keys.value();
            if (list.isEmpty()) {
                column->addWidget(smallText(texts.sshKeysEmpty(), QStringLiteral("sshKeysEmpty"), content));
            }
            for (qsizetype i = 0; i < list.size(); ++i) {
                // Without a choice, or with a chosen key that no longer exists, the
                // first key is what credentials use.
                const bool chosenExists = chosen && std::any_of(list.begin(), list.end(), [&](const SshKey& k) {
                                              return k.id() == *chosen;
                                          });
                // At most one key card is marked, and none when the agent is chosen. For example,
                // with keys [home, work], chosen "work" marks work, chosen "gone" marks home as
                // the first, and chosen "agent" marks neither, because the agent card carries the
                // mark.
                const bool isDefault = chosen == kAgent ? false
                                       : chosenExists   ? list[i].id() == *chosen
                                                        : i == 0;
                column->addWidget(new KeyCard(list[i], isDefault, content));
            }
        } else {
            auto* progress = new CircularProgress(content);
            progress->setObjectName(QStringLiteral("sshKeysLoading"));
            column->addSpacing(24);
            column->addWidget(progress, 0, Qt::AlignHCenter);
        }
        // Room under the last card so that the floating button never covers it.
        column->addSpacing(96);
        column->addStretch(1);
        // The focus stays on the same control of the new cards (or the one now in its
        // place, after a key went), not on the Back button where Enter leaves the page.
        const FocusPlace focus = FocusPlace::of(scroll_->widget());
        // takeWidget hands back the old body without deleting it, so it is deleted here. Its cards
        // go with it, which is why the card tasks guard with QPointer and copy what they need
        // before awaiting.
        delete scroll_->takeWidget();
        scroll_->setWidget(body);
        // Restored once the new body is in place.
        scroll_->verticalScrollBar()->setValue(scrolled);
        // When neither the same control nor one in its place is found, the focus goes to the add
        // button.
        if (!focus.isEmpty() && !focus.restoreIn(body)) addButton_->setFocus(Qt::OtherFocusReason);
    });
}

// Opens the add dialog and waits for its answer. The dialog itself generates or imports and saves,
// so only an accepted result refreshes the list. The container is held through a QPointer because
// the window can close while the dialog is open, and then nothing is invalidated.
QCoro::Task<void> SshKeysPage::_add(QWidget* context, ProviderContainer& container, Add what) {
    QPointer<ProviderContainer> alive(&container);
    auto* dialog = new AddKeyDialog(what == Add::import, context);
    QFuture<int> answering = openDialog(dialog);
    const int result = co_await answering;
    if (result != QDialog::Accepted || !alive) co_return;
    invalidateKeys(*alive, true);
}

// ---- agent card ---------------------------------------------------------------------

AgentCard::AgentCard(bool isDefault, QWidget* parent) : QFrame(parent) {
    // The card reads the language from its parent while it is built, which is why the page parents
    // its body before adding cards.
    setObjectName(QStringLiteral("sshAgentCard"));
    const AppLocalizations& texts = l10n(parent);
    QVBoxLayout* column = cardColumn(this);
    QHBoxLayout* heading = headingRow(texts.sshAgentTitle(), QStringLiteral("sshAgentTitle"), this);
    if (isDefault) heading->addWidget(chip(texts.sshKeyDefaultChip(), QStringLiteral("sshDefaultChip"), this));
    heading->addStretch(1);
    column->addLayout(heading);
    column->addWidget(smallText(texts.sshAgentText(), QStringLiteral("sshAgentText"), this));
    // Only a card that is not the default offers the button. The default card gets a little
    // spacing in its place.
    if (!isDefault) {
        auto* row = new QHBoxLayout;
        QPushButton* use = textButton(texts.sshUseAsDefault(), QString(), QStringLiteral("sshUseAsDefault"), this);
        row->addWidget(use);
        row->addStretch(1);
        column->addLayout(row);
        connect(use, &QPushButton::clicked, this, guarded("agent as default", [this] {
                    // The task takes a QPointer and looks up the container and the service before
                    // its first await, while the card still exists. A failed write is swallowed
                    // and the list stays as it was. On success only the default id is invalidated,
                    // because the key list did not change.
                    runDetached(
                        [](QPointer<AgentCard> self) -> QCoro::Task<void> {
                            ProviderContainer& container = ProviderContainer::of(self);
                            QPointer<ProviderContainer> alive(&container);
                            auto service = container.read(sshKeyServiceProvider);
                            try {
                                auto pending = service->setDefault(kAgent);
                                co_await pending;
                            } catch (...) {
                                co_return;  // the page stays as it was
                            }
                            if (alive) invalidateKeys(*alive, false);
                        }(this),
                        "agent as default");
                }));
    } else {
        column->addSpacing(6);
    }
}

// ---- key card -----------------------------------------------------------------------

KeyCard::KeyCard(SshKey key, bool isDefault, QWidget* parent) : QFrame(parent), key_(std::move(key)) {
    // The card keeps its own copy of the key, so the copy, default and delete actions use the key
    // as it was when the list was built.
    setObjectName(QStringLiteral("sshKeyCard"));
    setProperty("keyId", key_.id());
    const AppLocalizations& texts = l10n(parent);
    QVBoxLayout* column = cardColumn(this);
    QHBoxLayout* heading = headingRow(key_.name(), QStringLiteral("sshKeyName"), this);
    // Folder keys carry a "~/.ssh" chip, and only stored keys get a delete button further down.
    if (key_.isSystemKey()) heading->addWidget(chip(QStringLiteral("~/.ssh"), QStringLiteral("sshSystemChip"), this));
    if (isDefault) heading->addWidget(chip(texts.sshKeyDefaultChip(), QStringLiteral("sshDefaultChip"), this));
    heading->addStretch(1);
    column->addLayout(heading);

    if (key_.isSystemKey()) {
        column->addWidget(smallText(texts.sshSystemKeyText(), QStringLiteral("sshSystemKeyText"), this));
        if (key_.encrypted()) {
            column->addWidget(smallText(texts.sshSystemKeyEncrypted(), QStringLiteral("sshSystemKeyEncrypted"), this));
        }
    }
    const QString publicLine = key_.publicKey();
    // Without a public line the card says so, shows no fingerprint or public text, and the copy
    // button below is disabled.
    if (publicLine.isEmpty()) {
        column->addWidget(smallText(texts.sshNoPublicFile(), QStringLiteral("sshNoPublicFile"), this));
    } else {
        // Type and fingerprint are separated by two spaces and can be selected with the mouse.
        auto* fingerprint = new QLabel(key_.type() + QStringLiteral("  ") + key_.fingerprint(), this);
        fingerprint->setObjectName(QStringLiteral("sshKeyFingerprint"));
        fingerprint->setTextFormat(Qt::PlainText);
        fingerprint->setFont(monospace(9));
        fingerprint->setProperty("tone", QStringLiteral("variant"));
        fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(fingerprint);
        auto* label = new QLabel(texts.sshPublicKeyLabel(), this);
        label->setObjectName(QStringLiteral("sshPublicKeyLabel"));
        label->setProperty("textStyle", QStringLiteral("labelMedium"));
        column->addSpacing(4);
        column->addWidget(label);
        column->addWidget(new PublicKeyText(publicLine, this));
    }

    // Wraps where the card is narrow or the language's words are long.
    auto* row = new FlowLayout(nullptr, 4, 2);
    row->setObjectName(QStringLiteral("sshKeyActions"));
    QPushButton* copy = textButton(texts.sshCopyPublicKey(), QStringLiteral("content_copy"),
                                   QStringLiteral("sshCopyPublicKey"), this);
    copy->setEnabled(!publicLine.isEmpty());
    row->addWidget(copy);
    connect(copy, &QPushButton::clicked, this, guarded("copy public key", [this] {
                // Copies the public line from key_ at click time and shows a short notice on the
                // card.
                QGuiApplication::clipboard()->setText(key_.publicKey());
                showPlainNotice(this, l10n(this).sshPublicKeyCopied());
            }));
    // The default key has no "use as default" button.
    if (!isDefault) {
        QPushButton* use = textButton(texts.sshUseAsDefault(), QString(), QStringLiteral("sshUseAsDefault"), this);
        row->addWidget(use);
        connect(use, &QPushButton::clicked, this,
                guarded("key as default", [this] { runDetached(useAsDefault(), "key as default"); }));
    }
    if (!key_.isSystemKey()) {
        QPushButton* remove = textButton(texts.sshDeleteKey(), QStringLiteral("delete_outline"),
                                         QStringLiteral("sshDeleteKey"), this);
        // textButton set a primary-role icon; it is replaced with the error-role one to match the
        // error tone of the delete action.
        remove->setIcon(MaterialIcons::icon(QStringLiteral("delete_outline"), IconRole::error));
        remove->setProperty("tone", QStringLiteral("error"));
        row->addTrailing(remove);
        connect(remove, &QPushButton::clicked, this,
                guarded("delete key", [this] { runDetached(this->remove(), "delete key"); }));
    }
    column->addLayout(row);
}

// The container, the service and the id are all taken while the card still exists, because a list
// rebuild can delete the card during the await. After the await only the guarded container is
// used. A failed write leaves the page unchanged, while success invalidates both the key list and
// the default id.
QCoro::Task<void> KeyCard::useAsDefault() {
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    auto service = container->read(sshKeyServiceProvider);
    const QString id = key_.id();
    try {
        auto pending = service->setDefault(id);
        co_await pending;
    } catch (...) {
        co_return;  // the page stays as it was
    }
    if (container) invalidateKeys(*container, true);
}

// Asks first. The id and name are copied before the dialog opens because a list rebuild can delete
// the card while it is open. Nothing happens when the user declines or the container is gone. A
// failed removal is swallowed, and a successful one refreshes the list.
QCoro::Task<void> KeyCard::remove() {
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    const QString id = key_.id();
    const QString name = key_.name();
    auto asking = _confirmDelete(this, name);
    const bool confirmed = co_await asking;
    if (!confirmed || !container) co_return;
    auto service = container->read(sshKeyServiceProvider);
    try {
        auto pending = service->deleteKey(id);
        co_await pending;
    } catch (...) {
        co_return;  // the page stays as it was
    }
    if (container) invalidateKeys(*container, true);
}

// This is not a coroutine itself: it returns the confirmation task, whose result tells remove
// whether the user confirmed deletion.
QCoro::Task<bool> KeyCard::_confirmDelete(QWidget* context, QString keyName) {
    const AppLocalizations& texts = l10n(context);
    return confirmDestructive(context, QStringLiteral("sshDeleteDialog"), texts.sshDeleteTitle(),
                              texts.sshDeleteText(keyName), texts.sshDeleteKey(), QStringLiteral("sshDelete"));
}

// ---- add dialog ---------------------------------------------------------------------

AddKeyDialog::AddKeyDialog(bool import, QWidget* parent) : QDialog(parent), import_(import) {
    // The dialog deletes itself when closed, so _add keeps only its answer. Import mode adds the
    // private-key field, its check and the file button; otherwise privateKey_ stays null, which
    // runChecks and _submit test.
    setObjectName(QStringLiteral("sshAddKeyDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    const QString title = import ? texts.sshKeysImport() : texts.sshKeysGenerate();
    setWindowTitle(title);
    setFixedWidth(width);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 22, 0, 18);
    outer->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    heading->setContentsMargins(24, 0, 24, 0);
    outer->addWidget(heading);

    // The form scrolls inside the dialog when the screen is too small, and setError scrolls it to
    // the message.
    scroll_ = new FittingScrollArea(this);
    auto* scroll = scroll_;
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("sshAddKeyForm"));
    // The dialog's own surface behind the fields, not the page's.
    form->setStyleSheet(QStringLiteral("QWidget#sshAddKeyForm { background: transparent; }"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(6);

    // Makes a hidden error label for one field; runChecks fills it and shows it.
    auto check = [form](const QString& objectName) {
        auto* label = new QLabel(form);
        label->setObjectName(objectName);
        label->setProperty("textStyle", QStringLiteral("bodySmall"));
        label->setProperty("tone", QStringLiteral("error"));
        label->hide();
        return label;
    };

    name_ = new QLineEdit(form);
    name_->setObjectName(QStringLiteral("sshKeyNameField"));
    name_->setPlaceholderText(texts.sshFieldName());
    name_->setAccessibleName(texts.sshFieldName());
    column->addWidget(name_);
    nameCheck_ = check(QStringLiteral("sshKeyNameCheck"));
    column->addWidget(nameCheck_);

    if (import) {
        column->addSpacing(6);
        privateKey_ = new QPlainTextEdit(form);
        privateKey_->setObjectName(QStringLiteral("sshPrivateKeyField"));
        privateKey_->setPlaceholderText(texts.sshFieldPrivateKey());
        privateKey_->setAccessibleName(texts.sshFieldPrivateKey());
        privateKey_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        privateKey_->setWordWrapMode(QTextOption::WrapAnywhere);
        // Outlined, as a box for pasted text; the focus outline as thick as every field's.
        privateKey_->setStyleSheet(
            QStringLiteral("QPlainTextEdit { font-size: 12pt; border: 1px solid %1; padding: 9px 11px; }"
                           "QPlainTextEdit:focus { border: 2px solid %2; padding: 8px 10px; }")
                .arg(SchemeColors::outline(palette()).name(), SchemeColors::primary(palette()).name()));
        privateKey_->setFont(monospace(12));
        // The box is between four and eight text lines plus its padding. With a line spacing of 19
        // it is 100 to 176 pixels high.
        const int line = QFontMetrics(privateKey_->font()).lineSpacing();
        privateKey_->setMinimumHeight(4 * line + 24);
        privateKey_->setMaximumHeight(8 * line + 24);
        column->addWidget(privateKey_);
        privateKeyCheck_ = check(QStringLiteral("sshPrivateKeyCheck"));
        column->addWidget(privateKeyCheck_);
        chooseFile_ = textButton(texts.sshChooseFile(), QStringLiteral("folder_open"), QStringLiteral("sshChooseFile"), form);
        column->addWidget(chooseFile_, 0, Qt::AlignLeft);
        connect(chooseFile_, &QPushButton::clicked, this, guarded("choose key file", [this] { _pickFile(); }));
    }

    column->addSpacing(6);
    passphrase_ = new QLineEdit(form);
    passphrase_->setObjectName(QStringLiteral("sshPassphraseField"));
    passphrase_->setPlaceholderText(texts.sshFieldPassphrase());
    passphrase_->setAccessibleName(texts.sshFieldPassphrase());
    passphrase_->setEchoMode(QLineEdit::Password);
    column->addWidget(passphrase_);

    error_ = new QLabel(form);
    error_->setObjectName(QStringLiteral("sshAddKeyError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setProperty("tone", QStringLiteral("error"));
    error_->hide();
    column->addSpacing(4);
    column->addWidget(error_);
    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 0, 24, 0);
    row->addStretch(1);
    cancel_ = new QPushButton(texts.dialogCancel(), this);
    cancel_->setObjectName(QStringLiteral("sshAddKeyCancel"));
    cancel_->setProperty("variant", QStringLiteral("text"));
    // Neither button is auto-default, so Enter in a field presses neither of them.
    cancel_->setAutoDefault(false);
    submit_ = new QPushButton(import ? texts.sshImportButton() : texts.sshGenerateButton(), this);
    submit_->setObjectName(QStringLiteral("sshAddKeySubmit"));
    submit_->setAutoDefault(false);
    row->addWidget(cancel_);
    row->addWidget(submit_);
    outer->addLayout(row);

    // Cancel rejects at once. Submit runs the detached task that validates, saves and closes.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_, &QPushButton::clicked, this,
            guarded("submit ssh key", [this] { runDetached(_submit(), "submit ssh key"); }));
    name_->setFocus();
}

// Every field is checked rather than stopping at the first failure, so all messages show at once,
// and a good field has its message and error mark cleared. A name made only of spaces counts as
// empty, and a blank private key shows the invalid-key text.
bool AddKeyDialog::runChecks() {
    const AppLocalizations& texts = l10n(this);
    bool ok = true;
    auto mark = [&ok](QWidget* field, QLabel* check, bool bad, const QString& text) {
        check->setText(bad ? text : QString());
        check->setVisible(bad);
        markFieldError(field, bad);
        if (bad) ok = false;
    };
    mark(name_, nameCheck_, name_->text().trimmed().isEmpty(), texts.sshNameEmpty());
    if (privateKey_) {
        mark(privateKey_, privateKeyCheck_, privateKey_->toPlainText().trimmed().isEmpty(), texts.sshInvalidKey());
    }
    return ok;
}

// busy_ also makes _submit ignore further clicks while a save is running. The fields stay
// editable.
void AddKeyDialog::setBusy(bool busy) {
    busy_ = busy;
    cancel_->setEnabled(!busy);
    submit_->setEnabled(!busy);
}

void AddKeyDialog::setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
    if (text.isEmpty()) return;
    // Where the screen is too small for the whole form, the message still shows.
    QTimer::singleShot(0, this, [self = QPointer<AddKeyDialog>(this)] {
        if (self) self->scroll_->ensureWidgetVisible(self->error_);
    });
}

// Runs one save at a time, and only when the fields pass their checks. The name is trimmed, but
// the passphrase is taken as typed, and the private text goes to the service untrimmed because the
// service trims it itself. The failure is kept and looked at only after checking that the dialog
// still exists. Success closes the dialog as accepted. A format error shows the encrypted or
// invalid-key message, anything else shows a described error, and the buttons come back only on
// failure.
QCoro::Task<void> AddKeyDialog::_submit() {
    if (busy_ || !runChecks()) co_return;
    QPointer<AddKeyDialog> self(this);
    setBusy(true);
    setError(QString());
    auto service = ProviderContainer::of(this).read(sshKeyServiceProvider);
    const QString name = name_->text().trimmed();
    const QString passphrase = passphrase_->text();
    const QString privateText = privateKey_ ? privateKey_->toPlainText() : QString();
    std::exception_ptr failure;
    try {
        if (import_) {
            auto pending = service->import(name, privateText, passphrase);
            co_await pending;
        } else {
            auto pending = service->generate(name, passphrase);
            co_await pending;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        done(QDialog::Accepted);
        co_return;
    }
    const AppLocalizations& texts = l10n(this);
    try {
        std::rethrow_exception(failure);
    } catch (const SshKeyFormatException& e) {
        setError(e.encrypted() ? texts.sshKeyEncryptedError() : texts.sshInvalidKey());
    } catch (...) {
        setError(texts.errorWithMessage(describeError(texts, std::current_exception())));
    }
    setBusy(false);
}

// The user's ~/.ssh folder when it exists, otherwise the home folder.
QString AddKeyDialog::keyFileFolder() {
    const QDir ssh(QDir::home().filePath(QStringLiteral(".ssh")));
    return ssh.exists() ? ssh.absolutePath() : QDir::homePath();
}

// The chooser opens window-modal and deletes itself on close, and its handler is guarded by a
// QPointer to the dialog. An empty path, a file that cannot be opened, or text that is not strict
// UTF-8 changes nothing; otherwise the file's text replaces the field. privateKey_ exists here
// because the button is built only in import mode.
void AddKeyDialog::_pickFile() {
    auto* chooser = new QFileDialog(this, l10n(this).sshChooseFile());
    chooser->setObjectName(QStringLiteral("sshKeyFileDialog"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setDirectory(keyFileFolder());
    QPointer<AddKeyDialog> self(this);
    connect(chooser, &QFileDialog::fileSelected, this, guarded("read key file", [self](const QString& path) {
                if (!self || path.isEmpty()) return;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) return;
                QStringDecoder utf8(QStringDecoder::Utf8);
                const QString text = utf8.decode(file.readAll());
                // A file that is no UTF-8 text leaves the field as it was.
                if (utf8.hasError()) return;
                self->privateKey_->setPlainText(text);
            }));
    chooser->open();
}

}  // namespace zorvik
