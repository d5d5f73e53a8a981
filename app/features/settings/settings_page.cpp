/*
 * Builds the settings screen: a scrolling column of capped width with a segmented theme-mode
 * control, language and pull-mode radio groups, and rows that lead to the SSH keys page and the
 * Gemini key dialog. The constructor only creates widgets with object names. The first showEvent
 * calls start(), whose Watcher reruns whenever the preferences, the Gemini key state, the sign-in
 * state or the window's language change. Each run rewrites every text and re-checks the buttons
 * that match the stored preferences. Clicks go the other way, through guarded handlers into the
 * preferences notifier. For a signed-in user the Watcher also adds a GlobalIdentity section, which
 * loads and saves the user's commit author.
 */
#include "features/settings/settings_page.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/storage/app_preferences.h"
#include "core/ui/app_bar.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "features/ai/gemini_key.h"
#include "features/auth/auth_providers.h"
#include "features/error_text/describe_error.h"
#include "features/repositories/author_store.h"
#include "features/repositories/global_author.h"
#include "features/repositories/identity_fields.h"
#include "features/ssh_keys/ssh_keys_page.h"
#include "l10n/localization_scope.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>

#include <functional>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <array>

namespace zorvik {

namespace {

// A language choice. Its index in kLanguages is the button id in the languages_ group, and both
// the click handler and the matching in start() depend on that order.
struct LanguageRow {
    const char* code;  // empty: the system's language
    const char* name;  // each language's own name
};
// The first row stands for the system language. Its empty code makes the click handler store no
// locale, and its null name leaves the radio's text to start(), which sets the translated "system"
// label.
constexpr std::array<LanguageRow, 4> kLanguages{{{"", nullptr}, {"de", "Deutsch"}, {"en", "English"}, {"it", "Italiano"}}};

// Creates a word-wrapped label with no text yet. The text style is always stored as a dynamic
// property, and the tone only when one is given. The text itself comes later from start() or
// retranslate().
QLabel* label(const QString& objectName, const char* textStyle, QWidget* parent, const char* tone = nullptr) {
    auto* l = new QLabel(parent);
    l->setObjectName(objectName);
    l->setWordWrap(true);
    l->setProperty("textStyle", QString::fromLatin1(textStyle));
    if (tone) l->setProperty("tone", QString::fromLatin1(tone));
    return l;
}

// A whole-width row that acts as one button: icon, title, optional subtitle, chevron.
class SettingsRow : public QFrame {
public:
    // Called on each activation. It may be left empty, and then a click or key press does nothing.
    std::function<void()> onClicked;

