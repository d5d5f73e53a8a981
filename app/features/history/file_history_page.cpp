/*
 * Builds the page that shows one file's history and blame as seen from a commit, as two tabs in a
 * QTabWidget. Each tab is a FileTab: a stacked layout with a progress indicator and a list. On the
 * tab's first show it starts a coroutine that resolves the stored clone path, asks GitService for
 * data, then switches to the list, an empty text or a Problem label. The list's model holds only a
 * row count, and the HistoryRow and BlameRow delegates paint each row straight from the tab's
 * commits or lines. Opening a history row, or accepting the blame commit dialog, pushes a
 * CommitDiffPage through the Navigator via FileHistoryPage::_openDiff.
 */
#include "features/history/file_history_page.h"

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_bar.h"
#include "core/ui/load_states.h"
#include "core/ui/dialog_result.h"
#include "core/ui/navigator.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "features/error_text/describe_error.h"
#include "features/history/commit_details_panel.h"
#include "features/repositories/repo_providers.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <QCoroFuture>
#include <QCoroTask>

#include <cmath>

namespace zorvik {

namespace {

// Chooses the cached theme scheme by whether the given palette is dark, so the delegates follow
// the view's palette on every paint.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

// Resolves the stored clone path and runs `action` with the engine and the folder.
template <typename T>
QCoro::Task<T> _read(ProviderContainer& container, QString storedClonePath,
                     std::function<QFuture<T>(GitService&, const QString&)> action) {
    // The git service is read first, then the folder is awaited from the resolved clone path
    // future, and only after that is `action` called with it, so git never receives the stored
    // path itself.
    const std::shared_ptr<GitService> git = container.read(gitServiceProvider);
    QFuture<QString> resolving = container.future(resolvedClonePathProvider(storedClonePath));
    const QString folder = co_await resolving;
    QFuture<T> working = action(*git, folder);
    T result = co_await working;
    co_return result;
}

// A list whose rows Enter or a click opens.
class OpenableList : public QListView {
public:
    // Receives the row index; while empty, clicks and Enter open nothing.
    std::function<void(int)> onOpen;
    explicit OpenableList(QWidget* parent) : QListView(parent) {
        setUniformItemSizes(true);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setFrameShape(QFrame::NoFrame);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        // A click below the last row gives an invalid index and is ignored.
        connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
            if (index.isValid() && onOpen) onOpen(index.row());
        });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Enter with a current row opens it and is consumed; every other key, and Enter with no
        // current row, gets QListView's default handling.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid() && onOpen) {
            onOpen(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

// A model that only counts rows: the painters read the tab's own data.
class CountModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // A full reset rather than row insertions: the view drops its old rows and asks rowCount
    // again, then the delegates repaint from the tab's data.
    void setCount(int count) {
        beginResetModel();
        count_ = count;
        endResetModel();
    }
    // A flat list: only the invisible root has rows.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count_; }
    // Empty for every role, because the delegates never read from the model.
    QVariant data(const QModelIndex&, int) const override { return {}; }

private:
    int count_ = 0;
};

// Paints a history row: the summary on up to two lines, then id, author and date.
class HistoryRow : public QStyledItemDelegate {
public:
    // The tab becomes the delegate's QObject parent, so the delegate lives as long as the tab; the
    // const_cast only serves that parenting.
    explicit HistoryRow(const HistoryTab& tab) : QStyledItemDelegate(const_cast<HistoryTab*>(&tab)), tab_(tab) {}
    // A fixed height that fits two summary lines and the subtitle; uniform item sizes rely on it.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, HistoryTab::rowHeight}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A row with no commit behind it paints nothing.
        if (index.row() >= tab_.commits().size()) return;
        const CommitNode& commit = tab_.commits()[index.row()];
        const ColorScheme& scheme = schemeOf(option.palette);
        const AppLocalizations& texts = l10n(&tab_);
        painter->save();
        // Selection gets a stronger tint (8%) than hover (4%).
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
            QColor tint = scheme.onSurface;
            tint.setAlphaF(option.state & QStyle::State_Selected ? 0.08 : 0.04);
            painter->fillRect(option.rect, tint);
        }
        // 16 px of padding at the sides, 6 px at the top and bottom.
        const QRect inner = option.rect.adjusted(16, 6, -16, -6);
        const QFont title = TextStyles::font(option.font, TextStyles::bodyMedium);
        const QFontMetrics titleMetrics(title);
        const QString summary = commit.summary.isEmpty() ? texts.historyNoMessage() : commit.summary;
        // Two lines at most: the second one ends in an ellipsis when the text goes on.
        QString first = summary;
        QString second;
        if (titleMetrics.horizontalAdvance(summary) > inner.width()) {
            // Cuts one character at a time until the prefix fits, then moves back to just after
            // the last space so a word is not split; with no space past index 0 the cut stays
            // mid-word. Example: for "Add search when browsing", too wide inside "when", the cut
            // lands after "Add search " and "when browsing" becomes the elided second line.
            int cut = int(summary.size());
            while (cut > 0 && titleMetrics.horizontalAdvance(summary.left(cut)) > inner.width()) --cut;
            const int space = int(summary.left(cut).lastIndexOf(u' '));
            if (space > 0) cut = space + 1;
            first = summary.left(cut);
            second = titleMetrics.elidedText(summary.mid(cut), Qt::ElideRight, inner.width());
        }
        painter->setFont(title);
        painter->setPen(scheme.onSurface);
        // Both summary lines use the title font height, stacked down from the inner top.
        const int lineHeight = titleMetrics.height();
        painter->drawText(QRect(inner.left(), inner.top(), inner.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          first);
        if (!second.isEmpty()) {
            painter->drawText(QRect(inner.left(), inner.top() + lineHeight, inner.width(), lineHeight),
                              Qt::AlignLeft | Qt::AlignVCenter, second);
        }
        const QFont small = TextStyles::font(option.font, TextStyles::bodySmall);
        painter->setFont(small);
        painter->setPen(scheme.onSurfaceVariant);
        const QString subtitle = HistoryTab::subtitleOf(texts, commit);
        const int subtitleHeight = QFontMetrics(small).height();
        // QRect::bottom is top + height - 1, so the +1 sets the subtitle flush with the inner
        // bottom edge.
        painter->drawText(QRect(inner.left(), inner.bottom() - subtitleHeight + 1, inner.width(), subtitleHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(subtitle, Qt::ElideRight, inner.width()));
        QColor divider = scheme.outlineVariant;
        painter->setPen(divider);
        // The divider starts 16 px in, under the text, and runs to the right edge.
        painter->drawLine(option.rect.left() + 16, option.rect.bottom(), option.rect.right(), option.rect.bottom());
        // The keyboard's row while the list has the focus (also after a dialog it opened).
        if (option.state & QStyle::State_HasFocus) FocusRing::paintInRow(painter, option.rect, scheme.primary);
        painter->restore();
    }

private:
    const HistoryTab& tab_;
};

// Paints a blame row: bar, commit label on the first line of a run, number, text.
class BlameRow : public QStyledItemDelegate {
public:
    explicit BlameRow(const BlameTab& tab) : QStyledItemDelegate(const_cast<BlameTab*>(&tab)), tab_(tab) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, BlameTab::rowHeight}; }

