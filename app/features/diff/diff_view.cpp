/*
 * Shows file diffs as one read-only plain-text document with one block per row, a painted gutter
 * of old and new line numbers and signs, and pooled per-hunk stage or unstage buttons laid over
 * it. DiffView watches a diff provider (working tree, commit or compare) through a Watcher it
 * creates on first show. It flattens each value into DiffRow entries with _flatten and hands them
 * to DiffText::show, which builds a new document. Hunk header blocks begin with an object
 * character whose inline size, held in hunkLead_ and read by DiffLayout at each layout, reserves
 * the space the buttons cover. Applying a hunk takes the page's hold, calls GitService, then
 * invalidates the diff and status providers so the watcher builds again.
 */
#include "features/diff/diff_view.h"

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/theme/app_theme.h"
#include "core/ui/load_states.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "core/ui/transfer_status.h"
#include "features/error_text/describe_error.h"
#include "features/repositories/repo_providers.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QTextLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace {

// The sign shown before removed lines and before the deletion count of a file header.
const QChar kMinus(0x2212);

// Picks the cached light or dark theme by the palette passed in, so colours here follow that
// palette and not a global one.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Falls back to the palette's window text colour when the scheme has no valid outline.
QColor outlineOf(const QPalette& palette) {
    const QColor outline = schemeOf(palette).outline;
    return outline.isValid() ? outline : palette.color(QPalette::WindowText);
}

// One display row is one block: characters that would end a block are shown as
// blanks, and a note ("\\ No newline at end of file") loses the line ends around it.
QString rowText(const DiffLine& line) {
    // Only notes are trimmed; code lines keep their leading and trailing spaces, which are part of
    // the change.
    QString text = line.kind == DiffLineKind::note ? line.text.trimmed() : line.text;
    for (QChar& c : text) {
        // Characters are replaced rather than removed because setPlainText would otherwise split
        // one row into several blocks, and the gutter, backgrounds and formats all assume block
        // number equals row index.
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) c = u' ';
    }
    return text;
}

// The hunk button's room at the start of a header row: one object character whose size
// the layout below gives. The header text is centred on the row's height.
constexpr int kLeadObject = QTextFormat::UserObject + 1;
// Between the hunk button and the header text.
constexpr int kHunkGap = 12;
const QChar kLeadChar = QChar::ObjectReplacementCharacter;

// A plain-text layout that gives the lead object character of hunk headers its size from a shared
// QSize and leaves all other text to the base layout.
class DiffLayout : public QPlainTextDocumentLayout {
public:
    // `lead` is the text's own, read at every layout: a narrower room needs no new document.
    DiffLayout(QTextDocument* document, const QSize* lead) : QPlainTextDocumentLayout(document), lead_(lead) {}

protected:
    // Example: lead 120×32, font ascent 10, descent 3. Height is max(32, 13) = 32, ascent (32 + 10
    // − 3) / 2 = 19.5, descent 12.5, so the line is as tall as the button and the glyph box has
    // 9.5 px above and 9.5 px below it.
    void resizeInlineObject(QTextInlineObject item, int, const QTextFormat& format) override {
        const QFontMetricsF metrics(format.toCharFormat().font());
        const qreal height = std::max<qreal>(lead_->height(), metrics.ascent() + metrics.descent());
        const qreal ascent = (height + metrics.ascent() - metrics.descent()) / 2;
        item.setWidth(lead_->width());
        item.setAscent(ascent);
        item.setDescent(height - ascent);
    }
    // Nothing to place or draw: the object is only reserved space.
    void positionInlineObject(QTextInlineObject, int, const QTextFormat&) override {}
    // The button is a widget over the room; the text draws nothing there.
    void drawInlineObject(QPainter*, const QRectF&, QTextInlineObject, int, const QTextFormat&) override {}

private:
    // Not owned: it points at DiffText::hunkLead_, and each document using this layout is a child
    // of that DiffText.
    const QSize* lead_;
};

}  // namespace

// The palette overloads pass the palette's darkness to the bool overloads.
QColor DiffColors::red(const QPalette& palette) {
    return red(SchemeColors::isDark(palette));
}

QColor DiffColors::green(const QPalette& palette) {
    return green(SchemeColors::isDark(palette));
}

