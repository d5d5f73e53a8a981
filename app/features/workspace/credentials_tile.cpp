/*
 * Shows the credentials a repository uses as a tappable row. CredentialsTile shows an SshTile when
 * the remote URL carries an SSH user, and a TileRow with the chosen HTTPS profile otherwise.
 * During a git transfer it switches to a transfer-status page. Both tiles create their Watcher on
 * the first show, since the provider container and the language come from the window; later
 * changes through set or setHost schedule a rebuild. chooseRepoProfile asks for a profile in a
 * dialog and stores it for the signed-in user. It returns the new choice, or nothing when there is
 * no change.
 */
#include "features/workspace/credentials_tile.h"

#include "core/async/guarded.h"
#include "core/git/url_rules.h"
#include "core/state/watcher.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/transfer_status.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/profile_choice_dialog.h"
#include "features/error_text/describe_error.h"
#include "features/repositories/repository_providers.h"
#include "features/repositories/repository_store.h"
#include "features/repositories/repo_entry.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "features/ssh_keys/ssh_keys_page.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// Word-wrapping label whose text style is set as a property for the theme's style sheet.
QLabel* textLabel(const QString& objectName, const char* textStyle, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);  // profile names and key names come from outside
    label->setWordWrap(true);
    // A line that wraps grows downwards, never up into the line above it.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setProperty("textStyle", QString::fromLatin1(textStyle));
    return label;
}

}  // namespace

// ---- TileRow --------------------------------------------------------------------------

TileRow::TileRow(const QString& objectName, QWidget* parent) : QFrame(parent) {
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    // Needed for the style sheet's :hover rule to apply to the frame.
    setAttribute(Qt::WA_Hover);
    // The selector matches only this object name, so the labels inside, which are QFrames too, do
    // not get the hover background.
    setStyleSheet(QStringLiteral("QFrame#%1 { border-radius: 8px; } QFrame#%1:hover, QFrame#%1:focus "
                                 "{ background: rgba(128, 128, 128, 0.14); }")
                      .arg(objectName));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 8, 8);
    line->setSpacing(16);
    glyph_ = new MaterialIconLabel(QStringLiteral("key"), 24, this);
    glyph_->setRole(IconRole::onSurfaceVariant);
    line->addWidget(glyph_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = textLabel(objectName + QStringLiteral("Title"), "bodyLarge", this);
    second_ = textLabel(objectName + QStringLiteral("Subtitle"), "bodySmall", this);
    second_->setProperty("tone", QStringLiteral("variant"));
    texts->addWidget(title_);
    texts->addWidget(second_);
    line->addLayout(texts, 1);
    auto* chevron = new MaterialIconLabel(QStringLiteral("chevron_right"), 24, this);
    chevron->setRole(IconRole::onSurfaceVariant);
    line->addWidget(chevron);
    setMinimumHeight(56);
    // An empty callback starts the row disabled with an arrow cursor until a tap action is given.
    setOnTap({});
}

void TileRow::setTexts(const QString& title, const QString& secondLine, bool error) {
    title_->setText(title);
    second_->setText(secondLine);
    // The tone property feeds a style selector, and a property change takes effect only after
    // unpolish and polish; skipping equal values avoids needless repolishing.
    if (error != error_) {
        error_ = error;
        second_->setProperty("tone", error ? QStringLiteral("error") : QStringLiteral("variant"));
        second_->style()->unpolish(second_);
        second_->style()->polish(second_);
    }
}

