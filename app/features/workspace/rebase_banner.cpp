/*
 * Builds the rebase status card: a header row with an icon and title, a position line, a hint
 * line, and abort and continue buttons aligned right. Each button is enabled and connected only
 * when its callback is non-empty. The texts are filled in by the callback given to
 * watchWhenPlaced, using the RebaseState captured at construction and conflictCount_. retheme
 * applies the warning colour set when conflicts remain and the calm one otherwise, once at
 * construction and again on every palette change.
 */
#include "features/workspace/rebase_banner.h"

#include "core/async/guarded.h"
#include "core/ui/material_icons.h"
#include "features/refs/placed_watch.h"
#include "features/workspace/banner_style.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

RebaseBanner::RebaseBanner(RebaseState state, int conflictCount, std::function<void()> onContinue,
                           std::function<void()> onAbort, QWidget* parent)
    : QFrame(parent), conflictCount_(conflictCount) {
    setObjectName(QStringLiteral("RebaseBanner"));
    auto* column = bannerColumn(this);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // Any conflicts show the warning icon; a count of 0 shows low_priority.
    icon_ = new MaterialIconLabel(conflictCount_ > 0 ? QStringLiteral("warning") : QStringLiteral("low_priority"), 20,
                                  this);
    header->addWidget(icon_);
    title_ = bannerLabel(QStringLiteral("rebaseBannerTitle"), QStringLiteral("titleSmall"), this);
    header->addWidget(title_, 1);
    column->addLayout(header);
    position_ = bannerLabel(QStringLiteral("rebaseBannerPosition"), QStringLiteral("bodyMedium"), this);
    column->addWidget(position_);
    hint_ = bannerLabel(QStringLiteral("rebaseBannerHint"), QStringLiteral("bodySmall"), this);
    column->addWidget(hint_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    abort_ = new QPushButton(this);
    abort_->setObjectName(QStringLiteral("rebaseBannerAbort"));
    abort_->setProperty("variant", QStringLiteral("text"));
    // Abort comes before Continue in the row, so Continue sits at the right edge after the
    // stretch.
    abort_->setEnabled(bool(onAbort));
    if (onAbort) connect(abort_, &QPushButton::clicked, this, guarded("rebase banner: abort", std::move(onAbort)));
    buttons->addWidget(abort_);
    continue_ = new QPushButton(this);
    continue_->setObjectName(QStringLiteral("rebaseBannerContinue"));
    // Without a callback the button stays disabled and no connection is made.
    continue_->setEnabled(bool(onContinue));
    if (onContinue) {
        connect(continue_, &QPushButton::clicked, this, guarded("rebase banner: continue", std::move(onContinue)));
    }
    buttons->addWidget(continue_);
    column->addLayout(buttons);

    // state is captured by value, so the text callback keeps its own copy after the constructor
    // returns.
    watchWhenPlaced(this, [this, state](Watcher&) {
        const AppLocalizations& texts = l10n(this);
        title_->setText(texts.rebaseBannerTitle());
        // A total below 1 (for example 0) shows the unknown-position text; step 2 of total 5
        // passes 2, 5 and onto to the position text.
        position_->setText(state.total < 1 ? texts.rebaseBannerUnknown()
                                           : texts.rebaseBannerPosition(state.step, state.total, state.onto));
        // The hint reports the number of conflicts while any remain, and the clean text at 0.
        hint_->setText(conflictCount_ > 0 ? texts.rebaseBannerConflicts(conflictCount_) : texts.rebaseBannerClean());
        abort_->setText(texts.rebaseBannerAbort());
        continue_->setText(texts.rebaseBannerContinue());
    });
    // Colours are set once here because no PaletteChange has arrived yet.
    retheme();
}

QString RebaseBanner::position() const {
    return position_->text();
}

QString RebaseBanner::hint() const {
    return hint_->text();
}

QColor RebaseBanner::background() const {
    return bannerColors(palette(), conflictCount_ > 0).background;
}

void RebaseBanner::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Only palette changes recolour; other change events just reach the base handler.
    if (event->type() == QEvent::PaletteChange) retheme();
}

void RebaseBanner::retheme() {
    // All three labels are recoloured, together with the icon and the card itself.
    applyBannerColors(this, {title_, position_, hint_}, icon_, conflictCount_ > 0);
}

}  // namespace zorvik
