/*
 * Shows the signed-in user's repository list and its actions: an app bar with an add menu,
 * fetch-all, recheck and an overflow menu, over a stacked body that holds a loading bar, an error
 * or empty message, or the searchable list. The page's Watcher on repositoriesProvider drives
 * rebuild, which refreshes every text and menu and picks the body; the search text then narrows
 * all_ into the RepoList. RepoList is a virtual scroll area that makes RepoTile rows only for the
 * visible range plus marginRows, parking rows that scroll away and reusing them for other entries.
 * Each RepoTile has its own Watcher on its clone, the clone's health and its sync summary, and
 * taps open the workspace, show a clone problem or start a clone. The actions run as detached
 * coroutines that copy what they need and hold the page, container and dialog area through
 * QPointer across every await.
 */
#include "features/repo_list/repositories_page.h"

#include "core/async/guarded.h"
#include "core/device/device_identity.h"
#include "core/git/git_service_provider.h"
#include "core/storage/clone_locations.h"
#include "core/state/watcher.h"
#include "core/telemetry/analytics_service.h"
#include "core/theme/app_theme.h"
#include "core/ui/app_bar.h"
#include "core/ui/dialog_result.h"
#include "core/ui/empty_state.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/sync_line.h"
#include "core/ui/text_styles.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profiles_page.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/dialog_buttons.h"
#include "features/clone/clone_dialog.h"
#include "features/clone/clone_problem.h"
#include "features/clone/fetch_all.h"
#include "features/error_text/describe_error.h"
#include "features/imports/local_repos_page.h"
#include "features/imports/remote_repos_page.h"
#include "features/repositories/repo_providers.h"
#include "features/repositories/repository_providers.h"
#include "features/repo_settings/still_shown.h"
#include "features/settings/settings_page.h"
#include "features/spike/git_spike_page.h"
#include "features/update/update_notice.h"
#include "features/workspace/repo_detail_page.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QAction>
#include <QCoroFuture>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// Where the page's dialogs and their notices live: a widget that outlasts a row and
// still lies inside the application, whose container and language they need. The
// top-level window may be a host's, outside the application.
QWidget* dialogArea(QWidget* widget) {
    // The nearest Navigator comes first; the top-level window is only the fallback when no
    // navigator encloses the widget.
    if (Navigator* navigator = Navigator::of(widget)) return navigator;
    return widget->window();
}

// InstantPopup makes one click open the menu instead of needing a press on a separate arrow, and
// the style sheet hides the arrow so the button looks like the other bar icons. The menu is a
// child of the button, so it goes with it; it starts empty and rebuild fills it.
void setMenuButton(QToolButton* button) {
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    button->setMenu(new QMenu(button));
}

}  // namespace

// One line of plain text in a fixed style, cut at the end with an ellipsis.
class ElidedText : public QWidget {
public:
    // Picks the text colour in color(): variant and error come from the scheme, normal from the
    // palette's window text.
    enum class Tone { normal, variant, error };

    // The vertical policy is fixed, so a row's layout never gives this text more or less than one
    // line of its own font.
    ElidedText(qreal pixelSize, int weight, Tone tone, QWidget* parent)
        : QWidget(parent), tone_(tone) {
        setFont(TextStyles::font(font(), pixelSize, weight));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QString text() const { return text_; }
    void setText(const QString& text) {
        // An unchanged text returns at once, which saves a relayout and a repaint each time a
        // row's texts are refreshed.
        if (text == text_) return;
        text_ = text;
        // The accessible name carries the full text, not the elided one shown on screen.
        setAccessibleName(text);
        // The size hint depends on the text's width, so the layout is told to ask again.
        updateGeometry();
        update();
    }
    void setTone(Tone tone) {
        if (tone == tone_) return;
        tone_ = tone;
        update();
    }
    Tone tone() const { return tone_; }
    QColor color() const {
        switch (tone_) {
        case Tone::variant:
            return SchemeColors::onSurfaceVariant(palette());
        case Tone::error:
            return SchemeColors::error(palette());
        case Tone::normal:
            break;
        }
        // Tone::normal, and any value the switch does not name, use the palette's window-text
        // colour.
        return palette().color(QPalette::WindowText);
    }
    // Eliding happens at paint time against the current width, so a resize re-elides without a new
    // setText; a text wider than the widget ends in an ellipsis.
    QString shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }
    // The hint asks for the whole text plus one pixel while the minimum width is zero, so a layout
    // may shrink the text freely and the paint cuts it.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(color());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString text_;
    Tone tone_;
};

// ---- the avatar ----------------------------------------------------------------------

ProviderAvatar::ProviderAvatar(GitProvider provider, bool problem, bool hasClone, QWidget* parent)
    : QWidget(parent), provider_(provider), problem_(problem), hasClone_(hasClone) {
    setObjectName(QStringLiteral("providerAvatar"));
    // The avatar is a fixed square of side pixels, the same constant RepoTile::rowHeight uses as
    // the smallest text block height.
    setFixedSize(side, side);
}

void ProviderAvatar::set(GitProvider provider, bool problem, bool hasClone) {
    // Only a real change triggers a repaint; rows refresh their avatar on every rebuild.
    if (provider == provider_ && problem == problem_ && hasClone == hasClone_) return;
    provider_ = provider;
    problem_ = problem;
    hasClone_ = hasClone;
    update();
}

QString ProviderAvatar::iconName() const {
    // A problem overrides the provider: the warning glyph shows whatever host the repository is
    // on.
    if (problem_) return QStringLiteral("warning");
    switch (provider_) {
    case GitProvider::github:
        return QStringLiteral("code");
    case GitProvider::gitlab:
        return QStringLiteral("merge_type");
    case GitProvider::other:
        break;
    }
    // GitProvider::other, and any value outside the switch, get the "dns" glyph.
    return QStringLiteral("dns");
}

QColor ProviderAvatar::background() const {
    // The colours come from the cached theme matching the palette's dark or light tone; a problem
    // takes precedence over having a clone, e.g. a broken clone shows the error container, not the
    // primary one.
    const ColorScheme& scheme = AppTheme::cached(SchemeColors::isDark(palette())).scheme;
    if (problem_) return scheme.errorContainer;
    return hasClone_ ? scheme.primaryContainer : scheme.surfaceContainerHighest;
}

QColor ProviderAvatar::foreground() const {
    const ColorScheme& scheme = AppTheme::cached(SchemeColors::isDark(palette())).scheme;
    if (problem_) return scheme.onErrorContainer;
    return hasClone_ ? scheme.onPrimaryContainer : scheme.onSurfaceVariant;
}

void ProviderAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    // The rounded square fills the whole widget; the glyph is then drawn centred in the same rect
    // in the icon font.
    square.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(square, background());
    painter.setFont(MaterialIcons::font(iconSize));
    painter.setPen(foreground());
    painter.drawText(rect(), Qt::AlignCenter, MaterialIcons::glyph(iconName()));
}