    // StrongFocus lets the row take focus by Tab or click, so keyPressEvent can activate it.
    // WA_Hover is needed for the :hover rule in the row's style sheet to apply.
    explicit SettingsRow(QWidget* parent) : QFrame(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    // As with a push button, a press released outside the row does not activate it. The event is
    // passed on to QFrame in either case.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
        QFrame::mouseReleaseEvent(event);
    }
    // Space, Return and Enter activate the focused row and are consumed. Every other key goes on
    // to QFrame.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            activate();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    void activate() {
        if (onClicked) onClicked();
    }
};

// Answers a user only when the auth state has a value and no error. While it is loading or after a
// failure it answers none, just as when signed out.
std::optional<cloud::CloudUser> currentUser(ProviderContainer& container) {
    const AsyncValue<std::optional<cloud::CloudUser>> state = container.read(authStateProvider);
    if (!state.hasValue() || state.hasError()) return std::nullopt;
    return state.value();
}

}  // namespace

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    outer->addWidget(bar_);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);

    // The body gets no parent until scroll->setWidget takes it at the end. The column inside it is
    // capped at maximumColumnWidth, so on a wide window it does not grow past that width.
    auto* body = new QWidget;
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(16, 8, 16, 24);
    auto* content = new QWidget(body);
    content->setObjectName(QStringLiteral("settingsColumn"));
    content->setMaximumWidth(maximumColumnWidth);
    centre->addWidget(content, 1, Qt::AlignTop);
    auto* column = new QVBoxLayout(content);
    // Kept so that start() can insert the identity section just before the column's final stretch.
    column_ = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    appearance_ = label(QStringLiteral("settingsAppearance"), "titleSmall", content, "primary");
    column->addSpacing(8);
    column->addWidget(appearance_);
    column->addSpacing(6);

    modeLabel_ = label(QStringLiteral("settingsModeLabel"), "labelMedium", content, "variant");
    column->addWidget(modeLabel_);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    modes_ = new QButtonGroup(this);
    modes_->setExclusive(true);
    const std::array<std::pair<const char*, const char*>, 3> modeButtons{
        {{"settingsModeSystem", "brightness_auto"}, {"settingsModeLight", "light_mode"}, {"settingsModeDark", "dark_mode"}}};
    // Ids 0, 1 and 2 are cast straight to ThemeMode in the click handler and compared with
    // prefs.themeMode in start(), so this order must follow the enum's values.
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(content);
        button->setObjectName(QString::fromLatin1(modeButtons[i].first));
        button->setProperty("chip", true);
        // Tells the style sheet below which corners to square off, so that the three buttons look
        // like one joined control.
        button->setProperty("segment", i == 0 ? QStringLiteral("first") : i == 2 ? QStringLiteral("last") : QStringLiteral("middle"));
        // Only the icon's name is stored here. start() builds the icon from it on every rebuild.
        button->setProperty("iconName", QString::fromLatin1(modeButtons[i].second));
        button->setCheckable(true);
        button->setMinimumWidth(110);
        modes_->addButton(button, i);
        segments->addWidget(button);
    }
    // One joined control: only the outer corners are round.
    content->setStyleSheet(QStringLiteral(
        "QPushButton[segment=\"first\"] { border-top-right-radius: 0px; border-bottom-right-radius: 0px; }"
        "QPushButton[segment=\"middle\"] { border-radius: 0px; border-left: none; }"
        "QPushButton[segment=\"last\"] { border-top-left-radius: 0px; border-bottom-left-radius: 0px; border-left: none; }"));
    segments->addStretch(1);
    column->addLayout(segments);
    // The handler only writes the new mode. The Watcher then reruns and checks the matching
    // button, which keeps the group in step with the stored preference.
    connect(modes_, &QButtonGroup::idClicked, this, guarded("theme mode", [this](int id) {
                ProviderContainer::of(this).notifier(appPreferencesProvider).setThemeMode(static_cast<ThemeMode>(id));
            }));

    column->addSpacing(14);
    languageLabel_ = label(QStringLiteral("settingsLanguageLabel"), "labelMedium", content, "variant");
    column->addWidget(languageLabel_);
    languages_ = new QButtonGroup(this);
    // The loop index becomes the button id, and the click handler reads kLanguages[id].code back
    // from it.
    for (int i = 0; i < int(kLanguages.size()); ++i) {
        auto* radio = new QRadioButton(content);
        const QString code = QString::fromLatin1(kLanguages[i].code);
        radio->setObjectName(code.isEmpty() ? QStringLiteral("settingsLanguageSystem") : QStringLiteral("settingsLanguage_") + code);
        // Only the named languages get a text here, each in its own language. start() never
        // retranslates these.
        if (kLanguages[i].name) radio->setText(QString::fromUtf8(kLanguages[i].name));
        if (i == 0) languageSystem_ = radio;
        languages_->addButton(radio, i);
        column->addWidget(radio);
    }
    // For example, id 2 gives the code "en" and stores QLocale("en"). Id 0 gives an empty code and
    // stores none, which means the system language.
    connect(languages_, &QButtonGroup::idClicked, this, guarded("language", [this](int id) {
                const QString code = QString::fromLatin1(kLanguages[id].code);
                ProviderContainer::of(this).notifier(appPreferencesProvider).setLocale(
                    code.isEmpty() ? std::nullopt : std::optional<QLocale>(QLocale(code)));
            }));
    languageHint_ = label(QStringLiteral("settingsLanguageHint"), "bodySmall", content, "variant");
    column->addWidget(languageHint_);

    column->addSpacing(14);
    pullLabel_ = label(QStringLiteral("settingsPullLabel"), "labelMedium", content, "variant");
    column->addWidget(pullLabel_);
    pullModes_ = new QButtonGroup(this);
    const std::array<const char*, 3> pullNames{"settingsPullMerge", "settingsPullRebase", "settingsPullFastForward"};
    // As with the mode buttons, ids 0 to 2 are cast to PullMode, so merge, rebase and fast-forward
    // must keep the enum's order.
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(content);
        radio->setObjectName(QString::fromLatin1(pullNames[i]));
        pullModes_->addButton(radio, i);
        column->addWidget(radio);
    }
    connect(pullModes_, &QButtonGroup::idClicked, this, guarded("pull mode", [this](int id) {
                ProviderContainer::of(this).notifier(appPreferencesProvider).setPullMode(static_cast<PullMode>(id));
            }));
    pullHint_ = label(QStringLiteral("settingsPullHint"), "bodySmall", content, "variant");
    column->addWidget(pullHint_);

    column->addSpacing(14);
    auto* divider = new QFrame(content);
    divider->setProperty("divider", true);
    column->addWidget(divider);
    // addRow writes the row's labels back through the pointers passed in, so start() can fill
    // their texts later. The SSH row passes no subtitle slot, so it is the single-line height.
    addRow(column, QStringLiteral("key"), QStringLiteral("settingsSshKeys"), &sshTitle_, nullptr, [this] {
        if (Navigator* navigator = Navigator::of(this)) navigator->push(new SshKeysPage);
    });
    addRow(column, QStringLiteral("auto_awesome"), QStringLiteral("settingsGeminiKey"), &geminiTitle_, &geminiSubtitle_,
           [this] {
               // Opens the dialog in a detached coroutine. hasGeminiKey_ is read at the click, as
               // the last value the Watcher saw, and the page is passed as a QPointer.
               runDetached([](QPointer<SettingsPage> self, bool hasKey) -> QCoro::Task<void> {
                   auto asking = showGeminiKeyDialog(self, hasKey);
                   co_await asking;
               }(this, hasGeminiKey_),
                           "gemini key dialog");
           });
    auto* divider2 = new QFrame(content);
    divider2->setProperty("divider", true);
    column->addWidget(divider2);
    // Keeps the rows at the top. start() inserts the identity section just above this stretch, at
    // count() - 1.
    column->addStretch(1);
    scroll->setWidget(body);
}