// A fallback list of fixed-pitch families ending with the system's fixed font, so some monospace
// face is found on each platform; size and base properties come from TextStyles::font.
QFont diffFont(const QFont& base, qreal pixelSize) {
    QFont font = TextStyles::font(base, pixelSize);
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Menlo"), QStringLiteral("Roboto Mono"),
                      QStringLiteral("monospace"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

// ---- gutter ---------------------------------------------------------------------------

class DiffGutter : public QWidget {
public:
    // A child of the edit itself, not of its viewport, so it sits in the left viewport margin; its
    // painting is done by DiffText::paintGutter.
    explicit DiffGutter(DiffText* text) : QWidget(text), text_(text) { setObjectName(QStringLiteral("diffGutter")); }
    // Two number columns plus the sign column; the height is 0 because DiffText::resizeEvent sets
    // the real geometry.
    QSize sizeHint() const override { return {2 * DiffText::numberWidth + DiffText::signWidth, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { text_->paintGutter(event); }

private:
    DiffText* text_;
};

// ---- text -----------------------------------------------------------------------------

DiffText::DiffText(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("diffText"));
    setReadOnly(true);
    // Selectable but not editable; copied text passes through createMimeDataFromSelection.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // No wrapping keeps one visual line per row, so the gutter cells line up with the text.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    setFont(diffFont(font()));
    gutter_ = new DiffGutter(this);
    // Shifts the viewport right by the gutter's width, leaving the strip where resizeEvent places
    // the gutter.
    setViewportMargins(gutter_->sizeHint().width(), 0, 0, 0);
    // On scroll the gutter's pixels move by dy; any other update repaints only the gutter strip
    // matching the changed rect.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy) {
            gutter_->scroll(0, dy);
        } else {
            gutter_->update(0, rect.y(), gutter_->width(), rect.height());
        }
    });
}

void DiffText::resizeEvent(QResizeEvent* event) {
    // Called after the base so contentsRect already has the new size; the gutter spans the full
    // content height at its left.
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    gutter_->setGeometry(r.left(), r.top(), gutter_->sizeHint().width(), r.height());
}

const QPalette& DiffText::themePalette() const {
    // The edit's own palette is the style sheet's; the theme is the surrounding one's.
    return parentWidget() ? parentWidget()->palette() : palette();
}

void DiffText::refreshTheme() {
    // Before the first show there is nothing to build; texts_ is set only by show.
    if (texts_) rebuild();
}

void DiffText::show(const QList<FileDiff>& diffs, const QList<DiffRow>& rows, const AppLocalizations& texts,
                     const QString& localeName) {
    // Copies are kept because formats, backgrounds and the gutter index into them by row for as
    // long as the document is shown; texts is kept by address.
    diffs_ = diffs;
    rows_ = rows;
    texts_ = &texts;
    localeName_ = localeName;
    rebuild();
}

QColor DiffText::rowBackground(int row) const {
    // Out-of-range rows get an invalid colour, which callers read as no background.
    if (row < 0 || row >= rows_.size()) return {};
    const DiffRow& r = rows_[row];
    const bool dark = SchemeColors::isDark(themePalette());
    const ColorScheme& scheme = schemeOf(themePalette());
    switch (r.kind) {
    case DiffRow::Kind::file:
        // Falls back to the plain surface when the scheme has no valid highest container colour.
        return scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest : scheme.surface;
    case DiffRow::Kind::hunk: return withAlpha(scheme.primary, 0.10);
    case DiffRow::Kind::line: {
        // A line row carries file, hunk and line indices, all filled in by _flatten.
        const DiffLine& line = diffs_[r.file].hunks[r.hunk].lines[r.line];
        if (line.kind == DiffLineKind::added) return withAlpha(DiffColors::green(dark), 0.16);
        if (line.kind == DiffLineKind::removed) return withAlpha(DiffColors::red(dark), 0.16);
        return {};
    }
    default: return {};
    }
}

DiffText::GutterCells DiffText::gutterCells(int row) const {
    GutterCells cells;
    // Rows other than code lines get empty cells, so the gutter draws nothing there but the
    // background.
    if (row < 0 || row >= rows_.size() || rows_[row].kind != DiffRow::Kind::line) return cells;
    const DiffRow& r = rows_[row];
    const DiffLine& line = diffs_[r.file].hunks[r.hunk].lines[r.line];
    const bool dark = SchemeColors::isDark(themePalette());
    // Each number is shown only when the line has one; a missing side leaves its cell empty.
    if (line.oldLine) cells.oldNumber = QString::number(*line.oldLine);
    if (line.newLine) cells.newNumber = QString::number(*line.newLine);
    if (line.kind == DiffLineKind::added) {
        cells.sign = QStringLiteral("+");
        cells.signColor = DiffColors::green(dark);
    } else if (line.kind == DiffLineKind::removed) {
        cells.sign = QString(kMinus);
        cells.signColor = DiffColors::red(dark);
    }
    return cells;
}

