#include "features/workspace/repo_detail_page.h"

#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/sync_line.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"

#include <QVBoxLayout>

namespace zorvik {

RepoDetailPage::RepoDetailPage(RepoEntry entry, QString storedPath, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), storedPath_(std::move(storedPath)) {
    setObjectName(QStringLiteral("RepoDetailPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(entry_.name(), this);
    column->addWidget(bar_);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 12);
    column->addLayout(body);
    sync_ = new SyncLine(SyncSummary{}, true, this);
    sync_->setObjectName(QStringLiteral("repoDetailSync"));
    sync_->hide();
    body->addWidget(sync_);
    column->addStretch(1);
}

void RepoDetailPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) {
        started_ = true;
        new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
            if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
            bar_->setBackTooltip(l10n(this).repoDetailBack());
            const AsyncValue<SyncSummary> summary = w.watch(repoSummaryProvider(storedPath_));
            const SyncSummary* known = summary.hasError() ? nullptr : summary.valueOrNull();
            if (known) sync_->setSummary(*known);
            sync_->setVisible(known != nullptr);
        });
    }
    QWidget::showEvent(event);
}

}  // namespace zorvik
