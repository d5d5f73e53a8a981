/*
 * Shows one conflicted file and lets the user settle it by taking a side or by marking it
 * resolved. The page watches two providers: the file's conflict details and the repository status.
 * build picks the progress, failure or content page from them and names the user's side by whether
 * a rebase is running. The file's text is split into lines classed by conflict markers and shown
 * colour-coded in a read-only ConflictText. A button click runs a coroutine that takes the shared
 * busy hold, may reread the file and ask before overwriting, then hands the git call to _act. _act
 * refreshes the status, closes the page and shows a notice. busy_ and pageBusy_ together switch
 * the three buttons off while anything runs.
 */
#include "features/workspace/conflict_page.h"

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/theme/app_theme.h"
#include "core/ui/app_bar.h"
#include "core/ui/confirm_dialog.h"
#include "core/ui/flow_layout.h"
#include "core/ui/load_states.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "features/diff/diff_view.h"
#include "features/error_text/describe_error.h"
#include "features/refs/placed_watch.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace zorvik {

namespace {

// The opening and closing markers are followed by a label on the same line, so they are tested
// with startsWith; the separator is compared with the whole line.
const QLatin1String kOpening("<<<<<<<");
const QLatin1String kSeparator("=======");
const QLatin1String kClosing(">>>>>>>");

// Picks the cached light or dark scheme by whether the given palette looks dark, so callers choose
// which palette decides.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

// Takes the colour by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// One line is one block: characters that would break it are shown as blanks.
QString blockText(QString text) {
    // The replacement keeps the text's length and its line count, and rebuild relies on the n-th
    // block of the document being the n-th entry of lines_.
    for (QChar& c : text) {
        if (c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u' ';
    }
    return text;
}

}  // namespace

// A small state machine over the lines. For example, "a\n<<<<<<< HEAD\nb\n=======\nc\n>>>>>>> x\n"
// gives normal, marker, ours, marker, theirs, marker, and then an empty normal line that is
// dropped at the end.
QList<ConflictLine> parseConflictLines(const QString& text) {
    QList<ConflictLine> lines;
    ConflictLineKind state = ConflictLineKind::normal;
    qsizetype start = 0;
    // The `<=` makes the text after the last '\n' a line too, even when it is empty. An empty text
    // therefore yields one empty line, which the check below removes, leaving an empty list.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        // With no '\n' left the rest of the text is the last line, and start then passes size,
        // which ends the loop.
        if (end < 0) end = text.size();
        QString line = text.mid(start, end - start);
        // Handles CRLF files: without the chop, "=======\r" would not equal the separator.
        if (line.endsWith(u'\r')) line.chop(1);
        // A line takes the kind of the part it stands in, unless it is itself a marker.
        ConflictLineKind kind = state;
        // An opening marker counts in any state, so a second "<<<<<<<" inside a block starts the
        // ours part again.
        if (line.startsWith(kOpening)) {
            kind = ConflictLineKind::marker;
            state = ConflictLineKind::ours;
        } else if (state == ConflictLineKind::ours && line == kSeparator) {
            kind = ConflictLineKind::marker;
            state = ConflictLineKind::theirs;
        } else if (state != ConflictLineKind::normal && line.startsWith(kClosing)) {
            kind = ConflictLineKind::marker;
            state = ConflictLineKind::normal;
        }
        lines.append({std::move(line), kind});
        start = end + 1;
    }
    // Only an empty last line outside a block is dropped; in an unclosed block it keeps its ours
    // or theirs kind.
    if (!lines.isEmpty() && lines.last().text.isEmpty() && lines.last().kind == ConflictLineKind::normal) {
        lines.removeLast();
    }
    return lines;
}

// Outside a rebase the index's "ours" is the user's branch; during one, the commits are replayed
// onto the other side, so the user's version is "theirs".
ConflictSide localSide(bool replaying) {
    return replaying ? ConflictSide::theirs : ConflictSide::ours;
}

// Always the opposite of localSide for the same flag.
ConflictSide serverSide(bool replaying) {
    return replaying ? ConflictSide::ours : ConflictSide::theirs;
}

QList<ConflictLine> linesByAuthor(const QString& text, bool replaying) {
    QList<ConflictLine> lines = parseConflictLines(text);
    // Outside a rebase git's ours already is the user's, so the lines are returned unchanged.
    if (!replaying) return lines;
    // A rebase writes the commits replayed onto first and the user's commit second.
    for (ConflictLine& line : lines) {
        // Only the two content kinds are swapped; marker and normal lines keep their kind.
        if (line.kind == ConflictLineKind::ours) {
            line.kind = ConflictLineKind::theirs;
        } else if (line.kind == ConflictLineKind::theirs) {
            line.kind = ConflictLineKind::ours;
        }
    }
    return lines;
}