void DiffText::rebuild() {
    const QPalette& pal = themePalette();
    const bool dark = SchemeColors::isDark(pal);
    const ColorScheme& scheme = schemeOf(pal);
    // A flat surface, not the look of an input field.
    const QString sheet = QStringLiteral("QPlainTextEdit { background: %1; border: none; border-radius: 0; padding: 0; "
                                         "font-size: 13px; }")
                              .arg(scheme.surface.name());
    // Compared first so an identical sheet is not applied again on every build.
    if (styleSheet() != sheet) setStyleSheet(sheet);
    const QFont ui = QApplication::font(this);
    const QFont code = diffFont(font());
    const QFont small = diffFont(font(), 12);
    const QColor outline = outlineOf(pal);

    QTextCharFormat noteFormat;
    noteFormat.setFont(code, QTextCharFormat::FontPropertiesAll);
    noteFormat.setFontItalic(true);
    noteFormat.setForeground(outline);
    QTextCharFormat hunkFormat;
    hunkFormat.setFont(small, QTextCharFormat::FontPropertiesAll);
    hunkFormat.setForeground(scheme.primary);
    // The lead format is the hunk format plus an object type, so DiffLayout measures the lead with
    // the header font.
    QTextCharFormat leadFormat = hunkFormat;
    leadFormat.setObjectType(kLeadObject);
    QTextCharFormat messageFormat;
    messageFormat.setFont(ui, QTextCharFormat::FontPropertiesAll);
    messageFormat.setFontItalic(true);
    messageFormat.setForeground(pal.color(QPalette::Text));
    QTextCharFormat pathFormat;
    pathFormat.setFont(TextStyles::font(ui, TextStyles::titleSmall, QFont::DemiBold),
                       QTextCharFormat::FontPropertiesAll);
    pathFormat.setForeground(pal.color(QPalette::Text));
    QTextCharFormat greenFormat = pathFormat;
    greenFormat.setFontWeight(QFont::Bold);
    greenFormat.setForeground(DiffColors::green(dark));
    QTextCharFormat redFormat = greenFormat;
    redFormat.setForeground(DiffColors::red(dark));

    // The text goes in at once; only rows that are not plain code lines get
    // formats of their own afterwards, so a long diff costs one insertion.
    QString all;
    // Returns each row's text pieces with their formats. It is called once per row to build the
    // text and again to format it, so both passes see the same lengths and offsets.
    const auto segments = [&](const DiffRow& r) -> QList<std::pair<QString, const QTextCharFormat*>> {
        const FileDiff& diff = diffs_[r.file];
        switch (r.kind) {
        case DiffRow::Kind::file:
            // For example the path, then "   +12" in green and "  −3" in red.
            return {{diff.path, &pathFormat},
                    {QStringLiteral("   +") + QString::number(diff.additions()), &greenFormat},
                    {QStringLiteral("  ") + kMinus + QString::number(diff.deletions()), &redFormat}};
        case DiffRow::Kind::message:
            return {{r.message == DiffMessageKind::binary ? texts_->diffBinaryFile() : texts_->diffFileTooLarge(),
                     &messageFormat}};
        case DiffRow::Kind::lfs: return {{DiffView::_lfsText(*texts_, *diff.lfs, localeName_), &messageFormat}};
        case DiffRow::Kind::hunk:
            // Without a lead size no object character is inserted, so header blocks keep no room
            // and hunkLeadBox returns an empty rect.
            if (hunkLead_.isEmpty()) return {{diff.hunks[r.hunk].header, &hunkFormat}};
            return {{QString(kLeadChar), &leadFormat}, {diff.hunks[r.hunk].header, &hunkFormat}};
        case DiffRow::Kind::line: {
            const DiffLine& line = diff.hunks[r.hunk].lines[r.line];
            // A null format leaves code lines in the document's default code font; only notes get
            // italics.
            return {{rowText(line), line.kind == DiffLineKind::note ? &noteFormat : nullptr}};
        }
        }
        // Only reached for a kind not listed above, which gives an empty row.
        return {};
    };
    for (int i = 0; i < rows_.size(); ++i) {
        // Rows joined by single newlines, so block i is row i.
        if (i > 0) all += u'\n';
        for (const auto& [text, format] : segments(rows_[i])) all += text;
    }

    // A new document for each build, whose layout is set before any text goes in so every block is
    // laid out by DiffLayout.
    auto* document = new QTextDocument(this);
    // The layout reads hunkLead_ through a pointer, so setHunkLead can change the space without a
    // new document.
    document->setDocumentLayout(new DiffLayout(document, &hunkLead_));
    document->setDefaultFont(code);
    document->setUndoRedoEnabled(false);
    document->setPlainText(all);
    QTextCursor cursor(document);
    // All format changes go in one edit block, so the document reports them as one change rather
    // than one per row.
    cursor.beginEditBlock();
    QTextBlock block = document->firstBlock();
    // Walks blocks and rows together; the validity check stops if the document has fewer blocks
    // than rows.
    for (int i = 0; i < rows_.size() && block.isValid(); ++i, block = block.next()) {
        const QColor background = rowBackground(i);
        if (background.isValid()) {
            QTextBlockFormat format;
            format.setBackground(background);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
        const DiffRow& r = rows_[i];
        if (r.kind == DiffRow::Kind::line &&
            diffs_[r.file].hunks[r.hunk].lines[r.line].kind != DiffLineKind::note) {
            continue;  // a code line keeps the document's own format
        }
        // at tracks each segment's offset in the block, using the same lengths that built the
        // text.
        int at = block.position();
        for (const auto& [text, format] : segments(r)) {
            // Empty pieces and null formats are skipped, but their length still advances at.
            if (format && !text.isEmpty()) {
                cursor.setPosition(at);
                cursor.setPosition(at + int(text.size()), QTextCursor::KeepAnchor);
                cursor.setCharFormat(*format);
            }
            at += int(text.size());
        }
    }
    cursor.endEditBlock();
    // The previous document is a child of the edit: setDocument deletes it.
    setDocument(document);
    // The gutter is repainted because its numbers and backgrounds belong to the new rows.
    gutter_->update();
}

void DiffText::setHunkLead(QSize lead) {
    if (lead == hunkLead_) return;
    // Only when both the old and new sizes are non-empty is the current document laid out again in
    // place; when either is empty, lead characters must appear or vanish, which only a new build
    // does.
    const bool relayout = !hunkLead_.isEmpty() && !lead.isEmpty();
    hunkLead_ = lead;
    if (!relayout) return;  // the next build lays everything out
    QTextDocument* document = this->document();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        // Marking the lead character dirty makes the layout call resizeInlineObject again with the
        // new size.
        if (block.text().startsWith(kLeadChar)) document->markContentsDirty(block.position(), 1);
    }
}

