/*
 * Builds the settings page of one cloned repository and its parts: address rows with copy buttons,
 * cards for remotes, a folder section that opens a terminal or the file manager, and the form that
 * holds them. On its first show the page resolves the stored clone path and then reads the local
 * identity, the global author, the ".gitignore" text and the remotes, one after another. Only
 * after all of these succeed does it build the form around the name, email and editor widgets made
 * in the constructor. Until then the pointers to the form's widgets stay null, so retranslate,
 * setSaving, setErrorText and applyOwnIdentity test them or loaded_ first. Saving takes the busy
 * hold, writes the identity and then the ".gitignore" text, and pops the page with true when both
 * succeed.
 */
#include "features/repo_settings/repo_settings_page.h"

#include "core/async/guarded.h"
#include "core/git/git_service_provider.h"
#include "core/git/url_rules.h"
#include "core/platform/desktop_launcher.h"
#include "core/platform/platform_errors.h"
#include "core/state/watcher.h"
#include "core/storage/clone_locations.h"
#include "core/ui/app_bar.h"
#include "core/ui/circular_progress.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "features/error_text/describe_error.h"
#include "features/repositories/global_author.h"
#include "features/repositories/identity_fields.h"
#include "features/repo_settings/still_shown.h"
#include "l10n/localization_scope.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace {

// Takes the font by value and returns the changed copy, so the caller's size and weight carry over
// and only the face changes. The style hint lets font matching fall back to a fixed-pitch face
// when no family of that name is installed.
QFont monospaceFont(QFont font) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Adds to `row` a text in a monospace font that can be selected, and beside it a
// compact copy button that puts `copied` on the clipboard and then says "Copied".
// Answers the button.
QToolButton* addCopyableText(QHBoxLayout* row, QWidget* owner, const QString& shown, const QString& copied,
                             const QString& textName, const QString& buttonName) {
    auto* text = new QLabel(shown, owner);
    text->setObjectName(textName);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(monospaceFont(text->font()));
    text->setWordWrap(true);
    // An ignored horizontal size hint keeps a long address or path from widening the row. Word
    // wrap then breaks it within the width the layout gives, and stretch 1 hands the label all the
    // room the button leaves.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text, 1);
    auto* button = new QToolButton(owner);
    button->setObjectName(buttonName);
    button->setIcon(MaterialIcons::icon(QStringLiteral("content_copy"), IconRole::onSurfaceVariant));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(button);
    // The lambda captures `copied` by value, so the clipboard always gets the text given here,
    // whatever the label later shows. Passing owner as the context object ends the connection when
    // owner is deleted.
    QObject::connect(button, &QToolButton::clicked, owner, guarded("copy", [owner, copied] {
                         QGuiApplication::clipboard()->setText(copied);
                         showPlainNotice(owner, l10n(owner).copiedNotice());
                     }));
    return button;
}

// A switch that spans its row and toggles wherever the row is clicked.
class SwitchRow : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // hitButton decides which presses toggle the box. Answering true for the whole rectangle makes
    // the label and the empty space of the row toggle as well, not only the indicator.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A ".gitignore" editor that grows with its text from 8 to 20 lines and scrolls
// beyond.
class GitignoreEditor : public QPlainTextEdit {
public:
    // Bounds in lines: a short file still gets room for 8 lines, and from 21 lines on the height
    // stops growing and the editor scrolls.
    static constexpr int minimumLines = 8;
    static constexpr int maximumLines = 20;

    // The parent may be null: the page creates its editor without one and gives it to the form
    // later.
    explicit GitignoreEditor(QWidget* parent) : QPlainTextEdit(parent) {
        setObjectName(QStringLiteral("repoSettingsGitignoreEditor"));
        setFont(monospaceFont(font()));
        setLineWrapMode(QPlainTextEdit::NoWrap);
        // Tab moves focus onward instead of inserting a tab character, so a keyboard user can
        // leave the editor.
        setTabChangesFocus(true);
        // Counting blocks is enough because NoWrap makes each block exactly one visual line, so
        // the height follows the number of lines, not their length.
        connect(document(), &QTextDocument::blockCountChanged, this, [this] { fitHeight(); });
        fitHeight();
    }