// Uses the full parse, so a lone "=======" or ">>>>>>>" outside a block does not count; a marker
// needs an opening line at or before it.
bool hasConflictMarkers(const QString& text) {
    const QList<ConflictLine> lines = parseConflictLines(text);
    return std::any_of(lines.begin(), lines.end(),
                       [](const ConflictLine& line) { return line.kind == ConflictLineKind::marker; });
}

// ---- text -----------------------------------------------------------------------------

ConflictText::ConflictText(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("conflictText"));
    // Read-only but selectable, so the user can copy lines without changing the file shown.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without wrapping, each line is one visual row, matching the one-block-per-line colouring.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    setFont(diffFont(font()));
}

// rebuild gives the edit a style sheet, which replaces the edit's palette, so the theme is read
// from the parent when there is one.
const QPalette& ConflictText::themePalette() const {
    // The edit's own palette is the style sheet's; the theme is the surrounding one's.
    return parentWidget() ? parentWidget()->palette() : palette();
}

// An invalid colour means no block background. Markers use the highest surface container, falling
// back to surface where the scheme leaves it invalid. The two content kinds get fixed colours at
// 0.18 alpha, so the text stays readable over them in either theme.
QColor ConflictText::background(ConflictLineKind kind) const {
    switch (kind) {
    case ConflictLineKind::normal: return {};
    case ConflictLineKind::marker: {
        const ColorScheme& scheme = schemeOf(themePalette());
        return scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest : scheme.surface;
    }
    case ConflictLineKind::ours: return withAlpha(QColor::fromRgba(0xFF3B82F6u), 0.18);
    case ConflictLineKind::theirs: return withAlpha(QColor::fromRgba(0xFFF59E0Bu), 0.18);
    }
    return {};
}

void ConflictText::show(const QList<ConflictLine>& lines) {
    // The lines are kept so refreshTheme can redraw them in new colours, and lines() can return
    // them.
    lines_ = lines;
    rebuild();
}

void ConflictText::refreshTheme() {
    // Called from ConflictPage::changeEvent when the palette changes.
    rebuild();
}

// Builds a fresh document each time instead of reformatting the current one, so no formatting from
// an earlier theme or earlier lines survives.
void ConflictText::rebuild() {
    const QPalette& pal = themePalette();
    const ColorScheme& scheme = schemeOf(pal);
    const QString sheet = QStringLiteral("QPlainTextEdit { background: %1; border: none; border-radius: 0; padding: 0; "
                                         "font-size: 13px; }")
                              .arg(scheme.surface.name());
    // The sheet is set only when the surface colour changed, since setting a style sheet
    // repolishes the widget.
    if (styleSheet() != sheet) setStyleSheet(sheet);
    const QFont code = diffFont(font());
    QTextCharFormat markerFormat;
    markerFormat.setFontWeight(QFont::Bold);
    markerFormat.setForeground(scheme.outline.isValid() ? scheme.outline : pal.color(QPalette::WindowText));

    // The text goes in at once as plain text; then only the lines that are not
    // ordinary get a block format, and marker lines their bold outline colour.
    QString all;
    qsizetype size = 0;
    // Each line's text plus one for its newline, so appending does not reallocate.
    for (const ConflictLine& line : lines_) size += line.text.size() + 1;
    all.reserve(size);
    for (int i = 0; i < lines_.size(); ++i) {
        // The lines are joined without a trailing newline, so n lines make exactly n blocks.
        if (i > 0) all += u'\n';
        all += blockText(lines_[i].text);
    }
    auto* document = new QTextDocument(this);
    // A QPlainTextEdit works only with documents that use QPlainTextDocumentLayout; setDocument
    // warns about and refuses any other layout.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(code);
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(8);  // the text keeps clear of the page's edge
    document->setPlainText(all);
    QTextCursor cursor(document);
    // All block and character formats go in as one edit.
    cursor.beginEditBlock();
    QTextBlock block = document->firstBlock();
    // Indexed by int(kind), so the array order must match the enum order normal, marker, ours,
    // theirs. Each background is worked out once per rebuild rather than once per line.
    const QColor backgrounds[] = {background(ConflictLineKind::normal), background(ConflictLineKind::marker),
                                  background(ConflictLineKind::ours), background(ConflictLineKind::theirs)};
    // Lines and blocks are walked in step; the isValid check stops the walk if the document holds
    // fewer blocks than lines_.
    for (int i = 0; i < lines_.size() && block.isValid(); ++i, block = block.next()) {
        const ConflictLineKind kind = lines_[i].kind;
        if (kind == ConflictLineKind::normal) continue;
        QTextBlockFormat format;
        format.setBackground(backgrounds[int(kind)]);
        // Moving without KeepAnchor also sets the anchor, so the selection made below starts at
        // the block's start.
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
        // block.length() counts the block separator, so length - 1 is the text's end. For
        // "=======" the length is 8 and seven characters get bold. An empty marker line has length
        // 1 and is skipped.
        if (kind == ConflictLineKind::marker && block.length() > 1) {
            cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            cursor.setCharFormat(markerFormat);
        }
    }
    cursor.endEditBlock();
    // The previous document is a child of the edit: setDocument deletes it.
    setDocument(document);
}

