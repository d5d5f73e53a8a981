/*
 * Lays out and paints a path as a subdued folder run followed by a demi-bold name, shortened to
 * fit a pixel width. layoutOf cuts from the end, while nameKeepingLayoutOf drops the start of the
 * folders first, then the middle of the name. The widget picks one by keepsName_ on every paint
 * and in shownText; the static paint always keeps the name, and paintLayout draws either Layout.
 * Size hints measure the same two fonts, so a font change asks for new geometry.
 */
#include "core/ui/path_text.h"

#include "core/ui/scheme_colors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QtMath>

#include <algorithm>

namespace zorvik {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Positions where the text may be cut without splitting a character.
QList<qsizetype> cutPositions(const QString& text) {
    // Position 0 comes first, so cutting to nothing is a candidate; the finder then adds each
    // grapheme end up to the text's length.
    QList<qsizetype> positions{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) positions.append(finder.position());
    return positions;
}

}  // namespace

PathText::PathText(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PathText::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    updateGeometry();
    update();
}

QString PathText::folderPart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString PathText::namePart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QFont PathText::boldOf(const QFont& font) {
    QFont f = font;
    f.setWeight(QFont::DemiBold);
    return f;
}

PathText::Layout PathText::layoutOf(const QString& path, const QFont& font, int width) {
    const QString folder = folderPart(path);
    const QString name = namePart(path);
    const QFontMetricsF folderMetrics(font);
    const QFontMetricsF nameMetrics(boldOf(font));
    const qreal folderWidth = folderMetrics.horizontalAdvance(folder);
    if (folderWidth + nameMetrics.horizontalAdvance(name) <= width) return {folder, name, false, false};

    // Cut inside the name when the folders and an ellipsis fit, else inside the folders.
    if (folderWidth + nameMetrics.horizontalAdvance(kEllipsis) <= width) {
        const QList<qsizetype> cuts = cutPositions(name);
        const qreal room = width - folderWidth - nameMetrics.horizontalAdvance(kEllipsis);
        qsizetype best = 0;
        for (qsizetype cut : cuts) {
            // Cuts grow in order, so the first overflow ends the search; best stays 0 when no
            // character fits, leaving the folders and an ellipsis.
            if (nameMetrics.horizontalAdvance(name.left(cut)) <= room) best = cut;
            else break;
        }
        return {folder, name.left(best), true, true};
    }
    const QList<qsizetype> cuts = cutPositions(folder);
    const qreal room = width - folderMetrics.horizontalAdvance(kEllipsis);
    qsizetype best = 0;
    for (qsizetype cut : cuts) {
        if (folderMetrics.horizontalAdvance(folder.left(cut)) <= room) best = cut;
        else break;
    }
    // The name goes entirely, and ellipsisInName false makes paintLayout draw the ellipsis in the
    // folder font and colour, even after zero folder characters.
    return {folder.left(best), QString(), true, false};
}

PathText::Layout PathText::nameKeepingLayoutOf(const QString& path, const QFont& font, int width) {
    const QString folder = folderPart(path);
    const QString name = namePart(path);
    const QFontMetricsF folderMetrics(font);
    const QFontMetricsF nameMetrics(boldOf(font));
    const qreal nameWidth = nameMetrics.horizontalAdvance(name);
    if (folderMetrics.horizontalAdvance(folder) + nameWidth <= width) return {folder, name, false, false, false};
    const qreal ellipsis = folderMetrics.horizontalAdvance(kEllipsis);
    // A path without folders goes straight to the name alone.
    if (!folder.isEmpty() && ellipsis + nameWidth <= width) {
        // "…" and the end of the folders, cut where a character ends.
        const QList<qsizetype> cuts = cutPositions(folder);
        const qreal room = width - ellipsis - nameWidth;
        for (qsizetype cut : cuts) {
            // Cuts run from the start, so the first fit keeps the longest tail of the folders;
            // when none fits, only the ellipsis precedes the name.
            if (folderMetrics.horizontalAdvance(folder.mid(cut)) <= room) return {folder.mid(cut), name, true, false, true};
        }
        return {QString(), name, true, false, true};
    }
    if (nameWidth <= width) return {QString(), name, false, false, false};
    // The name alone is too long: its start and its end (the extension) stay.
    const QList<qsizetype> cuts = cutPositions(name);
    const qreal room = width - nameMetrics.horizontalAdvance(kEllipsis);
    QString best;
    // keep alternates between growing the head and the tail: keep 1 shows one head character and
    // no tail, keep 2 one of each, keep 3 two head characters and one tail, so the start is never
    // more than one character ahead of the end.
    for (qsizetype keep = 1; keep < cuts.size(); ++keep) {
        const qsizetype head = cuts[(keep + 1) / 2];
        const qsizetype tail = cuts[cuts.size() - 1 - keep / 2];
        if (head >= tail) break;
        const QString shown = name.left(head) + kEllipsis + name.mid(tail);
        // Head and tail, without the ellipsis, are measured against room, which already leaves
        // space for one ellipsis; the first overflow ends the growth.
        if (nameMetrics.horizontalAdvance(shown) - nameMetrics.horizontalAdvance(kEllipsis) > room) break;
        best = shown;
    }
    if (best.isEmpty()) best = kEllipsis;
    // The ellipsis is already inside name, so every flag stays false and paintLayout adds none.
    return {QString(), best, false, false, false};
}