    // The fonts a blame row needs, built together for one base font.
    struct Fonts {
        QFont code, label;
        QFontMetrics labelMetrics;
        explicit Fonts(const QFont& base)
            : code(blameFont(base)),
              label(TextStyles::font(base, TextStyles::labelSmall)),
              labelMetrics(label) {}
    };
    // paint is const, so the cache is mutable; it is rebuilt only when the view's font differs
    // from the one it was built from, not on every row.
    const Fonts& fonts(const QFont& base) const {
        if (!fonts_ || fontsBase_ != base) {
            fonts_.emplace(base);
            fontsBase_ = base;
        }
        return *fonts_;
    }
    // The label starts 8 px after the bar and is 16 px narrower than labelWidth; paint and
    // helpEvent share it, so the tooltip area matches the drawn label.
    QRect labelRect(const QRect& row) const {
        return QRect(row.left() + BlameTab::barWidth + 8, row.top(), BlameTab::labelWidth - 16, row.height());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row();
        if (row >= tab_.lines().size()) return;
        const BlameLine& line = tab_.lines()[row];
        const bool dark = SchemeColors::isDark(option.palette);
        const ColorScheme& scheme = schemeOf(option.palette);
        const Fonts& f = fonts(option.font);
        const QRect rect = option.rect;
        // Only selection tints a blame row; hover draws nothing.
        if (option.state & QStyle::State_Selected) {
            QColor tint = scheme.primary;
            tint.setAlphaF(0.12);
            painter->fillRect(rect, tint);
        }
        // Every row draws its commit's bar, so consecutive lines of one commit form a continuous
        // coloured strip.
        painter->fillRect(QRect(rect.left(), rect.top(), BlameTab::barWidth, rect.height()),
                          BlameTab::_colorOf(line.commitId, dark));
        // The id and author appear once per run, on its first line only.
        if (tab_.startsRun(row)) {
            painter->setFont(f.label);
            painter->setPen(scheme.onSurfaceVariant);
            const QRect label = labelRect(rect);
            painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                              f.labelMetrics.elidedText(line.shortId() + QStringLiteral("  ") + line.author, Qt::ElideRight,
                                                        label.width()));
        }
        // Taken from the total line count, so every row's numbers share one column width.
        const int numberWidth = BlameTab::numberColumnWidth(int(tab_.lines().size()));
        const int numberLeft = rect.left() + BlameTab::barWidth + BlameTab::labelWidth;
        painter->setFont(f.code);
        painter->setPen(scheme.onSurfaceVariant);
        painter->drawText(QRect(numberLeft, rect.top(), numberWidth, rect.height()), Qt::AlignRight | Qt::AlignVCenter,
                          QString::number(line.line));
        painter->setPen(option.palette.color(QPalette::Text));
        const int textLeft = numberLeft + numberWidth + BlameTab::gap;
        painter->save();
        painter->setClipRect(QRect(textLeft, rect.top(), std::max(0, rect.right() - textLeft), rect.height()));
        // The 1<<20 width keeps long lines from wrapping or shifting; the clip set above cuts them
        // at the row's right edge, and the tab turns the horizontal scroll bar off.
        painter->drawText(QRect(textLeft, rect.top(), 1 << 20, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs,
                          line.text);
        painter->restore();
        // The keyboard's row while the list has the focus (also after the commit dialog it opened).
        if (option.state & QStyle::State_HasFocus) FocusRing::paintInRow(painter, rect, scheme.primary);
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        const int row = index.row();
        // A tooltip only over the label of a run's first row; in every other case a tooltip still
        // on screen is hidden and the event is declined so the view can handle it.
        if (event->type() != QEvent::ToolTip || row < 0 || row >= tab_.lines().size() || !tab_.startsRun(row) ||
            !labelRect(option.rect).contains(event->pos())) {
            QToolTip::hideText();
            event->ignore();
            return false;
        }
        const BlameLine& line = tab_.lines()[row];
        // The summary is converted as plain text, so it is not read as markup and its newline
        // becomes a line break; the label rect bounds where the tip stays up.
        QToolTip::showText(event->globalPos(),
                           Qt::convertFromPlainText(line.summary + u'\n' + line.shortId(), Qt::WhiteSpaceNormal),
                           view->viewport(), labelRect(option.rect));
        return true;
    }

private:
    const BlameTab& tab_;
    mutable std::optional<Fonts> fonts_;
    mutable QFont fontsBase_;
};

}  // namespace