// ---- page -----------------------------------------------------------------------------

ConflictPage::ConflictPage(QString storedClonePath, QString filePath, QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)), filePath_(std::move(filePath)) {
    setObjectName(QStringLiteral("ConflictPage"));
    // The page is a column: the app bar on top, then a stack of the progress, failure and content
    // pages.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(filePath_, this);
    column->addWidget(bar_);
    stack_ = new QStackedLayout;
    // Stretch 1 lets the stack take all the height below the bar.
    column->addLayout(stack_, 1);
    progress_ = centredProgress(QStringLiteral("conflictLoading"), this);
    stack_->addWidget(progress_);
    failure_ = centredMessage(QStringLiteral("conflictFailure"), this);
    stack_->addWidget(failure_);

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("conflictContent"));
    auto* body = new QVBoxLayout(content_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    explanation_ = new QLabel(content_);
    explanation_->setObjectName(QStringLiteral("conflictExplanation"));
    // Plain text, so a translated message is never read as rich text.
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    explanation_->setProperty("textStyle", QStringLiteral("bodySmall"));
    explanation_->setContentsMargins(16, 12, 16, 12);
    body->addWidget(explanation_);
    // The binary message and the text view share the stretch; build shows one of them and hides
    // the other.
    binary_ = centredMessage(QStringLiteral("conflictBinary"), content_);
    body->addWidget(binary_, 1);
    text_ = new ConflictText(content_);
    body->addWidget(text_, 1);
    auto* divider = new QFrame(content_);
    divider->setProperty("divider", true);
    divider->setFixedHeight(1);
    body->addWidget(divider);
    auto* buttons = new QWidget(content_);
    buttons->setObjectName(QStringLiteral("conflictButtons"));
    auto* flow = new FlowLayout(buttons, 8, 8);
    flow->setContentsMargins(16, 12, 16, 12);
    ours_ = new QPushButton(buttons);
    ours_->setObjectName(QStringLiteral("conflictOurs"));
    theirs_ = new QPushButton(buttons);
    theirs_->setObjectName(QStringLiteral("conflictTheirs"));
    resolved_ = new QPushButton(buttons);
    resolved_->setObjectName(QStringLiteral("conflictResolved"));
    resolved_->setProperty("variant", QStringLiteral("outlined"));
    flow->addWidget(ours_);
    flow->addWidget(theirs_);
    flow->addWidget(resolved_);
    body->addWidget(buttons);
    stack_->addWidget(content_);
    // The page starts on progress until build has both values.
    stack_->setCurrentWidget(progress_);

    connect(ours_, &QPushButton::clicked, this, guarded("conflict: local version", [this] {
                // The side is worked out from replaying_ at click time, so this button takes the
                // user's version in a rebase as well as in a merge.
                if (!busy_ && !pageBusy_) runDetached(_resolve(localSide(replaying_)), "ConflictPage::_resolve");
            }));
    connect(theirs_, &QPushButton::clicked, this, guarded("conflict: server version", [this] {
                if (!busy_ && !pageBusy_) runDetached(_resolve(serverSide(replaying_)), "ConflictPage::_resolve");
            }));
    connect(resolved_, &QPushButton::clicked, this, guarded("conflict: resolved", [this] {
                if (!busy_ && !pageBusy_) runDetached(_markResolved(), "ConflictPage::_markResolved");
            }));

    // build is the callback run with the Watcher; everything the page shows comes from the
    // providers it watches there.
    watchWhenPlaced(this, [this](Watcher& w) { build(w); });
}

void ConflictPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours of the lines follow the theme.
    if (event->type() == QEvent::PaletteChange && details_ && !details_->binary) text_->refreshTheme();
}