    void fitHeight() {
        // Example: with a line spacing of 17, a document margin of 4, a frame width of 1 and no
        // margins, a 3-line file clamps to 8 and gets 8*17 + 8 + 2 = 146 pixels. A 30-line file
        // clamps to 20 and gets 340 + 8 + 2 = 350.
        const int lines = std::clamp(document()->blockCount(), minimumLines, maximumLines);
        const QMargins margins = contentsMargins();
        const int frame = 2 * frameWidth() + margins.top() + margins.bottom();
        const int text = lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin());
        setFixedHeight(text + frame);
    }

protected:
    void changeEvent(QEvent* event) override {
        // The base handler runs first so the new font or style is in effect before fitHeight
        // measures line spacing and frame width.
        QPlainTextEdit::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitHeight();
    }
};

}  // namespace

// ---- UrlRow ----------------------------------------------------------------------

QString UrlRow::shownUrl(const QString& url) {
    return url_rules::maskCredentials(url);
}

// When masking leaves the text unchanged, the address is copied exactly as given. Otherwise
// withoutCredentials strips the credentials, so the clipboard never gets the masked form either.
QString UrlRow::copiedUrl(const QString& url) {
    // Only an address that carries a secret is cleaned, the way the registry stores
    // addresses; a plain login name is copied as it is shown.
    return url_rules::maskCredentials(url) == url ? url : url_rules::withoutCredentials(url);
}

// label_ holds a caption key ("fetch" or "push") or nothing. caption_ exists only when a key is
// present, and retranslate relies on that.
UrlRow::UrlRow(std::optional<QString> label, QString url, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), url_(std::move(url)) {
    setObjectName(QStringLiteral("repoSettingsUrlRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (label_) {
        caption_ = new QLabel(this);
        caption_->setObjectName(QStringLiteral("repoSettingsUrlLabel"));
        caption_->setProperty("textStyle", QStringLiteral("labelSmall"));
        caption_->setTextFormat(Qt::PlainText);
        row->addWidget(caption_);
        row->addSpacing(8);
    }
    // copy_ is kept so that retranslate can give the button its tooltip and accessible name in the
    // current language.
    copy_ = addCopyableText(row, this, shownUrl(url_), copiedUrl(url_), QStringLiteral("repoSettingsUrl"),
                            QStringLiteral("repoSettingsUrlCopy"));
    retranslate();
}

void UrlRow::retranslate() {
    const AppLocalizations& texts = l10n(this);
    // The dereference of label_ is reached only when caption_ exists, which happens only when
    // label_ holds a value. Any key other than "push" gets the fetch caption.
    if (caption_) caption_->setText(*label_ == QLatin1String("push") ? texts.repoSettingsPushUrl() : texts.repoSettingsFetchUrl());
    copy_->setToolTip(texts.copyAction());
    copy_->setAccessibleName(texts.copyAction());
}

// ---- RemoteTile ------------------------------------------------------------------

RemoteTile::RemoteTile(RemoteInfo remote, QWidget* parent) : QFrame(parent), remote_(std::move(remote)) {
    setObjectName(QStringLiteral("repoSettingsRemote"));
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 8, 12);
    column->setSpacing(4);
    auto* name = new QLabel(remote_.name, this);
    name->setObjectName(QStringLiteral("repoSettingsRemoteName"));
    name->setTextFormat(Qt::PlainText);
    name->setProperty("textStyle", QStringLiteral("titleSmall"));
    column->addWidget(name);
    // The caption keys are resolved to the language's texts by the rows.
    if (remote_.pushUrl != remote_.url) {
        // Two captioned rows appear only when the push address differs from the fetch address. A
        // remote whose two addresses are equal gets a single row without a caption.
        column->addWidget(new UrlRow(QStringLiteral("fetch"), remote_.url, this));
        column->addWidget(new UrlRow(QStringLiteral("push"), remote_.pushUrl, this));
    } else {
        column->addWidget(new UrlRow(std::nullopt, remote_.url, this));
    }
}