// The named families are tried in order; the style hint and fixed pitch steer matching toward a
// monospace face when none of them is installed.
QFont blameFont(const QFont& base) {
    QFont font = TextStyles::font(base, TextStyles::bodySmall);
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Consolas"), QStringLiteral("Menlo"),
                      QStringLiteral("Courier"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

Problem::Problem(const QString& text, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("Problem"));
    // Plain text keeps an error message from being read as rich text, and the selection flags let
    // the user copy it.
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContentsMargins(24, 24, 24, 24);
}

// ---- tabs -----------------------------------------------------------------------------

FileTab::FileTab(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent)
    : QWidget(parent),
      storedClonePath_(std::move(storedClonePath)),
      filePath_(std::move(filePath)),
      commit_(std::move(commit)) {
    // Page 0 is the progress indicator and page 1 the list; a message widget is appended as a
    // further page only when needed, so the stack starts on progress.
    stack_ = new QStackedLayout(this);
    stack_->addWidget(centredProgress(QStringLiteral("fileTabLoading"), this));
    auto* list = new OpenableList(this);
    // The model is parented to the list and starts with zero rows.
    list->setModel(new CountModel(list));
    list_ = list;
    stack_->addWidget(list_);
}

void FileTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // started_ makes the load run on the first show only; later shows, such as switching back to
    // the tab, keep what is shown.
    if (!started_) {
        started_ = true;
        startLoad();
    }
}