void ConflictPage::build(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    // The label is set on each build, so it follows a change of language.
    resolved_->setText(texts.conflictMarkResolved());
    const AsyncValue<ConflictDetails> value = w.watch(conflictFileProvider({storedClonePath_, filePath_}));
    // Which side is the user's depends on the operation that left the conflict: the
    // page shows nothing to take before it knows.
    const AsyncValue<RepoStatus> status = w.watch(repoStatusProvider(storedClonePath_));
    // The two possible errors are checked in turn, and the first one shown wins. An error counts
    // only when no reload is under way, so a refresh that is still running keeps the current
    // content.
    for (const std::exception_ptr& error : {value.hasError() && !value.isLoading() ? value.error() : nullptr,
                                            status.hasError() && !status.isLoading() ? status.error() : nullptr}) {
        if (!error) continue;
        // Clearing details_ makes the next success count as changed, so the lines are drawn again;
        // changeEvent also stops redrawing a hidden text.
        details_.reset();
        failure_->setText(texts.conflictCannotRead(describeError(texts, error)));
        stack_->setCurrentWidget(failure_);
        emit shown();
        return;
    }
    // While either value is missing, content already shown stays on screen; otherwise the progress
    // page shows.
    if (!value.hasValue() || !status.hasValue()) {
        if (!details_) stack_->setCurrentWidget(progress_);
        return;
    }
    const ConflictDetails& details = value.value();
    // A rebase in the status means the user's side is the index's "theirs".
    const bool replaying = status.value().rebase.has_value();
    // The lines are redrawn only when the details or the side changed; rebuild replaces the
    // document, so other rebuilds keep the view's scroll position and selection.
    const bool changed = !details_ || *details_ != details || replaying_ != replaying;
    details_ = details;
    replaying_ = replaying;
    // After a stash the sides are the current branch and the stash, not this device
    // and a server.
    const bool stash = details.fromStash;
    // The buttons, texts and colours name the user's side and the other one; in a
    // rebase those are the index's "theirs" and "ours".
    const bool localDeleted = replaying ? details.theirsDeleted : details.oursDeleted;
    // For example, in a rebase where the index's "ours" deleted the file, serverDeleted is true
    // and the server button offers to delete.
    const bool serverDeleted = replaying ? details.oursDeleted : details.theirsDeleted;
    if (localDeleted) {
        ours_->setText(stash ? texts.conflictDeleteBranch() : texts.conflictDeleteLocal());
    } else {
        ours_->setText(stash ? texts.conflictUseBranch() : texts.conflictUseLocal());
    }
    if (serverDeleted) {
        theirs_->setText(stash ? texts.conflictDeleteStash() : texts.conflictDeleteServer());
    } else {
        theirs_->setText(stash ? texts.conflictUseStash() : texts.conflictUseServer());
    }
    // A deletion on the local side wins over one on the server side, and either wins over the
    // binary and general explanations.
    if (localDeleted) {
        explanation_->setText(stash ? texts.conflictStashOursDeleted() : texts.conflictOursDeleted());
    } else if (serverDeleted) {
        explanation_->setText(stash ? texts.conflictStashTheirsDeleted() : texts.conflictTheirsDeleted());
    } else if (details.binary) {
        explanation_->setText(texts.conflictBothChanged());
    } else {
        explanation_->setText(stash ? texts.conflictStashExplanation() : texts.conflictExplanation());
    }
    binary_->setText(texts.conflictBinary());
    binary_->setVisible(details.binary);
    text_->setVisible(!details.binary);
    if (changed && !details.binary) text_->show(linesByAuthor(details.text, replaying));
    stack_->setCurrentWidget(content_);
    emit shown();
}

void ConflictPage::setBusy(bool busy) {
    busy_ = busy;
    // The buttons are on only when neither this page nor the opening screen is busy.
    const bool on = !busy_ && !pageBusy_;
    ours_->setEnabled(on);
    theirs_->setEnabled(on);
    resolved_->setEnabled(on);
}

void ConflictPage::setPageBusy(bool busy) {
    pageBusy_ = busy;
    // Reapplies the page's own flag, so the enabled state reflects both flags.
    setBusy(busy_);
}