void RemoteTile::retranslate() {
    // findChildren searches recursively, so it reaches every UrlRow inside this tile, however
    // deeply nested.
    for (UrlRow* row : findChildren<UrlRow*>()) row->retranslate();
}

// ---- FolderSection ---------------------------------------------------------------

FolderSection::FolderSection(QString folder, QWidget* parent) : QWidget(parent), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("repoFolderSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("repoFolderHeading"));
    heading_->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(heading_);

    // The layout has no parent until addLayout adopts it below. The folder path is both the shown
    // text and the copied text.
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(0);
    copy_ = addCopyableText(pathRow, this, folder_, folder_, QStringLiteral("repoFolderPath"),
                            QStringLiteral("repoFolderCopy"));
    column->addLayout(pathRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Builds one outlined button with a primary-coloured icon. Its text is set later by
    // retranslate.
    auto outlined = [this](const QString& icon, const QString& objectName) {
        auto* button = new QPushButton(this);
        button->setObjectName(objectName);
        button->setProperty("variant", QStringLiteral("outlined"));
        button->setIcon(MaterialIcons::icon(icon, IconRole::primary));
        return button;
    };
    terminal_ = outlined(QStringLiteral("terminal"), QStringLiteral("repoFolderOpenTerminal"));
    fileManager_ = outlined(QStringLiteral("folder_open"), QStringLiteral("repoFolderShowInFileManager"));
    buttons->addWidget(terminal_);
    buttons->addWidget(fileManager_);
    buttons->addStretch(1);
    column->addSpacing(4);
    column->addLayout(buttons);

    // Each button starts its launcher action and names its failure in its own words.
    using Action = QFuture<void> (DesktopLauncher::*)(const QString&);
    using Message = QString (AppLocalizations::*)(const QString&) const;
    // Action and Message are member pointers, so one lambda serves both buttons. On each click it
    // captures a copy of folder_ and runs open detached. The message lambda turns the failure
    // detail into that button's own localized text.
    const auto wire = [this](QPushButton* button, Action action, Message message) {
        connect(button, &QPushButton::clicked, this, guarded("open from the folder section", [this, action, message] {
                    // The launcher is read at click time, so it comes from the container the
                    // section belongs to at that moment.
                    auto launcher = ProviderContainer::of(this).read(desktopLauncherProvider);
                    runDetached(open([launcher, action, folder = folder_] { return ((*launcher).*action)(folder); },
                                     [message](const AppLocalizations& texts, const QString& detail) {
                                         return (texts.*message)(detail);
                                     }),
                                "open from the folder section");
                }));
    };
    wire(terminal_, &DesktopLauncher::openTerminal, &AppLocalizations::terminalOpenFailed);
    wire(fileManager_, &DesktopLauncher::openFolder, &AppLocalizations::folderOpenFailed);
    // Gives all texts once now that every widget exists. Later language changes reach the section
    // through the page's retranslate.
    retranslate();
}

void FolderSection::retranslate() {
    const AppLocalizations& texts = l10n(this);
    heading_->setText(texts.repoFolderHeading());
    copy_->setToolTip(texts.copyAction());
    copy_->setAccessibleName(texts.copyAction());
    terminal_->setText(texts.repoFolderOpenTerminal());
    fileManager_->setText(texts.repoFolderShowInFileManager());
}

QCoro::Task<void> FolderSection::open(std::function<QFuture<void>()> action,
                                       std::function<QString(const AppLocalizations&, const QString&)> message) {
    // The coroutine can resume after the section is gone, so it keeps a QPointer and checks it
    // after the await.
    QPointer<FolderSection> self(this);
    std::optional<QString> detail;
    try {
        // action() is called inside the try, so an exception thrown while starting the action is
        // reported like a failure of the future.
        QFuture<void> running = action();
        co_await running;
    } catch (const ProcessException& e) {
        // The reason alone: the command line is of no use to the reader.
        detail = e.message();
    } catch (const std::exception& e) {
        // Any other standard exception is reported with its what() text, decoded as UTF-8.
        detail = QString::fromUtf8(e.what());
    }
    // An empty detail means the action succeeded and nothing is shown. A section deleted while
    // waiting shows nothing either, because the notice needs a live widget.
    if (!detail || !self) co_return;
    // The message is built from the texts of the section's language at the moment the action ends,
    // not when it began.
    showPlainNotice(self, message(l10n(self), *detail));
}

// ---- RepoSettingsPage -------------------------------------------------------------

RepoSettingsPage::RepoSettingsPage(QString storedClonePath, QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)) {
    setObjectName(QStringLiteral("RepoSettingsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    outer->addWidget(bar_);
    auto* body = new QWidget(this);
    // The stack starts with the waiting panel only. showForm later adds the scroll area with the
    // form as a second page and switches to it.
    stack_ = new QStackedLayout(body);
    outer->addWidget(body, 1);

    waiting_ = new QWidget(body);
    auto* waitingLayout = new QVBoxLayout(waiting_);
    waitingLayout->setContentsMargins(24, 24, 24, 24);
    auto* progress = new CircularProgress(waiting_);
    waitingLayout->addWidget(progress, 0, Qt::AlignCenter);
    loadError_ = new QLabel(waiting_);
    loadError_->setObjectName(QStringLiteral("repoSettingsLoadError"));
    loadError_->setTextFormat(Qt::PlainText);
    loadError_->setWordWrap(true);
    loadError_->setAlignment(Qt::AlignCenter);
    loadError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    loadError_->hide();
    waitingLayout->addWidget(loadError_, 0, Qt::AlignCenter);
    stack_->addWidget(waiting_);

    // The fields exist from the start; the form around them once loaded.
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("identityName"));
    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("identityEmail"));
    // The three fields are created without a parent. Until showForm places them, the page owns
    // them and its destructor deletes them.
    gitignore_ = new GitignoreEditor(nullptr);
}