// ---- the add dialog ------------------------------------------------------------------

AddRepoDialog::AddRepoDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("addRepoDialog"));
    // The texts come from the parent when there is one, so the dialog uses the parent's language
    // already while it is being built.
    const AppLocalizations& texts = l10n(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(texts.addRepoTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(6);
    auto* title = new QLabel(texts.addRepoTitle(), this);
    title->setTextFormat(Qt::PlainText);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    column->addSpacing(10);

    auto* content = new QWidget(this);
    // A fixed content width keeps the dialog from growing or shrinking when the error line appears
    // or a long address is typed.
    content->setFixedWidth(420);
    auto* fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    auto* urlLabel = new QLabel(texts.addRepoUrl(), content);
    fields->addWidget(urlLabel);
    url_ = new QLineEdit(content);
    url_->setObjectName(QStringLiteral("addRepoUrl"));
    url_->setPlaceholderText(QStringLiteral("https://github.com/owner/repository.git"));
    url_->setAccessibleName(texts.addRepoUrl());
    // The buddy lets the label's mnemonic move the focus into the field.
    urlLabel->setBuddy(url_);
    fields->addWidget(url_);
    urlError_ = new QLabel(texts.addRepoUrlInvalid(), content);
    urlError_->setObjectName(QStringLiteral("addRepoUrlError"));
    urlError_->setProperty("tone", QStringLiteral("error"));
    urlError_->setProperty("textStyle", QStringLiteral("bodySmall"));
    // The error line stays hidden until a submit with an address that fails validation.
    urlError_->hide();
    fields->addWidget(urlError_);
    fields->addSpacing(12);
    auto* nameLabel = new QLabel(texts.addRepoName(), content);
    fields->addWidget(nameLabel);
    name_ = new QLineEdit(content);
    name_->setObjectName(QStringLiteral("addRepoName"));
    name_->setAccessibleName(texts.addRepoName());
    nameLabel->setBuddy(name_);
    fields->addWidget(name_);
    column->addWidget(content);
    column->addSpacing(16);

    auto [cancel, add] = addDialogButtons(column, this, texts.addRepoCancel(), QStringLiteral("addRepoCancel"),
                                          texts.addRepoSubmit(), QStringLiteral("addRepoSubmit"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Add does not accept directly: submit validates the address first and only then closes the
    // dialog.
    connect(add, &QPushButton::clicked, this, guarded("adding a repository", [this] { submit(); }));
}

void AddRepoDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The base showEvent runs first; the focus then lands in the address field each time the
    // dialog is shown.
    url_->setFocus(Qt::OtherFocusReason);
}

void AddRepoDialog::submit() {
    // The address is trimmed before validation, so leading or trailing spaces alone never make it
    // invalid.
    const QString url = url_->text().trimmed();
    if (!RepoEntry::isValidRemoteUrl(url)) {
        // A dynamic property change does not restyle a widget by itself in Qt: unpolish and polish
        // make the style sheet re-read property selectors such as the error state.
        url_->setProperty("error", true);
        urlError_->show();
        url_->style()->unpolish(url_);
        url_->style()->polish(url_);
        url_->setFocus();
        return;
    }
    // The name is trimmed and may be empty; the result is kept for answer() and read only after
    // accept.
    result_ = NewRepo{url, name_->text().trimmed()};
    accept();
}

// The dialog deletes itself on close; the future's mapper turns only an Accepted result into the
// entered repository and everything else into nothing.
QFuture<std::optional<NewRepo>> AddRepoDialog::ask(QWidget* parent) {
    auto* dialog = new AddRepoDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return openDialogFor<std::optional<NewRepo>>(
        dialog,
        [](QDialog& d, int result) {
            // The cast holds because the dialog handed to openDialogFor is the AddRepoDialog made
            // just above.
            return result == QDialog::Accepted ? static_cast<AddRepoDialog&>(d).answer() : std::nullopt;
        },
        std::nullopt);
}

// ---- one row -------------------------------------------------------------------------

namespace {

// The same padding sets the row layout's margins and the height rowHeight computes, so the two
// always agree.
constexpr int tilePaddingV = 10;
constexpr int stateIconSize = 16;

// The state line is as tall as its tallest part: e.g. a 16 px bodySmall line, a 14 px labelSmall
// sync line and the 16 px icon give 16.
int stateLineHeight(const QFont& base) {
    const int text = QFontMetrics(TextStyles::font(base, TextStyles::bodySmall)).height();
    const int sync = QFontMetrics(TextStyles::font(base, TextStyles::labelSmall)).height();
    return std::max({text, sync, stateIconSize});
}

// "Remove <name>?": true for Remove, false for Cancel, nothing when dismissed.
QFuture<std::optional<bool>> confirmRemoval(QWidget* parent, const QString& name) {
    // Texts come from the parent so the dialog speaks the page's language.
    const AppLocalizations& texts = l10n(parent);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("removeRepoDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts.repoListRemoveTitle(name));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = new QLabel(dialog->windowTitle(), dialog);
    title->setObjectName(QStringLiteral("removeRepoTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    auto* text = new QLabel(texts.repoListRemoveText(), dialog);
    text->setObjectName(QStringLiteral("removeRepoText"));
    text->setWordWrap(true);
    text->setFixedWidth(400);
    column->addWidget(text);
    auto [cancel, confirm] = addDialogButtons(column, dialog, texts.addRepoCancel(), QStringLiteral("removeRepoCancel"),
                                              texts.repoListRemoveConfirm(), QStringLiteral("removeRepoConfirm"));
    // The value 2 differs from Accepted (1) and Rejected (0): Cancel ends with 2 and maps to
    // false, while Escape or closing the window ends with Rejected and maps to nothing.
    constexpr int cancelled = 2;
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // Cancel finishes with the private code rather than reject, which is what lets the mapper tell
    // it from a dismissal.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(cancelled); });
    return openDialogFor<std::optional<bool>>(
        dialog,
        [](QDialog&, int result) -> std::optional<bool> {
            // Three outcomes: Remove gives true, Cancel gives false, any other close gives
            // nothing.
            if (result == QDialog::Accepted) return true;
            if (result == cancelled) return false;
            return std::nullopt;
        },
        std::nullopt);
}

}  // namespace

// Adds the name line, the address line and one or two state lines with the 2 px column spacing
// between them, takes at least the avatar side, then adds the vertical padding and one pixel for
// the divider. E.g. name 22, address 20 and a 16 px state line give 22+2+20+2+16 = 62 on one state
// line or 80 on two; with a smaller avatar the row is 62+20+1 = 83 px.
int RepoTile::rowHeight(const QFont& base, bool twoStateLines) {
    const int name = QFontMetrics(TextStyles::font(base, TextStyles::bodyLarge)).height();
    const int url = QFontMetrics(TextStyles::font(base, TextStyles::bodyMedium)).height();
    const int line = stateLineHeight(base);
    const int text = name + 2 + url + 2 + line + (twoStateLines ? 2 + line : 0);
    // The extra pixel is the divider painted at the bottom, matching the bottom margin of
    // tilePaddingV + 1 in the constructor.
    return std::max(text, ProviderAvatar::side) + 2 * tilePaddingV + 1;
}

RepoTile::RepoTile(RepoEntry entry, ProviderContainer& container, QWidget* parent)
    : QFrame(parent), entry_(std::move(entry)), container_(&container) {
    setObjectName(QStringLiteral("repoTile"));
    // A strong focus policy lets Tab and clicks focus the row itself; Return, Enter, Space and the
    // arrow keys are then handled in keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, tilePaddingV, 8, tilePaddingV + 1);
    row->setSpacing(16);
    // The avatar starts as a plain provider avatar with no clone and no problem; the first rebuild
    // sets the real state.
    avatar_ = new ProviderAvatar(entry_.provider(), false, false, this);
    row->addWidget(avatar_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    name_ = new ElidedText(TextStyles::bodyLarge, QFont::Normal, ElidedText::Tone::normal, this);
    name_->setObjectName(QStringLiteral("repoName"));
    column->addWidget(name_);
    url_ = new ElidedText(TextStyles::bodyMedium, QFont::Normal, ElidedText::Tone::variant, this);
    url_->setObjectName(QStringLiteral("repoUrl"));
    column->addWidget(url_);

    // The folder icon, state text and sync line sit in a grid whose arrangement setTwoStateLines
    // chooses.
    stateRow_ = new QWidget(this);
    stateRow_->setObjectName(QStringLiteral("repoState"));
    auto* grid = new QGridLayout(stateRow_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    auto* icon = new MaterialIconLabel(QStringLiteral("folder"), stateIconSize, stateRow_);
    icon->setObjectName(QStringLiteral("repoStateIcon"));
    folderIcon_ = icon;
    stateText_ = new ElidedText(TextStyles::bodySmall, QFont::Normal, ElidedText::Tone::variant, stateRow_);
    stateText_->setObjectName(QStringLiteral("repoStateText"));
    // The sync line starts with an empty summary and hidden, and only shows once the watched
    // summary has a value.
    sync_ = new SyncLine(SyncSummary{}, true, stateRow_);
    sync_->setObjectName(QStringLiteral("repoSync"));
    sync_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    sync_->hide();
    column->addWidget(stateRow_);
    column->addStretch(1);
    row->addLayout(column, 1);

    clone_ = new QToolButton(this);
    clone_->setObjectName(QStringLiteral("repoClone"));
    clone_->setIcon(MaterialIcons::icon(QStringLiteral("download")));
    clone_->setIconSize(QSize(22, 22));
    clone_->setAutoRaise(true);
    clone_->setFocusPolicy(Qt::StrongFocus);
    // The filter turns focus arriving on either button into focused(), so the list can scroll a
    // row into view while Tab walks its buttons.
    clone_->installEventFilter(this);
    clone_->hide();
    // With no clone the button starts a clone; with a clone that has a problem it opens the
    // problem dialog; otherwise the click does nothing, and refreshTexts hides the button in that
    // case.
    connect(clone_, &QToolButton::clicked, this, guarded("cloning a repository", [this] {
                if (!state_.clone) {
                    runDetached(_clone(), "RepoTile::_clone");
                } else if (state_.problem()) {
                    runDetached(_showProblem(*state_.clone, *state_.health), "RepoTile::_showProblem");
                }
            }));
    row->addWidget(clone_, 0, Qt::AlignVCenter);

    remove_ = new QToolButton(this);
    remove_->setObjectName(QStringLiteral("repoRemove"));
    remove_->setIcon(MaterialIcons::icon(QStringLiteral("delete_outline")));
    remove_->setIconSize(QSize(22, 22));
    remove_->setAutoRaise(true);
    remove_->setFocusPolicy(Qt::StrongFocus);
    remove_->installEventFilter(this);
    connect(remove_, &QToolButton::clicked, this,
            guarded("removing a repository", [this] { runDetached(_confirmRemove(), "RepoTile::_confirmRemove"); }));
    row->addWidget(remove_, 0, Qt::AlignVCenter);

    // The grid is still empty here, so this first call fills it even though false equals the
    // initial flag.
    setTwoStateLines(false);
    // Built at once, so that a new row shows its state without waiting a turn. The
    // list hands every row its entry again when the language changes.
    watcher_ = new Watcher(container, this, [this](Watcher& w) { rebuild(w); });
}

// Three paths: a parked row (no watcher) clears its old state and gets a new Watcher, which builds
// at once; a live row handed a different repository rebuilds its subscriptions for the new id; the
// same repository only refreshes texts, as on a language change or rename.
void RepoTile::setEntry(const RepoEntry& entry) {
    // The ids are compared before entry_ is overwritten, since afterwards they would always match.
    const bool sameEntry = entry.id() == entry_.id();
    entry_ = entry;
    if (!watcher_ && container_) {
        // Clearing the state keeps the previous repository's clone from showing until the new
        // watcher's first build.
        state_ = {};
        watcher_ = new Watcher(*container_, this, [this](Watcher& w) { rebuild(w); });
    } else if (!sameEntry && watcher_) {
        watcher_->rebuild();
    } else {
        refreshTexts();
    }
}

void RepoTile::park() {
    // Deleting the watcher drops every subscription of a row that has scrolled away; setEntry
    // makes a new one when the row is reused.
    delete watcher_;
    watcher_ = nullptr;
    hide();
}

void RepoTile::setTwoStateLines(bool two) {
    auto* grid = static_cast<QGridLayout*>(stateRow_->layout());
    // A call with the same arrangement returns early, except when the grid is empty, which forces
    // the first fill.
    if (two == twoStateLines_ && grid->count() > 0) return;
    twoStateLines_ = two;
    while (grid->count() > 0) delete grid->takeAt(0);
    grid->addWidget(folderIcon_, 0, 0, Qt::AlignVCenter);
    grid->addWidget(stateText_, 0, 1, Qt::AlignVCenter);
    // On two lines the sync line goes under the text in column 1, which stretches; on one line it
    // follows the text in column 2, and column 2 takes the spare width so the sync line sits right
    // after the text.
    if (two) {
        grid->addWidget(sync_, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(2, 0);
    } else {
        grid->addWidget(sync_, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
        grid->setColumnStretch(1, 0);
        grid->setColumnStretch(2, 1);
    }
}

// The watches form a chain: health is only watched when there is a clone and the summary only when
// the health is ok, so a row subscribes to no more than it shows. An error and a value still
// loading both count as absent.
void RepoTile::rebuild(Watcher& w) {
    State state;
    const AsyncValue<std::optional<DeviceClone>> clone = w.watch(repoCloneProvider(entry_.id()));
    // An error or an unresolved value leaves no clone, so the row reads "not on device" until the
    // provider has a clone.
    if (!clone.hasError() && clone.valueOrNull()) state.clone = *clone.valueOrNull();
    if (state.clone) {
        const AsyncValue<CloneHealth> health = w.watch(cloneHealthProvider(state.clone->path));
        if (!health.hasError() && health.valueOrNull()) state.health = *health.valueOrNull();
        // A health still unknown is not ok, so the summary is not watched and the sync line stays
        // hidden.
        if (state.health == CloneHealth::ok) {
            const AsyncValue<SyncSummary> summary = w.watch(repoSummaryProvider(state.clone->path));
            if (!summary.hasError() && summary.valueOrNull()) state.summary = *summary.valueOrNull();
        }
    }
    // The whole state is replaced, so a value that disappeared on this pass is cleared rather than
    // kept from the last one.
    state_ = std::move(state);
    refreshTexts();
}

void RepoTile::refreshTexts() {
    const AppLocalizations& texts = l10n(this);
    const bool problem = state_.problem();
    avatar_->set(entry_.provider(), problem, state_.clone.has_value());
    name_->setText(entry_.name());
    // An address stored with a login in it is never shown in the clear.
    url_->setText(maskCredentials(entry_.remoteUrl()));
    auto* icon = static_cast<MaterialIconLabel*>(folderIcon_);
    if (!state_.clone) {
        icon->hide();
        stateText_->setText(texts.repoListNotOnDevice());
        stateText_->setTone(ElidedText::Tone::variant);
    } else if (problem) {
        icon->show();
        icon->setIconName(QStringLiteral("error_outline"));
        icon->setColor(SchemeColors::error(palette()));
        // A missing folder and a folder that is not a repository get different texts, both naming
        // the stored path.
        stateText_->setText(*state_.health == CloneHealth::missing ? texts.repoListFolderMissing(state_.clone->path)
                                                                   : texts.repoListNotARepository(state_.clone->path));
        stateText_->setTone(ElidedText::Tone::error);
    } else {
        icon->show();
        icon->setIconName(QStringLiteral("folder"));
        icon->setColor(SchemeColors::onSurfaceVariant(palette()));
        stateText_->setText(state_.clone->path);
        stateText_->setTone(ElidedText::Tone::variant);
    }
    // The summary is only applied and shown for a healthy clone that has one; a problem hides it.
    if (state_.summary && !problem) sync_->setSummary(*state_.summary);
    sync_->setVisible(state_.summary.has_value() && !problem);
    remove_->setToolTip(texts.repoListRemove());
    remove_->setAccessibleName(texts.repoListRemove());
    // The clone button is offered for a repository with no clone ("clone here") and for a broken
    // clone ("reclone"); its tooltip and accessible name follow which case it is.
    const bool offersClone = !state_.clone || problem;
    if (offersClone) {
        const QString tip = state_.clone ? texts.cloneProblemReclone() : texts.repoListCloneHere();
        clone_->setToolTip(tip);
        clone_->setAccessibleName(tip);
    }
    clone_->setVisible(offersClone);
    setAccessibleName(entry_.name());
    // The hand cursor only shows when tapping the row would do something.
    setCursor(tappable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Without a clone a tap does nothing (cloning is the button's job); a problem opens the problem
// dialog; a healthy clone opens the workspace.
void RepoTile::tap() {
    if (!state_.clone) return;
    if (state_.problem()) {
        runDetached(_showProblem(*state_.clone, *state_.health), "RepoTile::_showProblem");
        return;
    }
    runDetached(_open(*state_.clone), "RepoTile::_open");
}

QCoro::Task<> RepoTile::_showProblem(DeviceClone clone, CloneHealth health) {
    // The row may go while the dialogs are open: the window holds them, and nothing
    // below the first await touches the row.
    try {
        // The container, the dialog area and the entry are taken before the first await, so the
        // rest works even if this row is parked or deleted meanwhile.
        QPointer<ProviderContainer> container = container_;
        QPointer<QWidget> area = dialogArea(this);
        if (!container || !area) co_return;
        const RepoEntry entry = entry_;
        std::exception_ptr failure;
        try {
            auto asking = showCloneProblemDialog(area, *container, clone.path, entry, health);
            co_await asking;
        } catch (...) {
            failure = std::current_exception();
        }
        // Health and summaries are recomputed after the dialog, whether it succeeded, failed or
        // was dismissed, because the dialog may have changed the clone on disk.
        if (container) {
            container->invalidate(cloneHealthProvider);
            container->invalidate(repoSummaryProvider);
        }
        // A failure is shown as a notice in the dialog area only if that area still exists;
        // otherwise it is dropped.
        if (failure && area) {
            const AppLocalizations& texts = l10n(area);
            showPlainNotice(area, texts.errorWithMessage(describeError(texts, failure)));
        }
    } catch (...) {
        reportUnhandled("RepoTile::_showProblem", std::current_exception());
    }
}

QCoro::Task<> RepoTile::_clone() {
    try {
        QPointer<QWidget> area = dialogArea(this);
        if (!area) co_return;
        // The clone dialog's answer is not used here; the row learns of a new clone through its
        // watched providers.
        QFuture<bool> cloning = CloneDialog::ask(area, entry_);
        co_await cloning;
    } catch (...) {
        reportUnhandled("RepoTile::_clone", std::current_exception());
    }
}

QCoro::Task<> RepoTile::_open(DeviceClone clone) {
    // The row may go while the workspace is open (the list reorders): nothing below
    // the first await touches it.
    try {
        QPointer<ProviderContainer> container = container_;
        QPointer<Navigator> navigator = Navigator::of(this);
        if (!container || !navigator) co_return;
        const RepoEntry entry = entry_;
        // Marking the repository as accessed only happens for a signed-in user, and its future is
        // discarded.
        if (const std::optional<cloud::CloudUser> user = signedInUser(*container)) {
            // Not awaited and not shown: the stamp only reorders the list.
            (void)container->read(repositoryStoreProvider)->markAccessed(user->uid, entry.id());
        }
        // The navigator's future resolves when the workspace page closes.
        QFuture<QVariant> closed = navigator->push(new RepoDetailPage(entry, clone.path));
        co_await closed;
        // After the workspace closes, every clone's health and summary are recomputed so the rows
        // reflect what was done inside it.
        if (container) {
            container->invalidate(cloneHealthProvider);
            container->invalidate(repoSummaryProvider);
        }
    } catch (...) {
        reportUnhandled("RepoTile::_open", std::current_exception());
    }
}

QCoro::Task<> RepoTile::_confirmRemove() {
    // A failed removal is not shown: the row simply stays.
    try {
        QPointer<ProviderContainer> container = container_;
        const RepoEntry entry = entry_;
        // The window holds the dialog, so that the row may go while it is open.
        auto asking = confirmRemoval(dialogArea(this), entry.name());
        const std::optional<bool> answer = co_await asking;
        // A dismissal (nothing), Cancel (false) or a container that is gone all stop before
        // anything is removed.
        if (!answer || !*answer || !container) co_return;
        const std::optional<cloud::CloudUser> user = signedInUser(*container);
        // Without a signed-in user there is no store to remove from, so nothing happens.
        if (!user) co_return;
        // Any failure of the removal lands in the outer catch and is only reported, not shown.
        auto removing = container->read(repositoryStoreProvider)->remove(user->uid, entry.id());
        co_await removing;
    } catch (...) {
        reportUnhandled("RepoTile::_confirmRemove", std::current_exception());
    }
}

void RepoTile::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // The divider under the row, in the theme's outline-variant tone.
    QPainter painter(this);
    // The one-pixel line fills the bottom pixel row that rowHeight reserves with its extra pixel.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

void RepoTile::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release inside the row taps it, so pressing and dragging off the row cancels.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void RepoTile::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Keypad Enter carries the keypad modifier, so both are accepted; with Shift, Ctrl or
        // others the key goes to the base class.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            tap();
            return;
        }
        break;
    // Up and Down ask the list to move the focus by one row, which also scrolls the neighbour into
    // existence if it has no tile yet.
    case Qt::Key_Up:
        emit stepRequested(-1);
        return;
    case Qt::Key_Down:
        emit stepRequested(1);
        return;
    default:
        break;
    }
    QFrame::keyPressEvent(event);
}

void RepoTile::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    // The list uses this to scroll the focused row fully into view.
    emit focused();
}

bool RepoTile::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the focus event still reaches the button.
    if ((watched == remove_ || watched == clone_) && event->type() == QEvent::FocusIn) emit focused();
    return QFrame::eventFilter(watched, event);
}

// ---- the lazy list -------------------------------------------------------------------

RepoList::RepoList(ProviderContainer& container, QWidget* parent)
    : QAbstractScrollArea(parent), container_(container) {
    setObjectName(QStringLiteral("repoList"));
    setFrameShape(QFrame::NoFrame);
    // Neither the list nor its viewport take focus; the rows and their buttons do.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateMetrics();
}

QSize RepoList::sizeHint() const {
    return {480, 400};
}

// Tiles are keyed by repository id, so rows of entries still shown keep their tiles across a new
// list.
void RepoList::setEntries(const QList<RepoEntry>& entries) {
    entries_ = entries;
    layoutRows();
}

// Only rows that currently have a tile are returned, in list order.
QList<RepoTile*> RepoList::tiles() const {
    QList<RepoTile*> result;
    for (const RepoEntry& e : entries_) {
        if (RepoTile* tile = tiles_.value(e.id())) result << tile;
    }
    return result;
}

// A linear search by id; -1 when the id is not in the list.
int RepoList::rowOf(const QString& repoId) const {
    for (int i = 0; i < entries_.size(); ++i) {
        if (entries_[i].id() == repoId) return i;
    }
    return -1;
}

// Scrolls as little as needed: a row above the view goes to the top, one below goes to the bottom.
// E.g. rowHeight 83, row 5 has top 415; with a 300 px viewport at 0, 415+83 > 300 sets the bar to
// 198.
void RepoList::ensureRowVisible(int row) {
    if (row < 0 || row >= entries_.size()) return;
    QScrollBar* bar = verticalScrollBar();
    const int top = row * rowHeight_;
    const int height = viewport()->height();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (top + rowHeight_ > bar->value() + height) {
        bar->setValue(top + rowHeight_ - height);
    }
}

// Out-of-range rows do nothing, so Up on the first row stays put. The row is scrolled into view
// and laid out first, because its tile may not exist until then.
void RepoList::focusRow(int row) {
    if (row < 0 || row >= entries_.size()) return;
    ensureRowVisible(row);
    layoutRows();
    if (RepoTile* tile = tiles_.value(entries_[row].id())) tile->setFocus(Qt::TabFocusReason);
}

void RepoList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateMetrics();
    layoutRows();
}

// The scroll deltas are ignored: every tile is placed from the bar's value, so laying out again is
// enough.
void RepoList::scrollContentsBy(int, int) {
    layoutRows();
}

void RepoList::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Row heights come from the font, so a font change needs new metrics before rows are placed.
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        layoutRows();
    }
}

void RepoList::updateMetrics() {
    // A viewport narrower than narrowWidth puts the sync line under the state text, which makes
    // every row taller.
    twoStateLines_ = viewport()->width() < narrowWidth;
    rowHeight_ = RepoTile::rowHeight(font(), twoStateLines_);
}

// Places a tile at each row within reach of the view. laying_ stops re-entry, since changing the
// bar's range may scroll and call back in here. E.g. rowHeight 83, viewport 300 and bar at 200
// give rows 200/83 = 2 to 500/83 = 6, widened by marginRows on each side and cut to the list. An
// empty list gives last = -1, so every tile is parked.
void RepoList::layoutRows() {
    if (laying_) return;
    laying_ = true;
    const int count = int(entries_.size());
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    // The range is the content height minus the view, never below zero, so a short list does not
    // scroll.
    bar->setRange(0, std::max(0, count * rowHeight_ - height));
    bar->setPageStep(height);
    bar->setSingleStep(rowHeight_ / 2);
    const int top = bar->value();
    const int first = std::max(0, top / rowHeight_ - marginRows);
    const int last = std::min(count - 1, (top + height) / rowHeight_ + marginRows);

    QHash<QString, RepoTile*> kept;
    QList<RepoTile*> order;
    for (int row = first; row <= last; ++row) {
        const RepoEntry& entry = entries_[row];
        // Taking a tile out of tiles_ leaves there only the tiles of rows that are now out of
        // reach.
        RepoTile* tile = tiles_.take(entry.id());
        // A row without a tile reuses a spare, else gets a new one. Signals are connected only at
        // creation, and spares keep them.
        if (!tile && !spare_.isEmpty()) {
            tile = spare_.takeLast();
            tile->setEntry(entry);
        } else if (!tile) {
            tile = new RepoTile(entry, container_, viewport());
            connect(tile, &RepoTile::stepRequested, this, [this, tile](int delta) {
                // The row is looked up from the tile's current entry, because a reused tile may
                // show a different repository than when it was connected.
                const int at = rowOf(tile->entry().id());
                if (at >= 0) focusRow(at + delta);
            });
            connect(tile, &RepoTile::focused, this, [this, tile] { ensureRowVisible(rowOf(tile->entry().id())); });
        } else {
            tile->setEntry(entry);
        }
        tile->setTwoStateLines(twoStateLines_);
        // Positions are content offsets minus the scroll value, so rows above the view sit at
        // negative y.
        tile->setGeometry(0, row * rowHeight_ - top, viewport()->width(), rowHeight_);
        tile->show();
        order << tile;
        kept.insert(entry.id(), tile);
    }
    // Rows out of reach drop their subscriptions at once and wait, hidden, to show
    // another entry (making a row's widgets costs more than refilling them); surplus
    // ones are deleted later, because the request to scroll may come from one of them.
    for (RepoTile* gone : std::as_const(tiles_)) {
        gone->park();
        // The spare pool is capped at the rows kept plus twice marginRows; e.g. 9 kept rows allow
        // 9 + 2·marginRows spares, and any beyond are deleted.
        if (spare_.size() < kept.size() + 2 * marginRows) {
            spare_ << gone;
        } else {
            // Disconnecting first keeps a tile waiting for deletion from reaching the list through
            // its signals.
            gone->disconnect(this);
            gone->deleteLater();
        }
    }
    tiles_ = std::move(kept);
    // Tab walks the rows in list order (each row, then its button); the chain is
    // only redone when the rows changed, as every link walks the window's chain.
    if (order != chained_) {
        // The chain starts at the tab entry (the page sets the search field), so Tab moves from it
        // to the first row.
        QWidget* previous = tabEntry_;
        for (RepoTile* tile : std::as_const(order)) {
            if (previous) setTabOrder(previous, tile);
            setTabOrder(tile, tile->cloneButton());
            setTabOrder(tile->cloneButton(), tile->removeButton());
            previous = tile->removeButton();
        }
        chained_ = order;
    }
    viewport()->update();
    laying_ = false;
}

// ---- the page ------------------------------------------------------------------------

QList<RepoEntry> RepositoriesPage::filtered(const QList<RepoEntry>& entries, const QString& query) {
    // Matching is a case-insensitive substring on the name or remote address; a blank query
    // returns everything. E.g. "  Core " becomes "core" and matches "my-core-lib".
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return entries;
    QList<RepoEntry> result;
    for (const RepoEntry& e : entries) {
        if (e.name().toLower().contains(q) || e.remoteUrl().toLower().contains(q)) result << e;
    }
    return result;
}

RepositoriesPage::RepositoriesPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName(QStringLiteral("RepositoriesPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title is empty until the first rebuild sets it in the current language.
    bar_ = new AppBar(QString(), this);
    addButton_ = bar_->addAction(QStringLiteral("add"), QString(), QStringLiteral("repoListAdd"));
    // The add button opens its menu on click; rebuild fills the menu.
    setMenuButton(addButton_);
    fetchAll_ = bar_->addAction(QStringLiteral("sync"), QString(), QStringLiteral("repoListFetchAll"));
    connect(fetchAll_, &QToolButton::clicked, this,
            guarded("fetching all", [this] { runDetached(_fetchAll(), "RepositoriesPage::_fetchAll"); }));
    recheck_ = bar_->addAction(QStringLiteral("refresh"), QString(), QStringLiteral("repoListRecheck"));
    connect(recheck_, &QToolButton::clicked, this, guarded("rechecking the clones", [this] { _recheckClones(); }));
    menuButton_ = bar_->addAction(QStringLiteral("more_vert"), QString(), QStringLiteral("repoListMenu"));
    setMenuButton(menuButton_);
    column->addWidget(bar_);
    // A thin bar shown only while a fetch-all runs; setFetchProgress drives it.
    fetchBar_ = new QProgressBar(this);
    fetchBar_->setObjectName(QStringLiteral("repoListFetchProgress"));
    fetchBar_->setTextVisible(false);
    fetchBar_->setFixedHeight(4);
    fetchBar_->hide();
    column->addWidget(fetchBar_);

    auto* body = new QWidget(this);
    // The stack shows loading_, listBody_, or at most one message view at a time.
    stack_ = new QStackedLayout(body);
    column->addWidget(body, 1);

    loading_ = new QWidget(body);
    auto* loadingColumn = new QVBoxLayout(loading_);
    auto* progress = new QProgressBar(loading_);
    progress->setObjectName(QStringLiteral("repoListLoading"));
    // A 0..0 range makes the bar an indeterminate busy bar.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(120);
    loadingColumn->addWidget(progress, 0, Qt::AlignCenter);
    stack_->addWidget(loading_);

    listBody_ = new QWidget(body);
    listBody_->setObjectName(QStringLiteral("repoListBody"));
    auto* listColumn = new QVBoxLayout(listBody_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* notice = new UpdateNotice(container, listBody_);
    notice->setProperty("card", true);
    // Update notices are shown as plain notices over this page.
    notice->setShowNotice([this](const QString& text) { showPlainNotice(this, text); });
    auto* noticeRow = new QVBoxLayout;
    noticeRow->setContentsMargins(16, 12, 16, 0);
    noticeRow->addWidget(notice);
    listColumn->addLayout(noticeRow);
    searchField_ = new QLineEdit(listBody_);
    searchField_->setObjectName(QStringLiteral("repoListSearch"));
    searchField_->setClearButtonEnabled(true);
    searchField_->addAction(MaterialIcons::icon(QStringLiteral("search"), SchemeColors::onSurfaceVariant(palette())),
                            QLineEdit::LeadingPosition);
    // Each keystroke stores the text and filters again.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text;
        applyFilter();
    });
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(16, 12, 16, 8);
    searchRow->addWidget(searchField_);
    listColumn->addLayout(searchRow);
    auto* results = new QWidget(listBody_);
    resultStack_ = new QStackedLayout(results);
    list_ = new RepoList(container, results);
    // Tab from the search field enters the rows, in the chain RepoList builds.
    list_->setTabEntry(searchField_);
    resultStack_->addWidget(list_);
    listColumn->addWidget(results, 1);
    stack_->addWidget(listBody_);
    // The loading view shows until the first rebuild has a list.
    stack_->setCurrentWidget(loading_);

    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            guarded("application state", [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); }));
    // The watcher's rebuild runs at once and again whenever a watched provider changes.
    followLocalization(this, new Watcher(container, this, [this](Watcher& w) { rebuild(w); }));
}

// Texts and both menus are redone on every pass, then the repository list decides the body: error
// message, loading bar, empty state or the filtered list.
void RepositoriesPage::rebuild(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    bar_->setTitle(texts.repoListTitle());
    addButton_->setToolTip(texts.repoListAdd());
    addButton_->setAccessibleName(texts.repoListAdd());
    // The current progress is applied again only to refresh its tooltip in the current language.
    setFetchProgress(fetchProgress_);
    recheck_->setToolTip(texts.repoListRecheck());
    recheck_->setAccessibleName(texts.repoListRecheck());
    menuButton_->setToolTip(texts.repoListMenu());
    menuButton_->setAccessibleName(texts.repoListMenu());

    QMenu* addMenu = addButton_->menu();
    // Clearing first keeps each pass from adding a second set of actions.
    addMenu->clear();
    QAction* byUrl = addMenu->addAction(MaterialIcons::icon(QStringLiteral("link")), texts.repoListAddByUrl());
    byUrl->setObjectName(QStringLiteral("repoListAddByUrl"));
    connect(byUrl, &QAction::triggered, this, guarded("adding by address", [this] { _onAdd(AddAction::url); }));
    QAction* remote = addMenu->addAction(MaterialIcons::icon(QStringLiteral("cloud_download")), texts.repoListAddRemote());
    remote->setObjectName(QStringLiteral("repoListAddRemote"));
    connect(remote, &QAction::triggered, this, guarded("adding from a hosting account", [this] { _onAdd(AddAction::remote); }));
    QAction* local = addMenu->addAction(MaterialIcons::icon(QStringLiteral("folder_open")), texts.repoListAddLocal());
    local->setObjectName(QStringLiteral("repoListAddLocal"));
    connect(local, &QAction::triggered, this, guarded("adding local repositories", [this] { _onAdd(AddAction::local); }));

    QMenu* menu = menuButton_->menu();
    menu->clear();
    const struct {
        MenuAction action;
        const char* icon;
        const char* name;
        QString text;
    } entries[] = {
        {MenuAction::credentials, "key", "repoListCredentials", texts.repoListCredentials()},
        {MenuAction::settings, "settings", "repoListSettings", texts.repoListSettings()},
        {MenuAction::gitTest, "bug_report", "repoListGitTest", texts.repoListGitTest()},
        {MenuAction::signOut, "logout", "repoListSignOut", texts.repoListSignOut()},
    };
    for (const auto& entry : entries) {
        QAction* item = menu->addAction(MaterialIcons::icon(QString::fromLatin1(entry.icon)), entry.text);
        item->setObjectName(QString::fromLatin1(entry.name));
        connect(item, &QAction::triggered, this,
                guarded("the page menu", [this, action = entry.action] { _onMenu(action); }));
    }

    const AsyncValue<QList<RepoEntry>> repos = w.watch(repositoriesProvider);
    if (repos.hasError()) {
        const QString detail = describeError(texts, repos.error());
        // The key includes the error detail, so the same failure keeps its view and a new failure
        // replaces it.
        showMessage(QStringLiteral("repoListError"), [&] {
            return new EmptyState(QStringLiteral("cloud_off"), texts.repoListLoadFailed(), detail,
                                  texts.repoListTryAgain(),
                                  guarded("reloading the repositories",
                                          [this] { container_.invalidate(repositoriesProvider); }),
                                  true);
        }, texts.repoListLoadFailed() + detail);
        // The early return leaves all_ as it was.
        return;
    }
    const QList<RepoEntry>* list = repos.valueOrNull();
    // No error and no value means the list is still loading.
    if (!list) {
        showBody(loading_);
        return;
    }
    all_ = *list;
    if (all_.isEmpty()) {
        showMessage(QStringLiteral("repoListEmpty"), [&] {
            return new EmptyState(QStringLiteral("folder_open"), texts.repoListEmptyTitle(), texts.repoListEmptyMessage(),
                                  texts.repoListAddFromHosting(), [this] { _onAdd(AddAction::remote); });
        }, texts.repoListEmptyTitle());
        return;
    }
    // The placeholder names how many repositories there are, e.g. the count of all_, not of the
    // filtered list.
    searchField_->setPlaceholderText(texts.repoListSearchHint(all_.size()));
    searchField_->setAccessibleName(searchField_->placeholderText());
    applyFilter();
    showBody(listBody_);
}

// Leaving a message view removes and deletes it; deleteLater lets a click handler running inside
// it, such as Try again, finish first.
void RepositoriesPage::showBody(QWidget* body) {
    if (message_ && body != message_) {
        stack_->removeWidget(message_);
        message_->deleteLater();
        message_ = nullptr;
        messageKey_.clear();
    }
    stack_->setCurrentWidget(body);
}

// make is only called when the key changed. showBody runs while message_ still holds the old view,
// so that old view is removed; only then does the new view become message_.
void RepositoriesPage::showMessage(const QString& name, const std::function<EmptyState*()>& make, const QString& texts) {
    // The same view stays while its texts do, so a focused button keeps its focus.
    const QString key = name + QLatin1Char('\n') + texts;
    if (message_ && key == messageKey_) {
        showBody(message_);
        return;
    }
    EmptyState* view = make();
    view->setObjectName(name);
    stack_->addWidget(view);
    showBody(view);
    message_ = view;
    messageKey_ = key;
    stack_->setCurrentWidget(view);
}

// An empty result shows a "nothing found" view made on demand, otherwise the list with the
// matches.
void RepositoriesPage::applyFilter() {
    const QList<RepoEntry> shown = filtered(all_, search_);
    if (shown.isEmpty()) {
        if (!nothingFound_) {
            nothingFound_ = new EmptyState(QStringLiteral("search_off"), l10n(this).repoListNothingFound());
            nothingFound_->setObjectName(QStringLiteral("repoListNothingFound"));
            resultStack_->addWidget(nothingFound_);
        }
        // The list is emptied so its rows park and drop their subscriptions while nothing is
        // shown.
        list_->setEntries({});
        resultStack_->setCurrentWidget(nothingFound_);
        return;
    }
    if (nothingFound_) {
        // Its title follows the language when it comes back.
        resultStack_->removeWidget(nothingFound_);
        nothingFound_->deleteLater();
        nothingFound_ = nullptr;
    }
    list_->setEntries(shown);
    resultStack_->setCurrentWidget(list_);
}

void RepositoriesPage::_onAdd(AddAction action) {
    switch (action) {
    // Adding by address runs the dialog here; the remote and local imports run their own flows
    // against this page and container.
    case AddAction::url: runDetached(_add(), "RepositoriesPage::_add"); break;
    case AddAction::remote: runDetached(startRemoteImport(this, container_), "startRemoteImport"); break;
    case AddAction::local: runDetached(startLocalImport(this, container_), "startLocalImport"); break;
    }
}

// The page and container are held through QPointer; a dismissed dialog, a gone page or container,
// or no signed-in user ends without adding. A failure of the add is only shown while the page is
// visible.
QCoro::Task<> RepositoriesPage::_add() {
    try {
        QPointer<RepositoriesPage> self(this);
        QPointer<ProviderContainer> container = &container_;
        auto asking = AddRepoDialog::ask(this);
        const std::optional<NewRepo> result = co_await asking;
        if (!self || !container || !result) co_return;
        const std::optional<cloud::CloudUser> user = signedInUser(*container);
        if (!user) co_return;
        std::exception_ptr failure;
        try {
            auto adding = container->read(repositoryStoreProvider)->add(user->uid, result->url, result->name);
            // The analytics event is only logged after the add succeeded; its future is discarded.
            co_await adding;
            (void)container->read(analyticsProvider)
                ->logEvent(QStringLiteral("repository_added"),
                           {{QStringLiteral("provider"), gitProviderName(RepoEntry::providerOf(result->url))}});
        } catch (...) {
            failure = std::current_exception();
        }
        // A page no longer visible gets no notice; the failure is dropped.
        if (failure && self && self->isVisible()) {
            const AppLocalizations& texts = l10n(self);
            showPlainNotice(self, texts.errorWithMessage(describeError(texts, failure)));
        }
    } catch (...) {
        reportUnhandled("RepositoriesPage::_add", std::current_exception());
    }
}

// Without a navigator the page entries do nothing; signing out does not need one.
void RepositoriesPage::_onMenu(MenuAction action) {
    Navigator* navigator = Navigator::of(this);
    switch (action) {
    case MenuAction::credentials:
        if (navigator) navigator->push(new AuthProfilesPage);
        break;
    case MenuAction::settings:
        if (navigator) navigator->push(new SettingsPage);
        break;
    case MenuAction::gitTest:
        if (navigator) navigator->push(new GitSpikePage(container_));
        break;
    case MenuAction::signOut:
        // The sign-in gate replaces this page once the account service reports it.
        runDetached(container_.read(authServiceProvider)->signOut(), "sign out");
        break;
    }
}

// progress is (finished, total) during a run and nothing when idle; the button is disabled while
// it runs, so a second run cannot start from it.
void RepositoriesPage::setFetchProgress(std::optional<std::pair<int, int>> progress) {
    fetchProgress_ = progress;
    const AppLocalizations& texts = l10n(this);
    const QString tip = progress ? texts.fetchAllProgress(progress->first, progress->second) : texts.fetchAll();
    fetchAll_->setToolTip(tip);
    fetchAll_->setAccessibleName(tip);
    fetchAll_->setEnabled(!progress);
    fetchBar_->setVisible(progress.has_value());
    if (progress) {
        // Indeterminate until there is a total.
        fetchBar_->setRange(0, progress->second);
        fetchBar_->setValue(progress->first);
    }
}

// Reads the signed-in user and the listed repositories, waits for the device identity, runs
// FetchAll with progress on the bar, then recomputes summaries and shows a result notice. The
// progress state is cleared on both success and failure.
QCoro::Task<> RepositoriesPage::_fetchAll() {
    // Failures of the run itself (not of one repository) end here as a plain notice.
    QPointer<RepositoriesPage> self(this);
    QPointer<QWidget> area = dialogArea(this);
    QPointer<ProviderContainer> container = &container_;
    try {
        // A run already in progress ends this one at once.
        if (fetchProgress_) co_return;
        const std::optional<cloud::CloudUser> user = signedInUser(container_);
        const AsyncValue<QList<RepoEntry>> listed = container_.read(repositoriesProvider);
        // A list with an error or still loading counts as empty, and an empty list or no user ends
        // before anything is fetched.
        const QList<RepoEntry> entries =
            listed.hasError() || !listed.valueOrNull() ? QList<RepoEntry>() : *listed.valueOrNull();
        if (!user || entries.isEmpty()) co_return;

        QFuture<DeviceIdentity> identifying = container_.future(deviceIdentityProvider);
        const DeviceIdentity device = co_await identifying;
        // The container may have gone during the await; the page may too, which only stops
        // progress updates.
        if (!container) co_return;
        // The bar shows 0 of N before the first repository finishes.
        if (stillShown(self)) self->setFetchProgress(std::make_pair(0, int(entries.size())));

        FetchAllResult result;
        try {
            FetchAll run(container->read(gitServiceProvider), container->read(repositoryStoreProvider),
                         container->read(authProfileServiceProvider), container->read(cloneLocationsProvider),
                         user->uid, device.id());
            auto running = run.run(entries, [self](int finished, int total) {
                // Progress only reaches the page while it is still shown.
                if (stillShown(self)) self->setFetchProgress(std::make_pair(finished, total));
            });
            FetchAllResult outcome = co_await running;
            result = std::move(outcome);
        } catch (...) {
            // The progress is cleared before rethrowing, so the outer catch's notice never leaves
            // the button disabled.
            if (self) self->setFetchProgress(std::nullopt);
            throw;
        }
        if (self) self->setFetchProgress(std::nullopt);
        if (!container) co_return;
        // Every clone's summary is recomputed after the fetch.
        container->invalidate(repoSummaryProvider);
        (void)container->read(analyticsProvider)
            ->logEvent(QStringLiteral("fetch_all"), {{QStringLiteral("fetched"), int(result.fetched.size())},
                                                     {QStringLiteral("failed"), int(result.failures.size())}});

        // The notice goes on the page when it is still shown, else on the dialog area, else
        // nowhere.
        const bool shown = stillShown(self);
        QWidget* context = shown ? static_cast<QWidget*>(self) : area.data();
        if (!context) co_return;
        Notice notice;
        notice.text = describeFetchAll(result, l10n(context));
        // No problems: a short timed notice. Problems with the page shown: it stays, with a close
        // button and a Details action. Problems with the page gone: a longer timed notice without
        // the action.
        if (!result.hasProblems()) {
            notice.durationMs = fetchNoticeMs;
        } else if (shown) {
            // Stays until the user opens the details or closes it.
            notice.showClose = true;
            // The action holds the area through QPointer and a copy of the result, so Details
            // still works after the run has ended.
            notice.action = Notice::Action{l10n(context).fetchAllDetails(), [area, result] {
                                               if (area) FetchAllDetailsDialog::openFor(area, result);
                                           }};
        } else {
            notice.durationMs = fetchProblemNoticeMs;
        }
        NoticeOverlay::show(context, notice);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Failures of the run itself go to the same context choice as the result; with none, they
        // are reported instead.
        QWidget* context = stillShown(self) ? static_cast<QWidget*>(self) : area.data();
        if (context) {
            const AppLocalizations& texts = l10n(context);
            showPlainNotice(context, texts.errorWithMessage(describeError(texts, failure)));
        } else {
            reportUnhandled("RepositoriesPage::_fetchAll", failure);
        }
    }
}

// Invalidating the two providers makes every row's watcher rebuild its health and sync line.
void RepositoriesPage::_recheckClones() {
    container_.invalidate(cloneHealthProvider);
    container_.invalidate(repoSummaryProvider);
}

void RepositoriesPage::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Only becoming active rechecks; going inactive or hidden does nothing.
    if (state == Qt::ApplicationActive) _recheckClones();
}

}  // namespace zorvik
