/*
 * Builds the widgets that show one commit: a selectable text block of its body, id, author,
 * parents and refs (CommitInfo), the wide history's side panel with summary, actions menu, close
 * button, that text and the file list (CommitDetailsPanel), a diff pane and a diff page for one
 * file, and a dialog for the narrow history. Each widget with localized text makes a Watcher on
 * its first show and refreshes its texts through it. The panel also refreshes on resize, because
 * its summary is elided to its width. A file chosen in the panel goes to the config's onOpen. A
 * file chosen in the dialog becomes a CommitDiffPage pushed on the navigator; the dialog hides
 * meanwhile and shows again when the push completes.
 */
#include "features/history/commit_details_panel.h"

#include "core/state/provider_container.h"
#include "core/theme/control_behaviour.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "core/ui/file_kind_badge.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/path_text.h"
#include "core/ui/text_styles.h"
#include "features/diff/diff_view.h"
#include "features/history/commit_file_list.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// A plain horizontal line tagged with the "divider" property. Only a height above 1 is fixed, so
// the default keeps the frame's own height; the dialog asks for 24.
QFrame* divider(QWidget* parent, int height = 1) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setProperty("divider", true);
    if (height > 1) {
        line->setFixedHeight(height);
    }
    return line;
}

// An auto-raised tool button with an 18 px icon and StrongFocus, so both Tab and a click can give
// it focus.
QToolButton* compactButton(const QString& icon, const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(MaterialIcons::icon(icon));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Local branches, tags and detached HEAD get fixed words; only the remote-branch label comes from
// the localization. The final empty return is reached only for a value outside the four cases.
QString refLabel(const AppLocalizations& texts, RefKind kind) {
    switch (kind) {
    case RefKind::localBranch: return QStringLiteral("Branch");
    case RefKind::remoteBranch: return texts.commitRefRemoteBranch();
    case RefKind::tag: return QStringLiteral("Tag");
    case RefKind::detachedHead: return QStringLiteral("HEAD");
    }
    return {};
}

// `text` on at most `lines` lines of `width`, broken at spaces, the last line cut
// with an ellipsis.
QString elideToLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    // Collapses all whitespace, newlines included, so a message is wrapped as one run of
    // single-spaced words.
    QStringList out;
    QString rest = text.simplified();
    // Breaks a line off only while more than one line is left to fill and the rest is still too
    // wide. With lines = 2 this makes at most one broken line, and the remainder becomes the
    // elided last line.
    while (!rest.isEmpty() && out.size() < lines - 1 && metrics.horizontalAdvance(rest) > width) {
        int cut = int(rest.size());
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > width) --cut;
        // The inner loop shrank `cut` until the prefix fits, leaving at least one character.
        // Searching cut + 1 characters also catches a space just after the fitting part. Example:
        // if 10 characters fit in "alpha beta gamma delta", the first 11 are "alpha beta ", the
        // space is at 10, and the line is "alpha beta". With no space past index 0, the word is
        // cut mid-way.
        const int space = int(rest.left(cut + 1).lastIndexOf(u' '));
        if (space > 0) cut = space;
        out.append(rest.left(cut).trimmed());
        rest = rest.mid(cut).trimmed();
    }
    // Whatever remains, whether short or still too long, goes on one last line with "…" when it
    // overflows.
    if (!rest.isEmpty()) out.append(metrics.elidedText(rest, Qt::ElideRight, width));
    return out.join(u'\n');
}

}  // namespace

// ---- details text ----------------------------------------------------------------------

CommitInfo::CommitInfo(CommitNode commit, QWidget* parent) : QWidget(parent), commit_(std::move(commit)) {
    setObjectName(QStringLiteral("CommitInfo"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("commitInfoText"));
    // Rich text only for the gaps between parts; every outside text is escaped.
    label_->setTextFormat(Qt::RichText);
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label_->setProperty("textStyle", QStringLiteral("bodySmall"));
    column->addWidget(label_);
    // Fills the text at once with the current language; the watcher, made on the first show, keeps
    // it current after that.
    refresh();
}

// Makes the watcher once, on the first show; later shows reuse it. Its callback re-runs refresh.
void CommitInfo::showEvent(QShowEvent* event) {
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher&) { refresh(); });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

void CommitInfo::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Calls the base first, so refresh runs with the new palette already applied.
    if (event->type() == QEvent::PaletteChange) refresh();
}