// The lead character's place in viewport coordinates: shownBox gives the block's place, to which
// the layout's position and the x of position 0 are added; width is the lead width, height the
// first line's height.
QRect DiffText::hunkLeadBox(const QTextBlock& block) const {
    if (hunkLead_.isEmpty() || !block.isValid() || !block.layout() || block.layout()->lineCount() == 0 ||
        !block.text().startsWith(kLeadChar)) {
        return {};
    }
    const QTextLine line = block.layout()->lineAt(0);
    const QRectF box = shownBox(block);
    const qreal left = box.left() + block.layout()->position().x() + line.cursorToX(0);
    const qreal top = box.top() + block.layout()->position().y() + line.y();
    return QRect(qRound(left), qRound(top), hunkLead_.width(), qRound(line.height()));
}

QRectF DiffText::hunkTextBox(const QTextBlock& block) const {
    if (!block.isValid() || !block.layout() || block.layout()->lineCount() == 0) return {};
    const QTextLine line = block.layout()->lineAt(0);
    // Position 1 skips the lead character when the header has one.
    const int start = block.text().startsWith(kLeadChar) ? 1 : 0;
    const QRectF box = shownBox(block);
    const QPointF origin = box.topLeft() + block.layout()->position();
    const qreal left = line.cursorToX(start);
    // length() − 1 leaves out the block's end, so the box ends after the last header character.
    const qreal right = line.cursorToX(block.length() - 1);
    // Vertically the box is only as tall as the 12 px header font around the line's baseline, not
    // the taller line the lead makes.
    const QFontMetricsF metrics(diffFont(font(), 12));
    const qreal baseline = line.y() + line.ascent();
    return QRectF(origin.x() + left, origin.y() + baseline - metrics.ascent(), right - left,
                  metrics.ascent() + metrics.descent());
}

QMimeData* DiffText::createMimeDataFromSelection() const {
    QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
    // The lead characters are removed from copied text, so a copied header reads as its header
    // text alone.
    if (data && !hunkLead_.isEmpty() && data->hasText()) {
        QString text = data->text();
        text.remove(kLeadChar);
        data->setText(text);
    }
    return data;
}