RepoSettingsPage::~RepoSettingsPage() {
    // A page whose repository never loaded never placed its fields in a form.
    for (QWidget* field : {static_cast<QWidget*>(name_), static_cast<QWidget*>(email_), static_cast<QWidget*>(gitignore_)}) {
        // Only a field that still has no parent is deleted here. Once a field is in the form, Qt
        // deletes it together with the form, so deleting it here as well would free it twice.
        if (!field->parent()) delete field;
    }
}

void RepoSettingsPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) {
        // Loading and the watcher are set up once, on the first show. A page hidden and shown
        // again does not reload.
        started_ = true;
        // The watcher is a child of the page and lives as long as the page. Its callback registers
        // the window's LocalizationScope, when there is one, with rebuildOn and then retranslates.
        new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
            if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
            retranslate();
        });
        // _load runs detached, so showEvent returns at once while the waiting panel and its
        // spinner are visible.
        runDetached(_load(), "load repository settings");
    }
    QWidget::showEvent(event);
}

QCoro::Task<QString> RepoSettingsPage::_path() {
    // The stored path is resolved again on every call, so load and save each use the resolution
    // current at that time.
    QFuture<QString> resolving = ProviderContainer::of(this).read(cloneLocationsProvider)->resolve(storedClonePath_);
    const QString path = co_await resolving;
    co_return path;
}