// message_ stays null until showProblem or showEmpty runs; the current-widget check keeps the text
// hidden while the list shows.
QString FileTab::messageText() const {
    auto* label = qobject_cast<QLabel*>(message_);
    return label && stack_->currentWidget() == message_ ? label->text() : QString();
}

// Each show* clears loading_ and switches the page before emitting loaded, so a listener sees the
// final state.
void FileTab::showProblem(const std::exception_ptr& error) {
    loading_ = false;
    message_ = new Problem(describeError(l10n(this), error), this);
    stack_->addWidget(message_);
    stack_->setCurrentWidget(message_);
    emit loaded();
}

void FileTab::showEmpty(const QString& text) {
    loading_ = false;
    QLabel* label = centredMessage(QStringLiteral("fileTabEmpty"), this);
    label->setText(text);
    message_ = label;
    stack_->addWidget(message_);
    stack_->setCurrentWidget(message_);
    emit loaded();
}

void FileTab::showList() {
    loading_ = false;
    stack_->setCurrentWidget(list_);
    emit loaded();
}

HistoryTab::HistoryTab(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent)
    : FileTab(std::move(storedClonePath), std::move(filePath), std::move(commit), parent) {
    setObjectName(QStringLiteral("HistoryTab"));
    list_->setObjectName(QStringLiteral("fileHistoryRows"));
    list_->setItemDelegate(new HistoryRow(*this));
    // A click or Enter on a history row opens that commit's diff of the file.
    static_cast<OpenableList*>(list_)->onOpen = [this](int row) { open(row); };
}

QString HistoryTab::subtitleOf(const AppLocalizations& texts, const CommitNode& commit) {
    return commit.shortId() + QStringLiteral(" · ") + commit.authorName + QStringLiteral(" · ") +
           formatShortDate(texts, commit.date);
}

// Rows out of range are ignored.
void HistoryTab::open(int row) {
    if (row < 0 || row >= _commits.size()) return;
    FileHistoryPage::_openDiff(this, storedClonePath_, filePath_, _commits[row]);
}

void HistoryTab::startLoad() {
    // A capture-less lambda with arguments taken by value: the coroutine can outlive this call, so
    // it holds copies and a QPointer, never `this`.
    auto load = [](QPointer<HistoryTab> self, ProviderContainer& container, QString stored, QString file,
                   QString commitId) -> QCoro::Task<> {
        try {
            QCoro::Task<QList<CommitNode>> reading = _read<QList<CommitNode>>(
                container, stored, [file, commitId](GitService& git, const QString& folder) {
                    return git.fileHistory(folder, file, commitId);
                });
            const QList<CommitNode> commits = co_await reading;
            // The tab can be destroyed while git runs; the QPointer is then null and the result is
            // dropped.
            if (!self) co_return;
            // The commits are stored before the count is set, so the delegate finds a commit for
            // every row it is asked to paint.
            self->_commits = commits;
            if (commits.isEmpty()) {
                self->showEmpty(l10n(self.data()).fileHistoryEmpty());
                co_return;
            }
            static_cast<CountModel*>(self->list_->model())->setCount(int(commits.size()));
            self->showList();
        } catch (...) {
            // A failure in path resolution or in git becomes the tab's problem text, unless the
            // tab is gone.
            if (self) self->showProblem(std::current_exception());
        }
    };
    // The clone path, file and commit id are copied into the coroutine now, at the first show.
    runDetached(load(QPointer<HistoryTab>(this), ProviderContainer::of(this), storedClonePath_, filePath_, commit_.id),
                "HistoryTab load");
}