void DiffText::paintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    const QPalette& pal = themePalette();
    painter.fillRect(event->rect(), schemeOf(pal).surface);
    const QFont small = diffFont(font(), 12);
    QFont sign = diffFont(font());
    sign.setWeight(QFont::Bold);
    const QColor outline = outlineOf(pal);
    const int width = gutter_->width();

    QTextBlock block = firstVisibleBlock();
    // Starts at the first visible block's top in viewport coordinates, the same mapping the edit
    // uses for its own painting.
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    // Stops once a block starts below the damaged rect; blocks above it are passed over by the
    // check below.
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        if (block.isVisible() && top + height >= event->rect().top()) {
            // The block number is the row index, since rows and blocks match one to one.
            const int row = block.blockNumber();
            const QRectF cell(0, top, width, height);
            const QColor background = rowBackground(row);
            if (background.isValid()) painter.fillRect(cell, background);
            const GutterCells cells = gutterCells(row);
            painter.setFont(small);
            painter.setPen(outline);
            // Each number column is right-aligned with 4 px spare before the next column.
            painter.drawText(QRectF(0, top, numberWidth - 4, height), Qt::AlignRight | Qt::AlignVCenter, cells.oldNumber);
            painter.drawText(QRectF(numberWidth, top, numberWidth - 4, height), Qt::AlignRight | Qt::AlignVCenter,
                             cells.newNumber);
            if (!cells.sign.isEmpty()) {
                painter.setFont(sign);
                painter.setPen(cells.signColor);
                painter.drawText(QRectF(2 * numberWidth, top, signWidth, height), Qt::AlignCenter, cells.sign);
            }
        }
        top += height;
        block = block.next();
    }
}

// ---- view -----------------------------------------------------------------------------

DiffView::DiffView(DiffViewConfig config, QWidget* parent) : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("DiffView"));
    stack_ = new QStackedLayout(this);
    progress_ = centredProgress(QStringLiteral("diffLoading"), this);
    stack_->addWidget(progress_);
    message_ = centredMessage(QStringLiteral("diffMessage"), this);
    stack_->addWidget(message_);
    text_ = new DiffText(this);
    stack_->addWidget(text_);
    // The progress widget shows until build has a first value.
    stack_->setCurrentWidget(progress_);
    // Viewport resizes fit the hunk lead again and move the buttons.
    text_->viewport()->installEventFilter(this);
    // Scrolling moves header blocks, so buttons are placed again on either scrollbar's change.
    connect(text_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeHunkButtons(); });
    connect(text_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeHunkButtons(); });
}

bool DiffView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_->viewport() && event->type() == QEvent::Resize) {
        // The lead is fitted again only when buttons are on and a lead is in use; fittedHunkLead
        // narrows the button as the viewport narrows.
        if (buttonsOn_ && !text_->hunkLead().isEmpty()) text_->setHunkLead(fittedHunkLead());
        placeHunkButtons();
    }
    return QWidget::eventFilter(watched, event);
}

QPushButton* DiffView::poolButton(int at) {
    // Grows the pool up to index at; unused buttons are hidden, not removed, and reused for other
    // headers.
    while (hunkButtons_.size() <= at) {
        auto* button = new QPushButton(text_->viewport());
        button->setObjectName(QStringLiteral("hunkButton"));
        button->setProperty("variant", QStringLiteral("text"));
        button->setProperty("compact", true);
        button->setCursor(Qt::PointingHandCursor);
        // Focus only by Tab, so a click does not take focus from the text.
        button->setFocusPolicy(Qt::TabFocus);
        button->hide();
        connect(button, &QPushButton::clicked, this, [this, button] {
            // Read at click time, because a pooled button is assigned to different headers as the
            // view scrolls.
            const int index = button->property("hunk").toInt();
            runDetached(_apply(index), "DiffView::_apply");
        });
        hunkButtons_.append(button);
    }
    return hunkButtons_[at];
}

QSize DiffView::hunkButtonRoom(const QString& label) {
    // Pool button 0 is the measuring button, so it must exist before any button is placed.
    QPushButton* button = poolButton(0);
    if (button->text() != label) button->setText(label);
    // Polished first so the style properties set in poolButton count in the size hint.
    button->ensurePolished();
    const QSize size = button->sizeHint();
    fullLabelWidth_ = button->fontMetrics().horizontalAdvance(label);
    // The narrowest the button gets: "…" alone, or the style's least width.
    button->setText(QStringLiteral("\u2026"));
    smallestHunkButton_ = button->sizeHint().width();
    button->setText(label);
    // A gap between the button and the header text.
    fullHunkRoom_ = {size.width() + kHunkGap, size.height()};
    return fullHunkRoom_;
}