// Example: summary "Fix x" and message "Fix x\n\nMore" give "More". An empty summary matches every
// message, so the whole trimmed message comes back.
QString CommitInfo::_body(const CommitNode& commit) {
    const QString message = commit.message;
    if (message.startsWith(commit.summary)) return message.mid(commit.summary.size()).trimmed();
    return message.trimmed();
}

QStringList CommitInfo::_lines(const AppLocalizations& texts, const CommitNode& commit) {
    QStringList lines{texts.commitIdLine(commit.id), texts.commitAuthorLine(commit.authorName)};
    QStringList shortIds;
    // Parent ids are cut to their first 7 characters; a shorter id stays whole.
    for (const QString& parent : commit.parents) shortIds.append(parent.left(7));
    // No parents, one parent or a merge each use their own text; a merge lists all its parents, as
    // in "ab12cd3, ef45678".
    if (shortIds.isEmpty()) {
        lines.append(texts.commitNoParents());
    } else if (shortIds.size() == 1) {
        lines.append(texts.commitParents(shortIds.first()));
    } else {
        lines.append(texts.commitParentsMerge(shortIds.join(QStringLiteral(", "))));
    }
    if (!commit.refs.isEmpty()) {
        // The empty line is the gap marker that refresh turns into an 8 px top margin before the
        // refs.
        lines.append(QString());
        for (const CommitRef& ref : commit.refs) lines.append(refLabel(texts, ref.kind) + QStringLiteral(": ") + ref.name);
    }
    return lines;
}

void CommitInfo::refresh() {
    const AppLocalizations& texts = l10n(this);
    QString html;
    const QString body = _body(commit_);
    // `gap` is set after the body and by each empty line, and it is cleared after the next line is
    // drawn. Example: body, id, author, parents, "", "Branch: main" gives the id and the ref an 8
    // px margin and the others 0.
    bool gap = false;
    if (!body.isEmpty()) {
        // The body is escaped and keeps its own line breaks through pre-wrap.
        html += QStringLiteral("<div style=\"white-space:pre-wrap\">") + body.toHtmlEscaped() + QStringLiteral("</div>");
        gap = true;
    }
    for (const QString& line : _lines(texts, commit_)) {
        if (line.isEmpty()) {
            gap = true;
            continue;
        }
        html += QStringLiteral("<div style=\"white-space:pre-wrap;margin-top:%1px\">").arg(gap ? 8 : 0) +
                line.toHtmlEscaped() + QStringLiteral("</div>");
        gap = false;
    }
    label_->setText(html);
}

// ---- panel ------------------------------------------------------------------------------

CommitDetailsPanel::CommitDetailsPanel(CommitDetailsConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("CommitDetailsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 4, 4);
    header->setSpacing(2);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("commitDetailsSummary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setProperty("textStyle", QStringLiteral("titleSmall"));
    summary_->setMinimumWidth(40);
    // An ignored horizontal size policy keeps a long summary from widening the panel. The 40 px
    // minimum matches the floor used in refreshTexts.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(summary_, 1);
    // The actions button's focus ring runs around it, clear of the summary.
    header->addSpacing(FocusRing::penWidth + FocusRing::gap);
    actions_ = compactButton(QStringLiteral("more_vert"), QStringLiteral("commitDetailsActions"), this);
    actions_->setPopupMode(QToolButton::InstantPopup);
    // Hides the drop-down arrow, so the button shows only its icon.
    actions_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(actions_);
    menu->setObjectName(QStringLiteral("commitActionsMenu"));
    actions_->setMenu(menu);
    // Rebuilds the entries on each opening, so they follow the current language and the config's
    // branch and commit.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        fillCommitActionMenu(menu, commitActionEntries(l10n(this), config_.commit, config_.currentBranch),
                             [self = QPointer<CommitDetailsPanel>(this)](CommitAction value) {
                                 if (self && self->config_.onAction) self->config_.onAction(value);
                             });
    });
    header->addWidget(actions_, 0, Qt::AlignTop);
    close_ = compactButton(QStringLiteral("close"), QStringLiteral("commitDetailsClose"), this);
    connect(close_, &QToolButton::clicked, this, [this] {
        if (config_.onClose) config_.onClose();
    });
    header->addWidget(close_, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* area = new FittingScrollArea(this);
    area->setObjectName(QStringLiteral("commitDetailsInfoArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The info widget gets its own copy of the commit.
    area->setWidget(new CommitInfo(config_.commit, area));
    infoArea_ = area;
    column->addWidget(area);
    column->addWidget(divider(this));

    CommitFileListConfig list;
    // Arrow left in the list goes to onBack and a chosen file goes to onOpen. The list starts on
    // the config's selected path.
    list.onLeft = config_.onBack;
    list.storedClonePath = config_.storedClonePath;
    list.commit = config_.commit;
    list.onSelected = config_.onOpen;
    list.selectedPath = config_.selectedFilePath;
    list.navigable = true;
    files_ = new CommitFileList(std::move(list), this);
    column->addWidget(files_, 1);
}

QWidget* CommitDetailsPanel::fileListFocus() const {
    return files_->focusTarget();
}

// Keeps config_ in step with the list, so config() reports the current selection.
void CommitDetailsPanel::setSelectedFilePath(const std::optional<QString>& path) {
    config_.selectedFilePath = path;
    files_->setSelectedPath(path);
}

void CommitDetailsPanel::showEvent(QShowEvent* event) {
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher&) { refreshTexts(); });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

// Both the summary's elision and the info area's cap depend on sizes, so each resize recomputes
// them.
void CommitDetailsPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshTexts();
}