void PathText::setKeepsName(bool keeps) {
    if (keeps == keepsName_) return;
    keepsName_ = keeps;
    updateGeometry();
    update();
}

QString PathText::shownText() const {
    const Layout l = layoutFor(width());
    if (l.leading) return kEllipsis + l.folder + l.name;
    return l.folder + l.name + (l.elided ? kEllipsis : QString());
}

QSize PathText::sizeHint() const {
    const QFontMetricsF folderMetrics(font());
    const QFontMetricsF nameMetrics(nameFont());
    const qreal w = folderMetrics.horizontalAdvance(folderPart(path_)) + nameMetrics.horizontalAdvance(namePart(path_));
    return {qCeil(w), qCeil(qMax(folderMetrics.height(), nameMetrics.height()))};
}

QSize PathText::minimumSizeHint() const {
    // Without name keeping, the widget may shrink to zero width and the layout cuts as needed.
    if (!keepsName_) return {0, sizeHint().height()};
    // Room for "…" and the name, within what a narrow pane can give.
    const QFontMetricsF folderMetrics(font());
    const QFontMetricsF nameMetrics(nameFont());
    const qreal name = nameMetrics.horizontalAdvance(namePart(path_));
    const qreal folders = folderPart(path_).isEmpty() ? 0 : folderMetrics.horizontalAdvance(kEllipsis);
    // Example: a 230-pixel name behind folders asks for 160, and a 40-pixel name without folders
    // asks for 40.
    return {std::min(qCeil(folders + name), 160), sizeHint().height()};
}

void PathText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

void PathText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLayout(painter, rect(), layoutFor(width()), font(), palette());
}

void PathText::paint(QPainter& painter, const QRect& box, const QString& path, const QFont& font,
                     const QPalette& palette) {
    paintLayout(painter, box, nameKeepingLayoutOf(path, font, box.width()), font, palette);
}

void PathText::paintLayout(QPainter& painter, const QRect& box, const Layout& l, const QFont& font,
                           const QPalette& palette) {
    painter.save();
    const QFontMetricsF folderMetrics(font);
    const QFont bold = boldOf(font);
    const QFontMetricsF nameMetrics(bold);
    // Both runs share one baseline: the taller line height is centred in the box and the larger
    // ascent is added, so the two fonts line up.
    const qreal baseline = box.top() + (box.height() - qMax(folderMetrics.height(), nameMetrics.height())) / 2.0 +
                           qMax(folderMetrics.ascent(), nameMetrics.ascent());
    qreal x = box.left();
    // An empty folder run is still drawn when it carries a trailing ellipsis, as layoutOf gives
    // when no folder character fits.
    if (!l.folder.isEmpty() || (l.elided && !l.ellipsisInName)) {
        painter.setFont(font);
        painter.setPen(SchemeColors::onSurfaceVariant(palette));
        const QString text = l.leading ? kEllipsis + l.folder
                                       : l.folder + (l.elided && !l.ellipsisInName ? kEllipsis : QString());
        painter.drawText(QPointF(x, baseline), text);
        x += folderMetrics.horizontalAdvance(text);
    }
    if (!l.name.isEmpty() || l.ellipsisInName) {
        painter.setFont(bold);
        painter.setPen(palette.color(QPalette::WindowText));
        painter.drawText(QPointF(x, baseline), l.name + (l.ellipsisInName ? kEllipsis : QString()));
    }
    painter.restore();
}

}  // namespace zorvik