BlameTab::BlameTab(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent)
    : FileTab(std::move(storedClonePath), std::move(filePath), std::move(commit), parent) {
    setObjectName(QStringLiteral("BlameTab"));
    list_->setObjectName(QStringLiteral("blameRows"));
    list_->setItemDelegate(new BlameRow(*this));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Opening a blame row shows its commit's dialog rather than a diff.
    static_cast<OpenableList*>(list_)->onOpen = [this](int row) {
        if (row >= 0 && row < _lines.size()) _showCommit(_lines[row]);
    };
}

// Row 0 always starts a run; a later row does when its commit differs from the previous line's.
// Example: commits A, A, B, A start runs at rows 0, 2 and 3, so A's label is drawn twice.
bool BlameTab::startsRun(int row) const {
    return row == 0 || (row > 0 && row < _lines.size() && _lines[row].commitId != _lines[row - 1].commitId);
}

// Nine pixels per digit plus 12 of padding: 1234 lines have 4 digits, giving 48 px; zero or a
// negative count counts as one digit, giving 21 px.
int BlameTab::numberColumnWidth(int lineCount) {
    const int digits = int(QString::number(std::max(lineCount, 0)).size());
    return digits * 9 + 12;
}

QColor BlameTab::_colorOf(const QString& commitId, bool dark) {
    bool ok = false;
    // Six hex digits always fit in a uint; a prefix that is not hex falls back to hue 0, the same
    // colour as an id whose value is a multiple of 360.
    const uint n = commitId.left(6).toUInt(&ok, 16);
    const int hue = ok ? int(n % 360) : 0;
    const double s = 0.55;
    // The saturation is fixed; dark themes use a lower lightness (0.45) than light ones (0.6).
    const double l = dark ? 0.45 : 0.6;
    // The standard HSL to RGB conversion.
    const double c = (1 - std::abs(2 * l - 1)) * s;
    const double h = hue / 60.0;
    const double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = c, g = x;
    } else if (h < 2) {
        r = x, g = c;
    } else if (h < 3) {
        g = c, b = x;
    } else if (h < 4) {
        g = x, b = c;
    } else if (h < 5) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    // Example: the prefix "00012c" is 300, so h = 5 and the last branch applies; with light
    // lightness 0.6, c = 0.44, x = 0.44 and m = 0.38, giving RGB 0.82, 0.38, 0.82.
    const double m = l - c / 2;
    return QColor::fromRgbF(float(r + m), float(g + m), float(b + m));
}

void BlameTab::showLines(const QList<BlameLine>& lines) {
    // Lines given from outside are the tab's content: no load replaces them.
    started_ = true;
    _lines = lines;
    // An empty list shows the blame empty text instead of an empty list.
    if (lines.isEmpty()) {
        showEmpty(l10n(this).blameEmpty());
        return;
    }
    // The count is set before the page switches, so the rows exist when the list appears.
    static_cast<CountModel*>(list_->model())->setCount(int(lines.size()));
    showList();
}

void BlameTab::startLoad() {
    auto load = [](QPointer<BlameTab> self, ProviderContainer& container, QString stored, QString file,
                   QString commitId) -> QCoro::Task<> {
        try {
            QCoro::Task<QList<BlameLine>> reading = _read<QList<BlameLine>>(
                container, stored,
                [file, commitId](GitService& git, const QString& folder) { return git.blame(folder, file, commitId); });
            const QList<BlameLine> lines = co_await reading;
            // showLines stores the lines and chooses the page, so loaded lines and lines given
            // from outside take one path.
            if (self) self->showLines(lines);
        } catch (...) {
            if (self) self->showProblem(std::current_exception());
        }
    };
    runDetached(load(QPointer<BlameTab>(this), ProviderContainer::of(this), storedClonePath_, filePath_, commit_.id),
                "BlameTab load");
}