// Example: full room 150 (button 138 plus gap 12), smallest 40, viewport 600, document margin 4,
// widest header 420. Room is 600 − 8 − 420 − 4 = 168, button clamp(156, 40, 138) = 138, lead 150.
// At a viewport of 400, room is −32 and the button is clamped up to 40.
QSize DiffView::fittedHunkLead() const {
    // Without a measured room or shown diffs the full room is returned as it is.
    if (fullHunkRoom_.isEmpty() || !shownDiffs_ || shownDiffs_->isEmpty()) return fullHunkRoom_;
    const QFontMetricsF header(diffFont(text_->font(), 12));
    qreal widest = 0;
    // Only the first file's hunks count; buttons are on only when exactly one file is shown.
    for (const DiffHunk& hunk : shownDiffs_->front().hunks) {
        // What follows the second "@@" (the function line) may go out of view.
        const qsizetype end = hunk.header.indexOf(QStringLiteral("@@"), 2);
        widest = std::max(widest, header.horizontalAdvance(end < 0 ? hunk.header : hunk.header.left(end + 2)));
    }
    // The floor is kept no larger than the full button width, so the clamp's bounds stay ordered.
    const int smallest = std::min(smallestHunkButton_, fullHunkRoom_.width() - kHunkGap);
    const int room = text_->viewport()->width() - 2 * qCeil(text_->document()->documentMargin()) - qCeil(widest) - 4;
    const int button = std::clamp(room - kHunkGap, smallest, fullHunkRoom_.width() - kHunkGap);
    return {button + kHunkGap, fullHunkRoom_.height()};
}

void DiffView::placeHunkButtons() {
    int used = 0;
    if (buttonsOn_ && stack_->currentWidget() == text_) {
        const AppLocalizations& texts = l10n(this);
        const QString label = config_.staged ? texts.diffUnstageHunk() : texts.diffStageHunk();
        const QRect area = text_->viewport()->rect();
        const QList<DiffRow>& rows = text_->rows();
        QTextBlock block = text_->firstShownBlock();
        while (block.isValid()) {
            const QRectF box = text_->shownBox(block);
            // Stops at the first block below the viewport; blocks above it are skipped by the row
            // check.
            if (box.top() > area.bottom()) break;
            const int row = block.blockNumber();
            // Only header rows that reach into the viewport get a button, taken in order from the
            // pool.
            if (row < rows.size() && rows[row].kind == DiffRow::Kind::hunk && box.bottom() >= area.top()) {
                QPushButton* button = poolButton(used++);
                button->setProperty("hunk", rows[row].hunk);
                // The button takes the room its row keeps at the start, so it covers
                // none of the header's text in any language; where that room is
                // narrower than the whole label, the label ends in "…".
                const QRect room = text_->hunkLeadBox(block);
                const int width = std::max(0, room.width() - kHunkGap);
                // (Two pixels spare: the cut label's own size hint rounds up.)
                const int labelRoom = width - (fullHunkRoom_.width() - kHunkGap - fullLabelWidth_) - 2;
                QString shown = labelRoom + 2 >= fullLabelWidth_
                                    ? label
                                    : button->fontMetrics().elidedText(label, Qt::ElideRight, std::max(labelRoom, 0));
                if (shown.isEmpty()) shown = QStringLiteral("\u2026");  // at the least width: "…" alone
                if (button->text() != shown) button->setText(shown);
                // The tooltip holds the full label only when it was cut; the accessible name
                // always holds the full label.
                const QString tip = shown == label ? QString() : label;
                if (button->toolTip() != tip) button->setToolTip(tip);
                if (button->accessibleName() != label) button->setAccessibleName(label);
                // The button is no wider than its hint or than its row's room minus the gap.
                const QRect place(room.left(), room.top(), std::min(button->sizeHint().width(), width), room.height());
                if (button->geometry() != place) button->setGeometry(place);
                button->setEnabled(buttonsEnabled());
                if (button->isHidden()) button->show();
            }
            block = block.next();
        }
    }
    // Buttons beyond those used are hidden.
    for (int i = used; i < hunkButtons_.size(); ++i) {
        if (!hunkButtons_[i]->isHidden()) hunkButtons_[i]->hide();
    }
}

void DiffView::updateButtonStates() {
    for (QPushButton* button : hunkButtons_) button->setEnabled(buttonsEnabled());
}