QCoro::Task<void> RepoSettingsPage::_load() {
    // Both the page and the provider container can disappear while the coroutine waits, so each is
    // guarded by a QPointer.
    QPointer<RepoSettingsPage> self(this);
    ProviderContainer& container = ProviderContainer::of(this);
    QPointer<ProviderContainer> alive(&container);
    auto git = container.read(gitServiceProvider);
    QString path;
    std::optional<RepoIdentity> own;
    std::optional<GitAuthor> global;
    QString gitignore;
    QList<RemoteInfo> remotes;
    // Every step waits for the one before it. An exception in any step skips the rest, and nothing
    // that was read reaches the widgets.
    try {
        QCoro::Task<QString> resolving = _path();
        QString resolved = co_await resolving;
        path = std::move(resolved);
        QFuture<std::optional<RepoIdentity>> reading = git->localIdentity(path);
        std::optional<RepoIdentity> identity = co_await reading;
        own = std::move(identity);
        // The container is checked before globalAuthor, which takes it by reference. If it is gone
        // the load ends silently and the waiting panel stays.
        if (!alive) co_return;
        QCoro::Task<std::optional<GitAuthor>> author = globalAuthor(*alive);
        std::optional<GitAuthor> stored = co_await author;
        global = std::move(stored);
        QFuture<QString> ignoring = git->readGitignore(path);
        QString text = co_await ignoring;
        gitignore = std::move(text);
        QFuture<QList<RemoteInfo>> listing = git->remotes(path);
        QList<RemoteInfo> listed = co_await listing;
        remotes = std::move(listed);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!stillShown(self)) co_return;
        // On failure the waiting panel shows the error instead of the spinner. The form is never
        // built and loaded_ stays false, so _save returns at once and retranslate only sets the
        // title.
        loadError_->setText(describeError(l10n(this), failure));
        loadError_->show();
        waiting_->findChild<CircularProgress*>()->hide();
        co_return;
    }
    // Results are applied only after this check, all at once, so a page that was closed meanwhile
    // is never touched.
    if (!stillShown(self)) co_return;
    ownIdentity_ = own.has_value();
    // The fields take the local identity first, then the global author, then stay empty. Example:
    // with no local identity but a global author, the fields show the global name and email, but
    // ownIdentity_ is false, so they start disabled.
    name_->setText(own ? own->userName : global ? global->name : QString());
    email_->setText(own ? own->userEmail : global ? global->email : QString());
    // Puts the cursor at the start so that a long value shows its beginning rather than its end.
    name_->setCursorPosition(0);
    email_->setCursorPosition(0);
    globalAuthor_ = global;
    gitignore_->setPlainText(gitignore);
    remotes_ = remotes;
    workingTree_ = path;
    // loaded_ is set before showForm because the retranslate at its end fills the labels only when
    // loaded_ is true.
    loaded_ = true;
    showForm();
}

