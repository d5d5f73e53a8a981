/*
 * Connects the update check to state providers and presents it as a card. updateSourceProvider
 * supplies a default UpdateSource, and availableUpdateProvider runs fetchNewerVersion with it;
 * both stay alive, so the answer is kept. UpdateNotice builds an icon, a label and a flat button
 * and starts hidden. A Watcher then rebuilds it whenever the provider's value or the localization
 * changes, showing it only when a version is known. _open asks the desktop launcher to open the
 * download page and reports through showNotice_ any failure, whether thrown at once or carried by
 * the returned future.
 */
#include "features/update/update_notice.h"

#include "core/platform/desktop_launcher.h"
#include "core/state/watcher.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <exception>

namespace zorvik {

const Provider<UpdateSource> updateSourceProvider{QStringLiteral("updateSourceProvider"),
                                                  [](Ref) { return UpdateSource{}; }, Lifetime::keepAlive};

QFuture<std::optional<QString>> availableUpdate(Ref ref) {
    return fetchNewerVersion(ref.read(updateSourceProvider));
}

const FutureProvider<std::optional<QString>> availableUpdateProvider{QStringLiteral("availableUpdateProvider"),
                                                                     &availableUpdate, Lifetime::keepAlive};

UpdateNotice::UpdateNotice(ProviderContainer& container, QWidget* parent) : QFrame(parent), container_(&container) {
    setObjectName(QStringLiteral("UpdateNotice"));
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(12);
    auto* icon = new MaterialIconLabel(QStringLiteral("update"), 24, this);
    icon->setObjectName(QStringLiteral("updateNoticeIcon"));
    row->addWidget(icon);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("updateNoticeText"));
    // The version comes from the web host.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    auto* download = new QPushButton(this);
    download->setObjectName(QStringLiteral("updateNoticeDownload"));
    download->setFlat(true);
    connect(download, &QPushButton::clicked, this, &UpdateNotice::_open);
    row->addWidget(download);
    // The card stays hidden until the watcher below finds a version.
    hide();
    // This is the default way to report failures; setShowNotice replaces it.
    showNotice_ = [this](const QString& text) { showPlainNotice(this, text); };

    // The watcher is parented to the card, so it is destroyed with it. The callback reruns when
    // availableUpdateProvider settles or the localization scope emits changed, so the texts follow
    // the language.
    auto* watcher = new Watcher(container, this, [this, download](Watcher& w) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        const AsyncValue<std::optional<QString>> update = w.watch(availableUpdateProvider);
        // A check that is still loading or that failed counts as no version, so the card hides.
        version_ = update.hasValue() && !update.hasError() ? update.value() : std::nullopt;
        if (!version_) {
            hide();
            return;
        }
        const AppLocalizations& texts = l10n(this);
        text_->setText(texts.updateAvailable(*version_));
        download->setText(texts.updateDownload());
        show();
    });
    // The watcher is kept alive only by its parent, so the local variable is otherwise unused.
    Q_UNUSED(watcher);
}

void UpdateNotice::_open() {
    QFuture<void> opening;
    // The provider read and the launch are both inside try, so a synchronous throw becomes a
    // failed future and every failure reaches the one reporting path below.
    try {
        // If the container is already gone, the function returns without opening anything or
        // reporting.
        if (!container_) return;
        auto launcher = container_->read(desktopLauncherProvider);
        opening = launcher->openUrl(downloadPageUrl().toString());
    } catch (...) {
        QPromise<void> failed;
        opening = failed.future();
        failed.start();
        failed.setException(std::current_exception());
        failed.finish();
    }
    auto* watcher = new QFutureWatcher<void>(this);
    // The QPointer lets the handler notice that the card was destroyed before the launch finished.
    connect(watcher, &QFutureWatcher<void>::finished, this, [self = QPointer<UpdateNotice>(this), watcher] {
        watcher->deleteLater();
        if (!self) return;
        try {
            // Once the future has finished this call does not block; for a failed future it
            // rethrows the stored exception.
            watcher->future().waitForFinished();
        } catch (const std::exception& e) {
            // The exception message is read as UTF-8; an exception of any other type is reported
            // with an empty message.
            if (self->showNotice_) self->showNotice_(l10n(self).errorWithMessage(QString::fromUtf8(e.what())));
        } catch (...) {
            if (self->showNotice_) self->showNotice_(l10n(self).errorWithMessage(QString()));
        }
    });
    // The future is set only after the connection exists, so a future that has already finished
    // still delivers its finished signal to the handler.
    watcher->setFuture(opening);
}

}  // namespace zorvik