QList<QPushButton*> DiffView::visibleHunkButtons() const {
    QList<QPushButton*> shown;
    for (QPushButton* button : hunkButtons_) {
        if (!button->isHidden()) shown.append(button);
    }
    // Sorted by y, so the list runs top to bottom whatever the pool order.
    std::sort(shown.begin(), shown.end(), [](QPushButton* a, QPushButton* b) { return a->y() < b->y(); });
    return shown;
}

void DiffView::setPageBusy(bool busy) {
    // A repeated state changes nothing.
    if (pageBusy_ == busy) return;
    pageBusy_ = busy;
    updateButtonStates();
}

QCoro::Task<> DiffView::_apply(int hunkIndex) {
    // A second click while the first runs, or before its outcome is shown, is no new
    // request: it would name a hunk of rows that are no longer the file's.
    if (!buttonsEnabled() || !buttonsOn_ || !shownDiffs_ || shownDiffs_->size() != 1) co_return;
    // Indexes into the one shown file's hunks, checked just above.
    const QList<DiffHunk>& hunks = shownDiffs_->front().hunks;
    if (hunkIndex < 0 || hunkIndex >= hunks.size()) co_return;
    // One writer of the index at a time: the page's operations and this view share it.
    std::shared_ptr<void> hold;
    // Without a holdBusy callback the apply runs with no hold; with one, a null hold means the
    // page is busy and the click is dropped.
    if (config_.holdBusy) {
        hold = config_.holdBusy();
        if (!hold) co_return;
    }
    // The identity and a copy of the config are taken before the first co_await, since the view
    // may be deleted while waiting; QPointer checks guard each later use of it.
    const QByteArray identity = hunks[hunkIndex].identity;
    const DiffViewConfig config = config_;
    QPointer<DiffView> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    // Buttons are disabled for the whole apply.
    busy_ = true;
    updateButtonStates();
    std::exception_ptr failure;
    try {
        const std::shared_ptr<GitService> git = container->read(gitServiceProvider);
        QFuture<QString> resolving = container->future(resolvedClonePathProvider(config.storedClonePath));
        const QString folder = co_await resolving;
        QFuture<void> applying = config.staged ? git->unstageHunk(folder, config.filePath, hunkIndex, identity)
                                               : git->stageHunk(folder, config.filePath, hunkIndex, identity);
        co_await applying;
    } catch (...) {
        // Any failure, including resolving the folder, is caught, so the invalidation and state
        // reset below still run.
        failure = std::current_exception();
    }
    // The notice is shown only if the view still exists.
    if (failure && self) {
        const AppLocalizations& texts = l10n(self);
        showPlainNotice(self, describeError(texts, failure));
    }
    if (container) {
        // Staging or unstaging moves a hunk between the staged and unstaged diffs, so both are
        // invalidated along with the repository status.
        container->invalidate(fileDiffsProvider({config.storedClonePath, config.filePath, true}));
        container->invalidate(fileDiffsProvider({config.storedClonePath, config.filePath, false}));
        container->invalidate(repoStatusProvider(config.storedClonePath));
    }
    if (self) {
        self->busy_ = false;
        // The working-tree diff reads anew after the invalidation above.
        self->awaitingReload_ = true;
        self->updateButtonStates();
    }
    // The hold is released only after the providers are invalidated, then onChanged informs the
    // caller.
    hold.reset();
    if (config.onChanged) config.onChanged();
}

void DiffView::showEvent(QShowEvent* event) {
    // The source is watched once the view has its place, and with it the container.
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) { build(w); });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

void DiffView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours of the rows follow the theme.
    if (event->type() == QEvent::PaletteChange) text_->refreshTheme();
}

bool DiffView::isLoading() const {
    return loading_;
}

QString DiffView::messageText() const {
    return stack_->currentWidget() == message_ ? message_->text() : QString();
}

