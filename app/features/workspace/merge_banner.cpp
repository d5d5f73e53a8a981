/*
 * Builds the merge status card as a column: a header row with an icon and title, a body line, and
 * a right-aligned abort button. Its texts are filled in by the callback given to watchWhenPlaced,
 * which reads them through l10n(this). Its colours come from retheme, run once in the constructor
 * and again on each palette change. conflictCountโ_ alone picks the icon, the body text and the
 * warning or calm colour set.
 */
#include "features/workspace/merge_banner.h"

#include "core/async/guarded.h"
#include "core/theme/app_theme.h"
#include "core/ui/material_icons.h"
#include "core/ui/scheme_colors.h"
#include "features/refs/placed_watch.h"
#include "features/workspace/banner_style.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

MergeBanner::MergeBanner(int conflictCount, std::function<void()> onAbort, QWidget* parent)
    : QFrame(parent), conflictCount_(conflictCount) {
    setObjectName(QStringLiteral("MergeBanner"));
    auto* column = bannerColumn(this);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // Any count above zero shows the warning icon; a clean merge (count 0) shows the merge icon.
    icon_ = new MaterialIconLabel(conflictCount_ > 0 ? QStringLiteral("warning") : QStringLiteral("merge"), 20, this);
    header->addWidget(icon_);
    title_ = bannerLabel(QStringLiteral("mergeBannerTitle"), QStringLiteral("titleSmall"), this);
    header->addWidget(title_, 1);
    column->addLayout(header);
    text_ = bannerLabel(QStringLiteral("mergeBannerText"), QStringLiteral("bodyMedium"), this);
    column->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    abort_ = new QPushButton(this);
    abort_->setObjectName(QStringLiteral("mergeBannerAbort"));
    abort_->setProperty("variant", QStringLiteral("text"));
    // An empty callback leaves the button disabled and unconnected, so a click can never call an
    // empty std::function.
    abort_->setEnabled(bool(onAbort));
    // The callback is moved into a guarded wrapper, so onAbort is empty after this line and must
    // not be read again.
    if (onAbort) connect(abort_, &QPushButton::clicked, this, guarded("merge banner: abort", std::move(onAbort)));
    buttons->addWidget(abort_);
    column->addLayout(buttons);

    watchWhenPlaced(this, [this](Watcher&) {
        const AppLocalizations& texts = l10n(this);
        title_->setText(texts.mergeBannerTitle());
        // A count of 3 shows the conflicts text built with 3; a count of 0 or below shows the
        // clean text.
        text_->setText(conflictCount_ > 0 ? texts.mergeBannerConflicts(conflictCount_) : texts.mergeBannerClean());
        abort_->setText(texts.mergeAbortButton());
    });
    // Applies colours now, since PaletteChange only arrives after a later palette change.
    retheme();
}

QString MergeBanner::text() const {
    return text_->text();
}

QColor MergeBanner::background() const {
    return bannerColors(palette(), conflictCount_ > 0).background;
}

void MergeBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The base handler runs first; the colours are recomputed only for palette changes, so a theme
    // switch recolours the card.
    if (event->type() == QEvent::PaletteChange) retheme();
}

void MergeBanner::retheme() {
    applyBannerColors(this, {title_, text_}, icon_, conflictCount_ > 0);
}

}  // namespace zorvik