void RepoSettingsPage::showForm() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("repoSettingsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(16, 16, 16, 16);
    form_ = new QWidget(body);
    form_->setObjectName(QStringLiteral("repoSettingsForm"));
    form_->setMaximumWidth(560);
    form_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The form takes all width up to its maximum; what is left goes to both sides.
    centre->addStretch(1);
    // Stretch factors of 1000 against 1 on each side give the form nearly all the free width until
    // it reaches 560. Example: in a 1000-pixel viewport, 968 pixels remain after the margins; the
    // form takes 560 and each side gets 204.
    centre->addWidget(form_, 1000, Qt::AlignTop);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto heading = [this](const QString& objectName, const char* style) {
        auto* label = new QLabel(form_);
        label->setObjectName(objectName);
        label->setProperty("textStyle", QString::fromLatin1(style));
        return label;
    };
    auto subdued = [this](const QString& objectName) {
        auto* label = new QLabel(form_);
        label->setObjectName(objectName);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setProperty("textStyle", QStringLiteral("bodySmall"));
        label->setProperty("tone", QStringLiteral("variant"));
        return label;
    };

    remotesHeading_ = heading(QStringLiteral("repoSettingsRemotesHeading"), "titleMedium");
    column->addWidget(remotesHeading_);
    column->addSpacing(4);
    // With no remotes a subdued note is shown. noRemote_ stays null otherwise, which is why
    // retranslate tests it.
    if (remotes_.isEmpty()) {
        noRemote_ = subdued(QStringLiteral("repoSettingsNoRemote"));
        column->addWidget(noRemote_);
    } else {
        for (const RemoteInfo& remote : remotes_) {
            column->addSpacing(8);
            // The tiles are not stored. retranslate finds them again through findChildren.
            column->addWidget(new RemoteTile(remote, form_));
        }
    }
    column->addSpacing(24);
    folder_ = new FolderSection(workingTree_, form_);
    column->addWidget(folder_);
    column->addSpacing(28);

    identityHeading_ = heading(QStringLiteral("repoSettingsIdentityHeading"), "titleMedium");
    column->addWidget(identityHeading_);
    column->addSpacing(4);
    ownSwitch_ = new SwitchRow(form_);
    ownSwitch_->setObjectName(QStringLiteral("repoSettingsOwnIdentity"));
    ownSwitch_->setChecked(ownIdentity_);
    column->addWidget(ownSwitch_);
    column->addSpacing(8);
    identity_ = new IdentityFields(name_, email_, ownIdentity_, form_);
    column->addWidget(identity_);
    hint_ = subdued(QStringLiteral("repoSettingsGlobalHint"));
    column->addSpacing(8);
    column->addWidget(hint_);
    // Toggling only changes ownIdentity_ and whether the fields are enabled; their text is kept.
    // With the switch off, _save passes no identity.
    connect(ownSwitch_, &QCheckBox::toggled, this, guarded("own identity", [this](bool on) {
                ownIdentity_ = on;
                applyOwnIdentity();
            }));

    column->addSpacing(28);
    gitignoreHeading_ = heading(QStringLiteral("repoSettingsGitignoreHeading"), "titleMedium");
    column->addWidget(gitignoreHeading_);
    column->addSpacing(4);
    gitignoreHint_ = subdued(QStringLiteral("repoSettingsGitignoreHint"));
    column->addWidget(gitignoreHint_);
    column->addSpacing(12);
    // Giving the editor the form as its parent ends the destructor's duty to delete it.
    gitignore_->setParent(form_);
    column->addWidget(gitignore_);

    error_ = new QLabel(form_);
    error_->setObjectName(QStringLiteral("repoSettingsError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setProperty("tone", QStringLiteral("error"));
    error_->hide();
    column->addSpacing(12);
    column->addWidget(error_);
    column->addSpacing(16);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    // Why "Save" is grey, where the user looks for it.
    saveWaits_ = new QLabel(form_);
    saveWaits_->setObjectName(QStringLiteral("repoSettingsSaveWaits"));
    saveWaits_->setWordWrap(true);
    saveWaits_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    saveWaits_->setProperty("textStyle", QStringLiteral("bodySmall"));
    saveWaits_->setProperty("tone", QStringLiteral("variant"));
    // The button and the waiting note start from the current flags, because setPageBusy and
    // setSaving may have run before the form existed and could then only store them.
    saveWaits_->setVisible(pageBusy_ && !saving_);
    saveRow->addWidget(saveWaits_, 1);
    saveRow->addSpacing(12);
    save_ = new QPushButton(form_);
    save_->setObjectName(QStringLiteral("repoSettingsSave"));
    save_->setEnabled(!saving_ && !pageBusy_);
    saveRow->addWidget(save_);
    column->addLayout(saveRow);
    connect(save_, &QPushButton::clicked, this,
            guarded("save repository settings", [this] { runDetached(_save(), "save repository settings"); }));

    scroll->setWidget(body);
    stack_->addWidget(scroll);
    stack_->setCurrentWidget(scroll);
    // Now that every widget exists, the enabled state of the fields, the hint and all texts are
    // applied.
    applyOwnIdentity();
    retranslate();
}

void RepoSettingsPage::applyOwnIdentity() {
    name_->setEnabled(ownIdentity_);
    email_->setEnabled(ownIdentity_);
    // The hint names the global author, so it appears only when one exists and the repository's
    // own identity is off.
    if (hint_) hint_->setVisible(!ownIdentity_ && globalAuthor_.has_value());
}

void RepoSettingsPage::setSaving(bool saving) {
    saving_ = saving;
    // Example: saving false and pageBusy_ true keeps "Save" disabled. Only when both flags are
    // false is it enabled.
    if (save_) save_->setEnabled(!saving && !pageBusy_);
    // The page's own save holds the repository too: nothing to explain then.
    if (saveWaits_ && saving) saveWaits_->hide();
}

void RepoSettingsPage::setPageBusy(bool busy) {
    pageBusy_ = busy;
    // Passing saving_ back reapplies the button's enabled state for the new busy flag without
    // changing saving_.
    setSaving(saving_);
    if (saveWaits_) saveWaits_->setVisible(busy && !saving_);
}

void RepoSettingsPage::setErrorText(const std::optional<QString>& text) {
    // Before the form exists there is no label to write to, and the call does nothing.
    if (!error_) return;
    error_->setText(text.value_or(QString()));
    // nullopt clears and hides the label. Any value, even an empty string, shows it.
    error_->setVisible(text.has_value());
}

void RepoSettingsPage::retranslate() {
    const AppLocalizations& texts = l10n(this);
    bar_->setTitle(texts.repoSettingsTitle());
    // Before loading, every form widget is still null, so only the title is set.
    if (!loaded_) return;
    remotesHeading_->setText(texts.repoSettingsRemotes());
    if (noRemote_) noRemote_->setText(texts.repoSettingsNoRemote());
    for (RemoteTile* tile : form_->findChildren<RemoteTile*>()) tile->retranslate();
    folder_->retranslate();
    identityHeading_->setText(texts.repoSettingsIdentity());
    ownSwitch_->setText(texts.repoSettingsOwnIdentity());
    identity_->retranslate();
    if (globalAuthor_) hint_->setText(texts.repoSettingsGlobalHint(globalAuthor_->name, globalAuthor_->email));
    gitignoreHeading_->setText(texts.repoSettingsGitignore());
    gitignoreHint_->setText(texts.repoSettingsGitignoreHint());
    save_->setText(texts.repoSettingsSave());
    saveWaits_->setText(texts.repoSettingsSaveWaits());
}

QCoro::Task<void> RepoSettingsPage::_save() {
    // The guard also covers a failed load, a save already running and a page that is busy.
    if (saving_ || pageBusy_ || !loaded_) co_return;
    // An invalid name or email stops the save before the hold is taken, so nothing changes on
    // screen.
    if (ownIdentity_ && !identity_->validate()) co_return;
    BusyHold hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    // The notice goes to the window, so that it still shows after the page closed.
    const QString saved = l10n(this).repoSettingsSaved();
    QPointer<QWidget> host(window());
    QPointer<RepoSettingsPage> self(this);
    setSaving(true);
    setErrorText(std::nullopt);
    // Both values are trimmed. With the switch off, nullopt is passed in place of an identity.
    const std::optional<RepoIdentity> identity =
        ownIdentity_ ? std::optional<RepoIdentity>(RepoIdentity{name_->text().trimmed(), email_->text().trimmed()})
                     : std::nullopt;
    // The text is read before waiting, so edits made during the save do not change what is
    // written.
    const QString text = gitignore_->toPlainText();
    auto git = ProviderContainer::of(this).read(gitServiceProvider);
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> resolving = _path();
        const QString path = co_await resolving;
        // The identity first: a failing ".gitignore" leaves it written.
        QFuture<void> writingIdentity = git->setLocalIdentity(path, identity);
        co_await writingIdentity;
        QFuture<void> writingIgnore = git->writeGitignore(path, text);
        co_await writingIgnore;
    } catch (...) {
        failure = std::current_exception();
    }
    // The hold is released on both outcomes before the page reacts.
    hold.reset();
    if (!failure) {
        // The notice goes to the captured window and appears even if the page was deleted
        // meanwhile.
        if (host) showPlainNotice(host, saved);
        if (stillShown(self)) {
            // Only a page that is still shown pops itself, passing true.
            if (Navigator* navigator = Navigator::of(self)) navigator->pop(true);
        }
    } else if (stillShown(self)) {
        // On failure the page stays open, and the error appears above "Save".
        setErrorText(l10n(this).errorWithMessage(describeError(l10n(this), failure)));
    }
    // After a successful pop the page may no longer count as shown, and then this is skipped.
    if (stillShown(self)) setSaving(false);
}

}  // namespace zorvik