void DiffView::build(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    AsyncValue<QList<FileDiff>> value;
    // No commit id: the working-tree diff, staged or not; a commit id alone: that commit's diff;
    // with a compare base as well: the diff between the two.
    if (!config_.commitId) {
        value = w.watch(fileDiffsProvider({config_.storedClonePath, config_.filePath, config_.staged}));
    } else if (!config_.compareBase) {
        value = w.watch(commitFileDiffsProvider({config_.storedClonePath, *config_.commitId, config_.filePath}));
    } else {
        value = w.watch(compareFileDiffsProvider(
            {config_.storedClonePath, *config_.compareBase, *config_.commitId, config_.filePath}));
    }
    // awaitingReload_ is cleared once the value stops loading, and the button states are updated
    // for it.
    if (awaitingReload_ && !value.isLoading()) {
        awaitingReload_ = false;
        updateButtonStates();
    }
    // While a value reloads the previous rows stay.
    if (value.hasError() && !value.isLoading()) {
        loading_ = false;
        // Cleared so applies stop and the next value counts as new.
        shownDiffs_.reset();
        message_->setText(texts.diffCannotRead(describeError(texts, value.error())));
        stack_->setCurrentWidget(message_);
        placeHunkButtons();
        emit shown();
        return;
    }
    if (!value.hasValue()) {
        loading_ = true;
        // The progress widget shows only if nothing was shown before; otherwise the previous rows
        // stay during loading.
        if (!shownDiffs_) stack_->setCurrentWidget(progress_);
        return;
    }
    loading_ = value.isLoading();
    const QList<FileDiff>& diffs = value.value();
    // Skipped when diffs and language are unchanged, so an equal reload keeps the document and its
    // scroll position.
    if (shownDiffs_ && *shownDiffs_ == diffs && shownLanguage_ == texts.localeName()) return;
    shownDiffs_ = diffs;
    shownLanguage_ = texts.localeName();
    // Buttons only for a working-tree diff of one file that is neither binary nor LFS, and only
    // when the page allows hunks.
    buttonsOn_ = !config_.commitId && config_.hunksAllowed && diffs.size() == 1 && !diffs.front().binary &&
                 !diffs.front().lfs;
    QList<DiffRow> rows = _flatten(diffs);
    // A file that was only renamed or had its mode changed has a diff without rows.
    if (rows.isEmpty()) {
        message_->setText(texts.diffNoMoreChanges());
        stack_->setCurrentWidget(message_);
    } else {
        // Measured before fittedHunkLead, which reads the measured room.
        if (buttonsOn_) hunkButtonRoom(config_.staged ? texts.diffUnstageHunk() : texts.diffStageHunk());
        // The lead is set before show, so the build inserts lead characters only when buttons are
        // on.
        text_->setHunkLead(buttonsOn_ ? fittedHunkLead() : QSize());
        text_->show(diffs, rows, texts, texts.localeName());
        stack_->setCurrentWidget(text_);
    }
    placeHunkButtons();
    emit shown();
}

QList<DiffRow> DiffView::_flatten(const QList<FileDiff>& diffs) {
    QList<DiffRow> rows;
    // File header rows appear only when more than one file is shown.
    const bool headers = diffs.size() > 1;
    for (int f = 0; f < diffs.size(); ++f) {
        const FileDiff& diff = diffs[f];
        if (headers) rows.append({DiffRow::Kind::file, f});
        if (diff.binary) rows.append({DiffRow::Kind::message, f, -1, -1, DiffMessageKind::binary});
        if (diff.lfs) rows.append({DiffRow::Kind::lfs, f});
        // Example: one file with 2 hunks of 3 lines each gives hunk, 3 lines, hunk, 3 lines, 8
        // rows; a binary note comes before the hunks and a truncation note after them.
        for (int h = 0; h < diff.hunks.size(); ++h) {
            rows.append({DiffRow::Kind::hunk, f, h});
            for (int l = 0; l < diff.hunks[h].lines.size(); ++l) rows.append({DiffRow::Kind::line, f, h, l});
        }
        if (diff.truncated) rows.append({DiffRow::Kind::message, f, -1, -1, DiffMessageKind::truncated});
    }
    return rows;
}

QString DiffView::_lfsText(const AppLocalizations& texts, const LfsDiff& lfs, const QString& localeName) {
    // The size is formatted in the given locale, and each object id is cut to its first 8
    // characters.
    const auto size = [&](const LfsPointer& p) { return TransferStatus::formatSize(p.size, localeName); };
    const auto id = [](const LfsPointer& p) { return p.oid.left(8); };
    if (!lfs.oldPointer && lfs.newPointer) return texts.diffLfsNew(size(*lfs.newPointer), id(*lfs.newPointer));
    if (lfs.oldPointer && !lfs.newPointer) return texts.diffLfsRemoved(size(*lfs.oldPointer), id(*lfs.oldPointer));
    if (lfs.oldPointer && lfs.newPointer) {
        return texts.diffLfsChanged(size(*lfs.oldPointer), size(*lfs.newPointer), id(*lfs.oldPointer),
                                    id(*lfs.newPointer));
    }
    // With neither pointer the binary-file text is shown.
    return texts.diffBinaryFile();
}

}  // namespace zorvik