// Builds a SettingsRow at the end of the column and hands its title label, and its subtitle label
// when a slot is given, back through the out-pointers. A null subtitle gives a row of minimum
// height 52 instead of 64. The click callback is wrapped in guarded before it is stored.
QWidget* SettingsPage::addRow(QVBoxLayout* column, const QString& icon, const QString& objectName, QLabel** title,
                              QLabel** subtitle, std::function<void()> onClicked) {
    auto* row = new SettingsRow(column->parentWidget());
    row->setObjectName(objectName);
    row->onClicked = guarded("settings row", std::move(onClicked));
    // QLabel derives from QFrame, so a plain QFrame rule would also round and shade the labels
    // inside. The #name selector limits the rules to the row itself.
    row->setStyleSheet(QStringLiteral("QFrame#%1 { border-radius: 8px; } QFrame#%1:hover, QFrame#%1:focus "
                                      "{ background: rgba(128, 128, 128, 0.14); }")
                           .arg(objectName));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 10, 8, 10);
    line->setSpacing(16);
    auto* glyph = new MaterialIconLabel(icon, 24, row);
    glyph->setRole(IconRole::onSurfaceVariant);
    line->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    *title = label(objectName + QStringLiteral("Title"), "bodyLarge", row);
    texts->addWidget(*title);
    if (subtitle) {
        *subtitle = label(objectName + QStringLiteral("Subtitle"), "bodySmall", row, "variant");
        texts->addWidget(*subtitle);
    }
    line->addLayout(texts, 1);
    auto* chevron = new MaterialIconLabel(QStringLiteral("chevron_right"), 24, row);
    chevron->setRole(IconRole::onSurfaceVariant);
    line->addWidget(chevron);
    row->setMinimumHeight(subtitle ? 64 : 52);
    column->addWidget(row);
    return row;
}

void SettingsPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) start();
    QWidget::showEvent(event);
}

// Runs once. Every Watcher run sets all texts and checked states from scratch, so the callback
// must keep giving the same result for the same inputs.
void SettingsPage::start() {
    started_ = true;
    new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
        // The localization scope is optional. Without one, a change of language does not trigger a
        // rebuild.
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        const AppPrefs prefs = w.watch(appPreferencesProvider);
        const AsyncValue<bool> hasKey = w.watch(hasGeminiKeyProvider);
        const AsyncValue<std::optional<cloud::CloudUser>> auth = w.watch(authStateProvider);
        const AppLocalizations& texts = l10n(this);

        bar_->setTitle(texts.settingsTitle());
        appearance_->setText(texts.settingsAppearance());
        modeLabel_->setText(texts.settingsMode());
        const std::array<QString, 3> modeTexts{texts.settingsModeSystem(), texts.settingsModeLight(), texts.settingsModeDark()};
        for (int i = 0; i < 3; ++i) {
            QAbstractButton* button = modes_->button(i);
            button->setText(modeTexts[i]);
            button->setIcon(MaterialIcons::icon(button->property("iconName").toString(), IconRole::onSurfaceVariant));
            // Keeps the button's signals quiet while the stored mode is shown, so showing it does
            // not trigger handlers.
            const QSignalBlocker block(button);
            button->setChecked(i == static_cast<int>(prefs.themeMode));
        }
        languageLabel_->setText(texts.settingsLanguage());
        languageSystem_->setText(texts.settingsLanguageSystem());
        int language = 0;
        for (int i = 1; i < int(kLanguages.size()); ++i) {
            // Only the language part of the stored code is compared: "de_CH" and "de-AT" both cut
            // down to "de" and pick the German row. An unset or unlisted language leaves row 0,
            // the system choice.
            if (prefs.language && prefs.language->section(u'_', 0, 0).section(u'-', 0, 0) == QLatin1String(kLanguages[i].code)) {
                language = i;
            }
        }
        {
            const QSignalBlocker block(languages_);
            // Checking one button in the exclusive group unchecks the one that was checked before.
            languages_->button(language)->setChecked(true);
        }
        languageHint_->setText(texts.settingsLanguageHint());
        pullLabel_->setText(texts.settingsPullMode());
        const std::array<QString, 3> pullTexts{texts.settingsPullMerge(), texts.settingsPullRebase(),
                                               texts.settingsPullFastForward()};
        for (int i = 0; i < 3; ++i) pullModes_->button(i)->setText(pullTexts[i]);
        {
            const QSignalBlocker block(pullModes_);
            pullModes_->button(static_cast<int>(prefs.pullMode))->setChecked(true);
        }
        pullHint_->setText(texts.settingsPullHint());
        sshTitle_->setText(texts.sshKeysTitle());
        geminiTitle_->setText(texts.settingsGeminiKey());
        // A key state that is loading, failed or missing counts as no key. The subtitle then reads
        // "not set", and the dialog opens as if no key were stored.
        hasGeminiKey_ = hasKey.hasValue() && !hasKey.hasError() && !hasKey.isLoading() && hasKey.value();
        geminiSubtitle_->setText(hasGeminiKey_ ? texts.settingsGeminiStored() : texts.settingsGeminiNotSet());

        const std::optional<cloud::CloudUser> user =
            auth.hasValue() && !auth.hasError() ? auth.value() : std::optional<cloud::CloudUser>();
        // The section belongs to one uid. Signing out, or signing in as another user, deletes it
        // so that the previous user's author does not stay in the fields. identity_ is a QPointer
        // and becomes null by itself.
        if (!user || user->uid != identityUid_) {
            delete identity_;
            identityUid_.clear();
        }
        // A new section is placed above the trailing stretch and loads the author in a detached
        // task. A rebuild for the same uid keeps the existing section, along with any edits in it.
        if (user && !identity_) {
            auto* section = new GlobalIdentity(column_->parentWidget());
            identity_ = section;
            identityUid_ = user->uid;
            column_->insertWidget(column_->count() - 1, section);
            runDetached(section->_load(), "load global identity");
        }
        // Runs on every rebuild, so the section follows language changes whether it was just
        // created or kept.
        if (auto* section = qobject_cast<GlobalIdentity*>(identity_.data())) section->retranslate();
    });
}