void TileRow::setOnTap(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    // An empty callback disables the row, which also stops mouse and keyboard activation.
    const bool usable = static_cast<bool>(onTap_);
    setEnabled(usable);
    setCursor(usable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QString TileRow::title() const { return title_->text(); }
QString TileRow::secondLine() const { return second_->text(); }

void TileRow::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // In a narrow sidebar the texts need the key icon's room more than the row needs
    // the icon: a title cut inside its word or a name broken over three lines is unread.
    const bool roomy = width() >= kIconFromWidth;
    // The icon is toggled only when its state must change, not on every resize.
    if (glyph_->isHidden() == roomy) glyph_->setVisible(roomy);
}

void TileRow::mouseReleaseEvent(QMouseEvent* event) {
    // Activates only when the left button is released inside the row, so dragging out before
    // release cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
    QFrame::mouseReleaseEvent(event);
}

void TileRow::keyPressEvent(QKeyEvent* event) {
    // Space, Return and Enter activate a focused row; other keys go to QFrame.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activate();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TileRow::activate() {
    if (!isEnabled() || !onTap_) return;
    // The callback may rebuild this row (and replace the callback) while it runs.
    const std::function<void()> tap = onTap_;
    tap();
}

// ---- SshTile ----------------------------------------------------------------------------

SshTile::SshTile(QString host, QWidget* parent) : QWidget(parent), host_(std::move(host)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    row_ = new TileRow(QStringLiteral("sshTile"), this);
    row_->setOnTap(guarded("ssh tile", [this] { openKeys(); }));
    column->addWidget(row_);
}

void SshTile::setHost(const QString& host) {
    // An unchanged host causes no rebuild.
    if (host == host_) return;
    host_ = host;
    // Before the first show there is no watcher; its first build reads host_ anyway.
    if (watcher_) watcher_->scheduleRebuild();
}

void SshTile::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the tile is shown in.
    if (!watcher_) {
        // Created once; the build watches the active key name for host_ and rebuilds when the
        // language changes.
        watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
            if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
            const AppLocalizations& texts = l10n(this);
            const AsyncValue<std::optional<QString>> name = w.watch(sshActiveKeyNameProvider(host_));
            QString line = texts.tileLoading();
            // A failed lookup leaves the second line empty. A missing key name shows the agent
            // text, and loading keeps the loading text.
            if (name.hasError() && !name.isLoading()) {
                line.clear();
            } else if (name.hasValue()) {
                line = name.value() ? *name.value() : texts.tileSshAgent();
            }
            row_->setTexts(texts.tileSshTitle(), line);
        });
    }
    QWidget::showEvent(event);
}

void SshTile::openKeys() {
    runDetached(
        [](QPointer<SshTile> self) -> QCoro::Task<> {
            Navigator* navigator = Navigator::of(self);
            if (!navigator) co_return;
            QFuture<QVariant> closing = navigator->push(new SshKeysPage);
            // Waits until the keys page is closed.
            co_await closing;
            if (!self) co_return;
            // The key may have been chosen, added or removed on that page.
            ProviderContainer::of(self).invalidate(sshActiveKeyNameProvider(self->host_));
        }(this),
        "ssh keys page");
}

// ---- CredentialsTile --------------------------------------------------------------------

CredentialsTile::CredentialsTile(std::optional<QString> profileId, QString remoteUrl,
                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), profileId_(std::move(profileId)), remoteUrl_(std::move(remoteUrl)), onTap_(std::move(onTap)) {
    // Both pages count for the height (a stacked layout sizes for the largest), so the
    // tile keeps its place whichever it shows.
    pages_ = new QStackedLayout(this);
    // The rows page holds both rows; only one of them is visible at a time, chosen by showsSsh.
    rows_ = new QWidget(this);
    auto* column = new QVBoxLayout(rows_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row_ = new TileRow(QStringLiteral("credentialsTile"), rows_);
    ssh_ = new SshTile(RepoEntry::hostOf(remoteUrl_), rows_);
    column->addWidget(row_);
    column->addWidget(ssh_);
    pages_->addWidget(rows_);
    transferPage_ = new QWidget(this);
    transferPage_->setObjectName(QStringLiteral("credentialsTileTransfer"));
    auto* inset = new QVBoxLayout(transferPage_);
    inset->setContentsMargins(16, 8, 8, 8);
    transfer_ = new TransferStatus(transferPage_);
    // The transfer status is centred vertically in the height the rows page sets.
    inset->addWidget(transfer_, 0, Qt::AlignVCenter);
    pages_->addWidget(transferPage_);
    ssh_->setVisible(showsSsh());
    row_->setVisible(!showsSsh());
    row_->setOnTap(onTap_);
}

// True when RepoEntry::sshUserOf finds a user in the remote URL; that choice decides between the
// SSH row and the profile row.
bool CredentialsTile::showsSsh() const { return RepoEntry::sshUserOf(remoteUrl_).has_value(); }

void CredentialsTile::showTransfer(const std::optional<GitProgress>& progress, std::function<void()> onCancel,
                                   bool localOperation) {
    transfer_->setOnCancel(std::move(onCancel));
    transfer_->setLocalOperation(localOperation);
    transfer_->setProgress(progress);
    // Called again for each progress update; the page is switched only on the first call.
    if (pages_->currentWidget() != transferPage_) pages_->setCurrentWidget(transferPage_);
}

void CredentialsTile::hideTransfer() {
    // Returns early when the rows already show. Otherwise it switches back and clears the cancel
    // callback, so the hidden status keeps none.
    if (pages_->currentWidget() == rows_) return;
    pages_->setCurrentWidget(rows_);
    transfer_->setOnCancel({});
}

bool CredentialsTile::showsTransfer() const { return pages_->currentWidget() == transferPage_; }

void CredentialsTile::set(std::optional<QString> profileId, QString remoteUrl, std::function<void()> onTap) {
    profileId_ = std::move(profileId);
    remoteUrl_ = std::move(remoteUrl);
    onTap_ = std::move(onTap);
    const bool ssh = showsSsh();
    // The SSH tile schedules its own rebuild when the host changes; this tile's watcher rebuilds
    // the profile row.
    ssh_->setHost(RepoEntry::hostOf(remoteUrl_));
    ssh_->setVisible(ssh);
    row_->setVisible(!ssh);
    row_->setOnTap(onTap_);
    if (watcher_) watcher_->scheduleRebuild();
}

void CredentialsTile::showEvent(QShowEvent* event) {
    // Created on the first show, like the SSH tile's watcher.
    if (!watcher_) watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) { build(w); });
    QWidget::showEvent(event);
}