void CommitDetailsPanel::refreshTexts() {
    const AppLocalizations& texts = l10n(this);
    const QString summary = config_.commit.summary.isEmpty() ? texts.historyNoMessage() : config_.commit.summary;
    // Before layout the label may be narrower than 40 px, for example 0; the floor keeps the
    // elision meaningful.
    const int width = std::max(40, summary_->width());
    summary_->setText(elideToLines(summary, QFontMetrics(summary_->font()), width, 2));
    // The tooltip carries the full message as plain text, since the label shows at most two lines.
    summary_->setToolTip(Qt::convertFromPlainText(config_.commit.fullMessage(), Qt::WhiteSpaceNormal));
    actions_->setToolTip(texts.commitActionsTooltip());
    close_->setToolTip(texts.commitCloseDetails());
    // Caps the details at 40% of the window height and at least 60 px. Example: an 800 px window
    // gives 320, and a 100 px window gives 40, which is raised to 60.
    infoArea_->setMaximumHeight(std::max(60, int(window()->height() * 0.4)));
}

// ---- diff pane and page -------------------------------------------------------------------

namespace {

// Each call builds a new DiffView for one file at one commit of the stored clone.
DiffView* commitDiffView(const QString& storedClonePath, const CommitNode& commit, const CommitFile& file,
                         QWidget* parent) {
    DiffViewConfig config;
    config.storedClonePath = storedClonePath;
    config.filePath = file.path;
    config.commitId = commit.id;
    return new DiffView(std::move(config), parent);
}

// The commit's short id as a selectable plain-text label.
QLabel* shortIdLabel(const CommitNode& commit, QWidget* parent) {
    auto* label = new QLabel(commit.shortId(), parent);
    label->setObjectName(QStringLiteral("commitDiffShortId"));
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

CommitDiffPane::CommitDiffPane(QString storedClonePath, CommitNode commit, CommitFile file,
                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), file_(std::move(file)) {
    setObjectName(QStringLiteral("CommitDiffPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 4, 6);
    header->setSpacing(0);
    header->addWidget(new FileKindBadge(file_.kind, this));
    header->addSpacing(10);
    auto* path = new PathText(file_.path, this);
    path->setKeepsName(true);  // as the workspace's diff header: the name stays, folders go first
    header->addWidget(path, 1);
    header->addSpacing(8);
    header->addWidget(shortIdLabel(commit, this));
    // The close button's focus ring runs around it, clear of the id.
    header->addSpacing(FocusRing::penWidth + FocusRing::gap + 2);
    close_ = compactButton(QStringLiteral("close"), QStringLiteral("commitDiffClose"), this);
    // The callback moves into the lambda; an empty one makes the button do nothing.
    connect(close_, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    header->addWidget(close_);
    column->addLayout(header);
    column->addWidget(divider(this));
    // A fresh view per commit and file: the pane is made anew for each.
    diff_ = commitDiffView(storedClonePath, commit, file_, this);
    // The name joins commit and path, for example "DiffView:<id>:src/a.cpp", so each view is told
    // apart by its commit and file.
    diff_->setObjectName(QStringLiteral("DiffView:") + commit.id + u':' + file_.path);
    column->addWidget(diff_, 1);
}

void CommitDiffPane::showEvent(QShowEvent* event) {
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this,
                               [this](Watcher&) { close_->setToolTip(l10n(this).commitBackToHistory()); });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

CommitDiffPage::CommitDiffPage(QString storedClonePath, CommitNode commit, CommitFile file, QWidget* parent)
    : QWidget(parent), commit_(std::move(commit)), file_(std::move(file)) {
    setObjectName(QStringLiteral("CommitDiffPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AppBar(file_.path, this);
    // The short id is added only when the bar's layout is a QHBoxLayout; otherwise the page shows
    // without it.
    if (auto* row = qobject_cast<QHBoxLayout*>(bar->layout())) row->addWidget(shortIdLabel(commit_, bar));
    column->addWidget(bar);
    diff_ = commitDiffView(storedClonePath, commit_, file_, this);
    column->addWidget(diff_, 1);
}

// ---- dialog -----------------------------------------------------------------------------

QLabel* commitSummaryHeading(const QString& summary, const AppLocalizations& texts, const QString& objectName,
                             QWidget* parent) {
    // An empty summary shows the "no message" text instead.
    auto* heading = new QLabel(summary.isEmpty() ? texts.historyNoMessage() : summary, parent);
    heading->setObjectName(objectName);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    return heading;
}

QPushButton* closeTextButton(const QString& label, const QString& objectName, QWidget* parent) {
    auto* close = new QPushButton(label, parent);
    close->setObjectName(objectName);
    close->setFlat(true);
    close->setProperty("variant", QStringLiteral("text"));
    // Not auto-default, so it does not become the dialog's default button when it takes focus.
    close->setAutoDefault(false);
    return close;
}

CommitDetailsDialog::CommitDetailsDialog(CommitNode commit, QString storedClonePath, QWidget* parent)
    : QDialog(parent), commit_(std::move(commit)), storedClonePath_(std::move(storedClonePath)) {
    setObjectName(QStringLiteral("CommitDetailsDialog"));
    // These texts are read once from the parent's localization. Only the CommitInfo inside, with
    // its own watcher, follows later language changes.
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(commit_.summary.isEmpty() ? texts.historyNoMessage() : commit_.summary);
    auto* column = new QVBoxLayout(this);
    auto* content = new QWidget(this);
    // The content is fixed at 440 px wide, and the file list below it at 200 px high.
    content->setFixedWidth(contentWidth);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(commitSummaryHeading(commit_.summary, texts, QStringLiteral("commitDialogSummary"), content));
    // When it was made: the wide layout shows it on the commit's row beside the panel,
    // the narrow history only here.
    auto* date = new QLabel(formatDateTime(texts, commit_.date), content);
    date->setObjectName(QStringLiteral("commitDialogDate"));
    date->setTextFormat(Qt::PlainText);
    date->setTextInteractionFlags(Qt::TextSelectableByMouse);
    date->setProperty("textStyle", QStringLiteral("bodySmall"));
    date->setProperty("tone", QStringLiteral("variant"));
    inner->addSpacing(4);
    inner->addWidget(date);
    inner->addSpacing(12);
    auto* area = new FittingScrollArea(content);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    info_ = new CommitInfo(commit_, area);
    area->setWidget(info_);
    inner->addWidget(area, 1);
    inner->addWidget(divider(content, 24));

    CommitFileListConfig list;
    list.storedClonePath = storedClonePath_;
    list.commit = commit_;
    // The page is made without a parent and handed to openPage, which either pushes it or deletes
    // it.
    list.onSelected = [this](const CommitFile& file) { openPage(new CommitDiffPage(storedClonePath_, commit_, file)); };
    list.openPage = [this](QWidget* page) { openPage(page); };
    files_ = new CommitFileList(std::move(list), content);
    files_->setFixedHeight(fileListHeight);
    inner->addWidget(files_);
    column->addWidget(content);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(closeTextButton(texts.commitDialogClose(), QStringLiteral("commitDialogClose"), buttons),
                       QDialogButtonBox::RejectRole);
    // The close button has the reject role, so pressing it rejects and closes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

// Without a navigator the page is deleted and the dialog stays as it is. Otherwise the dialog
// hides until the push's future finishes, then shows again if it still exists.
void CommitDetailsDialog::openPage(QWidget* page) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        delete page;
        return;
    }
    hide();
    const QPointer<CommitDetailsDialog> self(this);
    navigator->push(page).then(this, [self](const QVariant&) {
        if (self) self->show();
    });
}

}  // namespace zorvik