// ---- global identity ----------------------------------------------------------------

GlobalIdentity::GlobalIdentity(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GlobalIdentity"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 18, 0, 0);
    column->setSpacing(6);
    heading_ = label(QStringLiteral("identityHeading"), "titleSmall", this, "primary");
    column->addWidget(heading_);
    text_ = label(QStringLiteral("identityText"), "bodySmall", this, "variant");
    column->addWidget(text_);
    column->addSpacing(6);
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("identityName"));
    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("identityEmail"));
    fields_ = new IdentityFields(name_, email_, true, this);
    column->addWidget(fields_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("identitySave"));
    row->addWidget(save_);
    column->addSpacing(6);
    column->addLayout(row);
    // Each click starts a detached save. _save itself returns at once while an earlier save is
    // still busy.
    connect(save_, &QPushButton::clicked, this, guarded("save identity", [this] { runDetached(_save(), "save identity"); }));
    // Sets the texts right away; SettingsPage's rebuilds call this again later.
    retranslate();
}

void GlobalIdentity::retranslate() {
    const AppLocalizations& texts = l10n(this);
    heading_->setText(texts.settingsIdentityTitle());
    text_->setText(texts.settingsIdentityText());
    save_->setText(texts.settingsSave());
    fields_->retranslate();
}

// busy_ is the flag that _save checks. Disabling the button only shows the state to the user.
void GlobalIdentity::setBusy(bool busy) {
    busy_ = busy;
    save_->setEnabled(!busy);
}

// Holds a QPointer across the await because the section can be deleted before the author arrives,
// for example on a change of user; then nothing is written. A failure, or no stored author, leaves
// the fields as they were.
QCoro::Task<void> GlobalIdentity::_load() {
    QPointer<GlobalIdentity> self(this);
    std::optional<GitAuthor> author;
    try {
        auto loading = globalAuthor(ProviderContainer::of(this));
        std::optional<GitAuthor> loaded = co_await loading;
        author = std::move(loaded);
    } catch (...) {
        co_return;  // the fields stay empty
    }
    if (!self || !author) co_return;
    // A long value shows its start, like a field that was left.
    name_->setText(author->name);
    name_->setCursorPosition(0);
    email_->setText(author->email);
    email_->setCursorPosition(0);
}

// Checks busy_ and the form before it looks for the user, so an invalid form or a signed-out state
// returns without any notice. Only then does it mark the section busy and save the trimmed name
// and e-mail under the current uid. A failure is caught and shown in the notice, so it never
// leaves the coroutine.
QCoro::Task<void> GlobalIdentity::_save() {
    if (busy_ || !fields_->validate()) co_return;
    ProviderContainer& container = ProviderContainer::of(this);
    const std::optional<cloud::CloudUser> user = currentUser(container);
    if (!user) co_return;
    QPointer<GlobalIdentity> self(this);
    setBusy(true);
    auto store = container.read(authorStoreProvider);
    const GitAuthor author{name_->text().trimmed(), email_->text().trimmed()};
    std::exception_ptr failure;
    try {
        auto pending = store->save(user->uid, author);
        co_await pending;
    } catch (...) {
        failure = std::current_exception();
    }
    // If the section was deleted during the save, the busy state and the notice go with it.
    if (!self) co_return;
    // The button first, so it has its focus back where the notice is placed.
    setBusy(false);
    const AppLocalizations& texts = l10n(this);
    showPlainNotice(this, failure ? texts.errorWithMessage(describeError(texts, failure)) : texts.settingsSaved());
}

}  // namespace zorvik