QDialog* BlameTab::_showCommit(const BlameLine& line) {
    const AppLocalizations& texts = l10n(this);
    // Parented to the tab and deleted on close, so each opening builds a fresh dialog that the tab
    // does not keep.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("blameCommitDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(line.summary.isEmpty() ? texts.historyNoMessage() : line.summary);
    auto* column = new QVBoxLayout(dialog);
    // The margins of the application's other dialogs: the long commit id keeps clear of the edge.
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    column->addWidget(commitSummaryHeading(line.summary, texts, QStringLiteral("blameCommitSummary"), dialog));
    auto* content = new QLabel(dialog);
    content->setObjectName(QStringLiteral("blameCommitText"));
    content->setTextFormat(Qt::PlainText);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    content->setText(texts.commitIdLine(line.commitId) + u'\n' + texts.commitAuthorLine(line.author) + u'\n' +
                     formatShortDate(texts, line.date));
    column->addWidget(content);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(closeTextButton(texts.commitDialogClose(), QStringLiteral("blameCommitClose"), buttons),
                       QDialogButtonBox::RejectRole);
    // The accept button is the default, so Enter in the dialog opens the change.
    auto* show = buttons->addButton(texts.blameShowChange(), QDialogButtonBox::AcceptRole);
    show->setObjectName(QStringLiteral("blameShowChange"));
    show->setDefault(true);
    column->addWidget(buttons);
    // Rejecting, by Close or Escape, only closes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const QPointer<BlameTab> self(this);
    // The line is captured by value and the tab through a QPointer; if the tab is gone, accepting
    // only closes the dialog.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, self, line] {
        dialog->accept();
        if (!self) return;
        // The diff page takes a CommitNode; only the id, summary, author and date known from the
        // blame line are filled, and the other fields keep their defaults.
        CommitNode commit;
        commit.id = line.commitId;
        commit.summary = line.summary;
        commit.authorName = line.author;
        commit.date = line.date;
        FileHistoryPage::_openDiff(self, self->storedClonePath_, self->filePath_, commit);
    });
    openDialog(dialog);
    // Returned so a caller can reach the open dialog, which deletes itself when closed.
    return dialog;
}

// ---- page -----------------------------------------------------------------------------

FileHistoryPage::FileHistoryPage(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent)
    : QWidget(parent), filePath_(filePath) {
    setObjectName(QStringLiteral("FileHistoryPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The app bar's title is the file path.
    bar_ = new AppBar(filePath, this);
    column->addWidget(bar_);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("fileHistoryTabs"));
    tabs_->setDocumentMode(true);
    history_ = new HistoryTab(storedClonePath, filePath, commit, tabs_);
    blame_ = new BlameTab(storedClonePath, filePath, commit, tabs_);
    // The tab texts stay empty here until the watcher sets them on the first show; index 0 is
    // history and 1 is blame, matching the setTabText calls.
    tabs_->addTab(history_, QString());
    tabs_->addTab(blame_, QString());
    column->addWidget(tabs_, 1);
}

void FileHistoryPage::showEvent(QShowEvent* event) {
    // Created once, on the first show, before the base showEvent runs; its callback sets both tab
    // titles from the current localization, and followLocalization is handed this watcher.
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher&) {
            const AppLocalizations& texts = l10n(this);
            tabs_->setTabText(0, texts.historyTitle());
            tabs_->setTabText(1, texts.blameTab());
        });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

void FileHistoryPage::_openDiff(QWidget* context, const QString& storedClonePath, const QString& filePath,
                                const CommitNode& commit) {
    Navigator* navigator = Navigator::of(context);
    // Without a Navigator found from the context widget, nothing opens.
    if (!navigator) return;
    CommitFile file;
    file.path = filePath;
    // The change kind is always modified, whatever the commit did to the file.
    file.kind = FileChangeKind::modified;
    navigator->push(new CommitDiffPage(storedClonePath, commit, file));
}

}  // namespace zorvik