QCoro::Task<> ConflictPage::_resolve(ConflictSide side) {
    // Checked again here because _resolve is public and may be called without a click.
    if (!details_ || busy_ || pageBusy_) co_return;
    // Held from the click on, through the question: nothing else starts in between.
    BusyHold hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    // The page and the container may go away during any co_await, so both are held as QPointer and
    // checked afterwards.
    QPointer<ConflictPage> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    // Copies, so the lambda and the provider keys below do not depend on the page staying alive.
    const QString storedPath = storedClonePath_;
    const QString file = filePath_;
    // The file may have been edited since the page read it (an editor that saves by
    // renaming a new file over it included): the question goes by the file as it is now.
    setBusy(true);
    std::optional<ConflictDetails> current;
    std::exception_ptr failure;
    try {
        // The details are read from git directly rather than from the cached provider, so the
        // question is about the file on disk now.
        const std::shared_ptr<GitService> git = container->read(gitServiceProvider);
        QFuture<QString> resolving = container->future(resolvedClonePathProvider(storedPath));
        const QString folder = co_await resolving;
        QFuture<ConflictDetails> reading = git->conflictDetails(folder, file);
        ConflictDetails read = co_await reading;
        current = std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the page is gone, nothing more happens; the hold goes out of scope with the coroutine.
    if (!self) co_return;
    self->setBusy(false);
    // The cached details are dropped, so the page rebuilds from the state just read.
    if (container) container->invalidate(conflictFileProvider({storedPath, file}));
    if (failure) {
        const AppLocalizations& texts = l10n(self);
        showPlainNotice(self, texts.errorWithMessage(describeError(texts, failure)));
        co_return;
    }
    // Where a side deleted the file the surviving text never had markers, so it may
    // well hold an edit too: any text without markers is asked about.
    const bool edited = !current->binary && !current->text.isEmpty() && !hasConflictMarkers(current->text);
    if (edited) {
        const AppLocalizations& texts = l10n(self);
        QCoro::Task<bool> asking = confirmAction(self, {.name = QStringLiteral("conflictOverwriteDialog"),
                                                        .title = texts.conflictOverwriteTitle(),
                                                        .text = texts.conflictOverwriteText(),
                                                        .confirmLabel = texts.conflictOverwrite()});
        const bool overwrite = co_await asking;
        // A cancelled dialog, a vanished page or a page that became busy meanwhile ends the action
        // without touching git.
        if (!overwrite || !self || self->busy_) co_return;
    }
    const AppLocalizations& texts = l10n(self);
    // Whether the chosen side is the user's is judged by the current replaying_, which picks the
    // notice's wording; a stash swaps in branch and stash wording.
    const bool local = side == localSide(self->replaying_);
    QString notice = local ? texts.conflictLocalUsed() : texts.conflictServerUsed();
    if (current->fromStash) notice = local ? texts.conflictBranchUsed() : texts.conflictStashUsed();
    // The hold moves into _act, so it stays taken until the git call has finished.
    QCoro::Task<> acting = self->_act(
        [file, side](const GitService& git, const QString& folder) { return git.resolveConflict(folder, file, side); },
        notice, std::move(hold));
    co_await acting;
}

// Unlike _resolve, it neither rereads the file nor asks first; it only takes the hold and runs the
// git call.
QCoro::Task<> ConflictPage::_markResolved() {
    if (busy_ || pageBusy_) co_return;
    BusyHold hold = holdFrom(holdBusy_);
    if (!hold) co_return;
    const QString file = filePath_;
    QCoro::Task<> acting = _act(
        [file](const GitService& git, const QString& folder) { return git.markConflictResolved(folder, file); },
        l10n(this).conflictMarkedResolved(), std::move(hold));
    co_await acting;
}

QCoro::Task<> ConflictPage::_act(Call call, QString notice, BusyHold hold) {
    // The notice goes where the page was, also once it is gone.
    QPointer<ConflictPage> self(this);
    QPointer<Navigator> navigator(Navigator::of(this));
    QPointer<QWidget> window(this->window());
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    const QString storedPath = storedClonePath_;
    // The buttons go off before the first co_await, so no second click lands while the call runs.
    setBusy(true);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<GitService> git = container->read(gitServiceProvider);
        QFuture<QString> resolving = container->future(resolvedClonePathProvider(storedPath));
        const QString folder = co_await resolving;
        QFuture<void> running = call(*git, folder);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // The hold is released before any notice or navigation, so the opening screen can start
    // something again right away.
    hold.reset();
    if (!failure) {
        // On success the repository status is reloaded. The page is popped only if it is still on
        // top, so a page pushed above it is not closed in its place.
        if (container) container->invalidate(repoStatusProvider(storedPath));
        if (self && navigator && navigator->top() == self) navigator->pop();
        // The notice goes on the navigator, or on the window if there is no navigator, because the
        // page itself may already be gone.
        QWidget* context = navigator ? static_cast<QWidget*>(navigator.data()) : window.data();
        if (context) showPlainNotice(context, notice);
        co_return;
    }
    // On failure the page stays open with its buttons back on, and the error is shown on it.
    if (!self) co_return;
    self->setBusy(false);
    const AppLocalizations& texts = l10n(self);
    showPlainNotice(self, texts.errorWithMessage(describeError(texts, failure)));
}

}  // namespace zorvik
