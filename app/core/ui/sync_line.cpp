/*
 * Builds a repository's branch and upstream status line and shows it as a coloured rich-text
 * label. syncParts turns a summary into localized parts, shownParts may drop the branch name, and
 * html wraps the coloured parts in spans joined by a separator. The label rebuilds its text on
 * construction, on each new summary, on palette changes and on every show. After a show that finds
 * a localization scope, it also rebuilds on each language change.
 */
#include "core/ui/sync_line.h"

#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QEvent>

namespace zorvik {

QList<SyncPart> syncParts(const SyncSummary& summary, const AppLocalizations& l10n) {
    // An unborn repository is checked before a missing branch; either case yields a single part.
    if (summary.unborn) return {{l10n.syncNoCommitYet(), SyncPartKind::neutral}};
    if (!summary.branch) return {{l10n.syncDetachedHead(), SyncPartKind::warning}};
    QList<SyncPart> parts{{*summary.branch, SyncPartKind::neutral}};
    if (!summary.upstream) {
        parts.append({l10n.syncNoUpstream(), SyncPartKind::neutral});
    } else if (summary.ahead == 0 && summary.behind == 0) {
        parts.append({l10n.syncUpToDate(), SyncPartKind::neutral});
    } else {
        if (summary.ahead > 0) parts.append({l10n.syncAhead(summary.ahead), SyncPartKind::ahead});
        if (summary.behind > 0) parts.append({l10n.syncBehind(summary.behind), SyncPartKind::behind});
    }
    return parts;
}

SyncLine::SyncLine(const SyncSummary& summary, bool showBranch, QWidget* parent)
    : QLabel(parent), summary_(summary), showBranch_(showBranch) {
    setObjectName(QStringLiteral("SyncLine"));
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFont(TextStyles::font(font(), TextStyles::labelSmall));
    refresh();
}

void SyncLine::setSummary(const SyncSummary& summary) {
    if (summary == summary_) return;
    summary_ = summary;
    refresh();
}

QList<SyncPart> SyncLine::shownParts(const SyncSummary& summary, bool showBranch, const AppLocalizations& l10n) {
    QList<SyncPart> parts = syncParts(summary, l10n);
    // Only a real branch part is dropped: "No commit yet" and "Detached HEAD" stay.
    if (!showBranch && summary.branch && !summary.unborn) parts.removeFirst();
    return parts;
}

QString SyncLine::html(const QList<SyncPart>& parts, const QString& separator, const QPalette& palette) {
    QStringList pieces;
    for (const SyncPart& part : parts) {
        const QString text = part.text.toHtmlEscaped();
        QColor color;
        switch (part.kind) {
        case SyncPartKind::neutral:
            pieces.append(text);
            // Neutral parts stay uncoloured; continue skips the span below.
            continue;
        case SyncPartKind::ahead:
            color = SchemeColors::primary(palette);
            break;
        case SyncPartKind::behind:
            color = SchemeColors::tertiary(palette);
            break;
        case SyncPartKind::warning:
            color = SchemeColors::error(palette);
            break;
        }
        pieces.append(QStringLiteral("<span style=\"color:%1; font-weight:600\">%2</span>")
                          .arg(color.name(), text));
    }
    // white-space:pre keeps the separator's spaces from collapsing, and the separator is escaped
    // like the parts.
    return QStringLiteral("<span style=\"white-space:pre\">%1</span>").arg(pieces.join(separator.toHtmlEscaped()));
}

void SyncLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh();
}

void SyncLine::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // When no scope is found, the connection is tried again on the next show; once it is made, the
    // flag stops it from being repeated.
    if (!followsLanguage_) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) {
            connect(scope, &LocalizationScope::changed, this, &SyncLine::refresh);
            followsLanguage_ = true;
        }
    }
    refresh();
}

void SyncLine::refresh() {
    const AppLocalizations& texts = l10n(this);
    const QString rich = html(shownParts(summary_, showBranch_, texts), texts.syncSeparator(), palette());
    // Text and tooltip are set only when they differ, so an unchanged refresh leaves the label
    // untouched.
    if (rich != text()) setText(rich);
    const QString tip = texts.syncTooltip();
    if (tip != toolTip()) setToolTip(tip);
}

}  // namespace zorvik
