/*
 * Maps each kind of file change to a localised label, a single letter and a colour taken from the
 * palette, and draws letter and colour as a rounded square badge. The widget keeps only the kind,
 * repaints when it changes and builds its tooltip only when one is requested. All drawing lives in
 * the static paint function, so code that draws list rows itself can produce the same badge
 * without creating a widget.
 */
#include "core/ui/file_kind_badge.h"

#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QEvent>
#include <QPainter>

namespace zorvik {

// The switch covers every enumerator; the empty fallback is reached only for a value outside them.
QString fileKindLabel(const AppLocalizations& l10n, FileChangeKind kind) {
    switch (kind) {
    case FileChangeKind::added: return l10n.fileKindAdded();
    case FileChangeKind::modified: return l10n.fileKindModified();
    case FileChangeKind::deleted: return l10n.fileKindDeleted();
    case FileChangeKind::renamed: return l10n.fileKindRenamed();
    case FileChangeKind::conflicted: return l10n.fileKindConflicted();
    case FileChangeKind::untracked: return l10n.fileKindUntracked();
    }
    return {};
}

FileKindBadge::FileKindBadge(FileChangeKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(side, side);
}

void FileKindBadge::setKind(FileChangeKind kind) {
    // An unchanged kind schedules no repaint.
    if (kind == kind_) return;
    kind_ = kind;
    update();
}

QString FileKindBadge::letter(FileChangeKind kind) {
    switch (kind) {
    case FileChangeKind::added: return QStringLiteral("A");
    case FileChangeKind::modified: return QStringLiteral("M");
    case FileChangeKind::deleted: return QStringLiteral("D");
    case FileChangeKind::renamed: return QStringLiteral("R");
    case FileChangeKind::conflicted: return QStringLiteral("!");
    case FileChangeKind::untracked: return QStringLiteral("U");
    }
    return {};
}

QColor FileKindBadge::color(FileChangeKind kind, const QPalette& palette) {
    switch (kind) {
    case FileChangeKind::added:
        // Added has no scheme role here, so it uses a fixed green, a lighter one on dark palettes
        // for contrast.
        return SchemeColors::isDark(palette) ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x7D, 0x32);
    case FileChangeKind::modified: return SchemeColors::primary(palette);
    case FileChangeKind::deleted:
    // Deleted and conflicted share the error colour; their letters, D and !, tell them apart.
    case FileChangeKind::conflicted: return SchemeColors::error(palette);
    case FileChangeKind::renamed: return SchemeColors::tertiary(palette);
    case FileChangeKind::untracked: return SchemeColors::outline(palette);
    }
    return {};
}

bool FileKindBadge::event(QEvent* event) {
    // The tooltip is made when asked, so it follows a change of language.
    if (event->type() == QEvent::ToolTip) setToolTip(fileKindLabel(l10n(this), kind_));
    return QWidget::event(event);
}

void FileKindBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, side, side), kind_, palette(), font());
}

void FileKindBadge::paint(QPainter& painter, const QRectF& box, FileChangeKind kind, const QPalette& palette,
                          const QFont& base) {
    // save/restore leaves the caller's painter state (pen, brush, font, render hints) as it was,
    // which matters when paint is called from row-drawing code.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = color(kind, palette);
    QColor fill = c;
    // The square is filled with the kind's colour at 14% opacity, and the letter is drawn on top
    // in the full colour.
    fill.setAlphaF(0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 6, 6);
    painter.setPen(c);
    // The font size and weight are fixed rather than derived from `box`, so a larger box centres
    // the same letter with more space around it.
    painter.setFont(TextStyles::font(base, 12, 700));
    painter.drawText(box, Qt::AlignCenter, letter(kind));
    painter.restore();
}

}  // namespace zorvik