void CredentialsTile::build(Watcher& w) {
    if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
    const AppLocalizations& texts = l10n(this);
    // The SSH row reads its own values; nothing of the profiles is watched for it.
    if (showsSsh()) return;
    if (!profileId_) {
        row_->setTexts(texts.tileCredentialsTitle(), texts.tileCredentialsNone());
        return;
    }
    // The system profile is named without reading the profile list.
    if (*profileId_ == AuthProfile::systemId) {
        row_->setTexts(texts.tileCredentialsTitle(), texts.tileCredentialsSystem());
        return;
    }
    const AsyncValue<QList<AuthProfile>> profiles = w.watch(authProfilesProvider);
    const AuthProfile* found = nullptr;
    // While the list is loading or has failed, found stays null and the not-found text is shown.
    if (profiles.hasValue() && !profiles.hasError()) {
        for (const AuthProfile& profile : profiles.value()) {
            if (profile.id == *profileId_) {
                found = &profile;
                break;
            }
        }
    }
    if (!found) {
        row_->setTexts(texts.tileCredentialsTitle(), texts.tileProfileNotFound());
        return;
    }
    const AsyncValue<bool> hasToken = w.watch(hasTokenProvider(*profileId_));
    // The token is reported missing only on a definite false; while loading or after an error the
    // plain profile name shows.
    const bool missing = hasToken.hasValue() && !hasToken.hasError() && !hasToken.value();
    row_->setTexts(texts.tileCredentialsTitle(),
                   missing ? texts.tileTokenMissing(found->displayName()) : found->displayName(), missing);
}

// ---- the profile choice ---------------------------------------------------------------

QString profileHostOf(const QString& url) {
    // An SSH remote is identified by its host alone, with no port.
    const QString host = RepoEntry::hostOf(url);
    if (RepoEntry::sshUserOf(url)) return host;
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    // Gives -1 when the URL has no port or fails strict parsing, and the host is then returned
    // alone.
    const int port = parsed.port(-1);
    const QString scheme = parsed.scheme().toLower();
    // An explicit port that equals the scheme's default is dropped. Any other port is appended, so
    // port 8443 gives the host followed by ":8443".
    if (host.isEmpty() || port < 0 || port == url_rules::webDefaultPortOf(scheme)) return host;
    return host + u':' + QString::number(port);
}

QCoro::Task<std::optional<ProfileChange>> chooseRepoProfile(QPointer<QWidget> context, QString repoId, QString host,
                                                            std::optional<QString> current,
                                                            std::function<void(const QString&)> showError) {
    // The context may vanish while the dialog is open, so it is checked both before and after the
    // await.
    if (!context) co_return std::nullopt;
    QFuture<std::optional<ProfileChoice>> asking = ProfileChoiceDialog::ask(context, host, current);
    const std::optional<ProfileChoice> choice = co_await asking;
    // A cancelled dialog or the current profile chosen again returns nothing and stores nothing.
    if (!context || !choice || choice->profileId == current) co_return std::nullopt;
    ProviderContainer& container = ProviderContainer::of(context);
    const AsyncValue<std::optional<cloud::CloudUser>> auth = container.read(authStateProvider);
    // Without a signed-in user nothing is stored and no error is shown.
    if (!auth.hasValue() || auth.hasError() || !auth.value()) co_return std::nullopt;
    const QString uid = auth.value()->uid;
    std::exception_ptr failure;
    try {
        // The choice is stored under the user's uid and the repository id.
        QFuture<void> storing = container.read(repositoryStoreProvider)->setAuthProfile(uid, repoId, choice->profileId);
        co_await storing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!context) co_return std::nullopt;
    if (failure) {
        const AppLocalizations& texts = l10n(context);
        // showError is optional; without it a failed store is only signalled by the empty result.
        if (showError) showError(texts.errorWithMessage(describeError(texts, failure)));
        co_return std::nullopt;
    }
    // The new choice is returned only after it has been stored.
    co_return ProfileChange{choice->profileId};
}

}  // namespace zorvik
