/*
 * Compares two revisions of one clone: an app bar with a swap action, a heading naming both sides,
 * and the list of files that differ. The Watcher is created on first show; each build retitles the
 * page, watches compareFilesProvider keyed by path, base and target, and switches a stacked layout
 * between progress, message and the file list. _swap exchanges the sides and rebuilds, so the
 * provider key changes. It reuses FileModel, FileListView and FileTile, and a click pushes a page
 * with a DiffView of that file between the two revisions.
 */
#include "features/history/compare_page.h"

#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/load_states.h"
#include "core/ui/navigator.h"
#include "features/diff/diff_view.h"
#include "features/error_text/describe_error.h"
#include "features/history/commit_file_list.h"
#include "features/repositories/repo_providers.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

ComparePage::ComparePage(QString storedClonePath, CompareSide base, CompareSide target, QWidget* parent)
    : QWidget(parent), storedClonePath_(std::move(storedClonePath)), _base(std::move(base)), _target(std::move(target)) {
    setObjectName(QStringLiteral("ComparePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    swap_ = bar_->addAction(QStringLiteral("swap_vert"), QString(), QStringLiteral("compareSwap"));
    connect(swap_, &QToolButton::clicked, this, [this] { _swap(); });
    column->addWidget(bar_);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("compareHeading"));
    heading_->setTextFormat(Qt::PlainText);
    heading_->setWordWrap(true);
    heading_->setProperty("textStyle", QStringLiteral("titleSmall"));
    heading_->setContentsMargins(16, 8, 16, 8);
    column->addWidget(heading_);

    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    progress_ = centredProgress(QStringLiteral("compareLoading"), body);
    stack_->addWidget(progress_);
    message_ = centredMessage(QStringLiteral("compareMessage"), body);
    stack_->addWidget(message_);
    content_ = new QWidget(body);
    auto* list = new QVBoxLayout(content_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    count_ = new QLabel(content_);
    count_->setObjectName(QStringLiteral("compareCount"));
    count_->setTextFormat(Qt::PlainText);
    count_->setProperty("textStyle", QStringLiteral("labelMedium"));
    count_->setContentsMargins(16, 0, 16, 0);
    list->addWidget(count_);
    model_ = new FileModel(this);
    view_ = new FileListView(content_);
    view_->setObjectName(QStringLiteral("compareRows"));
    view_->setModel(model_);
    view_->setFocusPolicy(Qt::StrongFocus);
    // No row is ever tinted as selected (the callback answers −1), no row gets a history button,
    // and the counts are 12 pixels apart.
    view_->setItemDelegate(new FileTile(*model_, [] { return -1; }, {}, 12, view_));
    // The history flag is ignored, since no row has that button.
    view_->onClick = [this](int row, bool) {
        if (row >= 0 && row < files().size()) _open(files()[row]);
    };
    list->addWidget(view_, 1);
    stack_->addWidget(content_);
    column->addWidget(body, 1);
}

const QList<CommitFile>& ComparePage::files() const {
    return model_->files();
}

QString ComparePage::heading() const {
    return heading_->text();
}

QString ComparePage::messageText() const {
    return stack_->currentWidget() == message_ ? message_->text() : QString();
}

void ComparePage::showEvent(QShowEvent* event) {
    // Created on the first show only; builds rerun through it from then on.
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) { build(w); });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

void ComparePage::_swap() {
    std::swap(_base, _target);
    // Rebuilding watches a new provider key, base and target now exchanged; before the first show
    // there is no Watcher, and the swap takes effect on the first build.
    if (watcher_) watcher_->rebuild();
}

void ComparePage::build(Watcher& w) {
    const AppLocalizations& texts = l10n(this);
    bar_->setTitle(texts.compareTitle());
    swap_->setToolTip(texts.compareSwap());
    // Target first, then base, as the localized heading takes them.
    heading_->setText(texts.compareHeading(_target.label, _base.label));
    const AsyncValue<QList<CommitFile>> value =
        w.watch(compareFilesProvider({storedClonePath_, _base.revision, _target.revision}));
    if (value.isLoading()) {
        // A swap shows nothing of the other direction while the new list loads.
        loading_ = true;
        stack_->setCurrentWidget(progress_);
        return;
    }
    loading_ = false;
    if (value.hasError()) {
        message_->setText(texts.commitFilesCannotRead(describeError(texts, value.error())));
        stack_->setCurrentWidget(message_);
    } else if (value.value().isEmpty()) {
        // The model is cleared, so files() is empty while the no-differences message shows.
        model_->setFiles({});
        message_->setText(texts.compareNoDifferences());
        stack_->setCurrentWidget(message_);
    } else {
        if (model_->files() != value.value()) model_->setFiles(value.value());
        count_->setText(texts.commitFileCount(int(files().size())));
        stack_->setCurrentWidget(content_);
    }
    // Emitted after every build that settles, error, empty or list, never while loading.
    emit shown();
}

void ComparePage::_open(const CommitFile& file) {
    Navigator* navigator = Navigator::of(this);
    // Without a Navigator the click opens nothing.
    if (!navigator) return;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("compareDiffPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AppBar(file.path, page));
    DiffViewConfig config;
    config.storedClonePath = storedClonePath_;
    config.filePath = file.path;
    // The diff is taken for the target revision against the base revision as compareBase; the new
    // page owns its app bar and DiffView.
    config.commitId = _target.revision;
    config.compareBase = _base.revision;
    column->addWidget(new DiffView(std::move(config), page), 1);
    navigator->push(page);
}

}  // namespace zorvik
