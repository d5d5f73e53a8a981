/*
 * Shows a repository's commit history. HistoryView owns the search row, the filter chips and a
 * stacked body that switches between a spinner, an error view and a HistoryList built for each
 * finished load. Every filter change goes through _apply, which bumps a generation counter, drops
 * the old list and starts runLoad; a load that is no longer the current generation when it
 * finishes is dropped. HistoryList lays out the graph rows and hosts a list view whose CommitRow
 * delegate paints the cached graph cell, the ref chips, the summary and the meta line of each row.
 * HistoryPage puts the view under an app bar.
 */
#include "features/history/history_view.h"

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_bar.h"
#include "core/ui/app_shortcuts.h"
#include "core/ui/circular_progress.h"
#include "core/ui/dialog_result.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/load_states.h"
#include "core/ui/material_icons.h"
#include "core/ui/row_tooltip.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "features/history/commit_details_panel.h"
#include "features/history/graph_painter.h"
#include "features/history/history_filter_dialog.h"
#include "features/repositories/repo_providers.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {

// Picks the dark or the light cached scheme from the palette.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

// Rethrows to read the message. Anything not derived from std::exception becomes "?".
QString errorTextOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("?");
}

// The count of active filters on the corner of the filter button.
class FilterBadge : public QWidget {
public:
    explicit FilterBadge(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("historyFilterBadge"));
        // Transparent for the mouse, so a click on the badge reaches the filter button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(16, 16);
    }
    void setCount(int count) {
        count_ = count;
        // A count of zero hides the badge.
        setVisible(count > 0);
        update();
    }
    int count() const { return count_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& scheme = schemeOf(palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.primary);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(scheme.onPrimary);
        painter.setFont(TextStyles::font(font(), 10, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(count_));
    }

private:
    int count_ = 0;
};

// The list view under the rows: the secondary click opens the commit menu, and
// without a selection callback Enter opens the current row.
class CommitListView : public QListView {
public:
    // Gets the row and a global position for the menu. When it is unset, a secondary click is
    // still consumed but does nothing.
    std::function<void(int row, const QPoint& globalPosition)> onSecondaryClick;
    std::function<void(int row)> onOpen;

    explicit CommitListView(QWidget* parent) : QListView(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The right press is accepted and never passed on, so the base class neither moves the
        // current index nor starts a drag for it.
        if (event->button() == Qt::RightButton) {
            const QModelIndex index = indexAt(event->position().toPoint());
            if (index.isValid() && onSecondaryClick) onSecondaryClick(index.row(), event->globalPosition().toPoint());
            event->accept();
            return;
        }
        QListView::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The secondary button only opens the menu; its release selects nothing.
        if (event->button() == Qt::RightButton) {
            event->accept();
            return;
        }
        QListView::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Return, Enter or Space without modifiers open the current row when onOpen is set. Any
        // other key goes to QListView.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
            event->modifiers() == Qt::NoModifier && currentIndex().isValid() && onOpen) {
            onOpen(currentIndex().row());
            return;
        }
        // The context-menu keys open the menu at the row's centre, because there is no pointer
        // position to use.
        if (AppShortcuts::matches(*event, AppShortcuts::contextMenuKeys()) && currentIndex().isValid() &&
            onSecondaryClick) {
            onSecondaryClick(currentIndex().row(), menuPoint(currentIndex().row()));
            return;
        }
        QListView::keyPressEvent(event);
    }

public:
    // Where a menu opened from the keyboard appears: the middle of the row, scrolled
    // into view first.
    QPoint menuPoint(int row) {
        // scrollTo comes first, so visualRect lies inside the viewport and the mapped point is on
        // screen.
        const QModelIndex index = model()->index(row, 0);
        scrollTo(index);
        return viewport()->mapToGlobal(visualRect(index).center());
    }
};

}  // namespace

// ---- view -----------------------------------------------------------------------------

HistoryView::HistoryView(HistoryViewConfig config, QWidget* parent) : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("HistoryView"));
    // The filter starts from the configured refs; its other fields keep their defaults.
    _filter.refs = config_.refs;

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 8, 8, 0);
    searchRow->setSpacing(4);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->addAction(MaterialIcons::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(false);
    searchRow->addWidget(search_, 1);
    filterButton_ = new QToolButton(this);
    filterButton_->setObjectName(QStringLiteral("historyFilterButton"));
    filterButton_->setIcon(MaterialIcons::icon(QStringLiteral("filter_list")));
    filterButton_->setIconSize(QSize(22, 22));
    filterButton_->setFocusPolicy(Qt::StrongFocus);
    // The badge is a child of the button, set at x 22 near its top edge. It starts hidden with a
    // count of 0.
    auto* badge = new FilterBadge(filterButton_);
    badge->move(22, 0);
    badge->setCount(0);
    badge_ = badge;
    searchRow->addWidget(filterButton_);
    reload_ = new QToolButton(this);
    reload_->setObjectName(QStringLiteral("historyReload"));
    reload_->setIcon(MaterialIcons::icon(QStringLiteral("refresh")));
    reload_->setIconSize(QSize(22, 22));
    reload_->setFocusPolicy(Qt::StrongFocus);
    searchRow->addWidget(reload_);
    column_->addLayout(searchRow);

    chips_ = new QWidget(this);
    chips_->setObjectName(QStringLiteral("historyFilterChips"));
    auto* chipRow = new QHBoxLayout(chips_);
    chipRow->setContentsMargins(8, 0, 8, 0);
    chipRow->setSpacing(6);
    // Stays hidden until refreshFilterRow finds at least one active filter.
    chips_->hide();
    column_->addWidget(chips_);

    auto* body = new QWidget(this);
    // The stack always holds progress_ and errorView_. Each loaded HistoryList is added to it and
    // later removed.
    body_ = new QStackedLayout(body);
    progress_ = new QWidget(body);
    progress_->setObjectName(QStringLiteral("historyLoading"));
    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->addWidget(new CircularProgress(progress_), 0, Qt::AlignCenter);
    body_->addWidget(progress_);

    errorView_ = new QWidget(body);
    errorView_->setObjectName(QStringLiteral("historyError"));
    auto* errorLayout = new QVBoxLayout(errorView_);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    errorText_ = plainLabel(QStringLiteral("historyErrorText"), errorView_);
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(errorText_);
    errorLayout->addSpacing(16);
    retry_ = new QPushButton(errorView_);
    retry_->setObjectName(QStringLiteral("historyRetry"));
    errorLayout->addWidget(retry_, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    body_->addWidget(errorView_);
    column_->addWidget(body, 1);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(config_.debounceMs);
    // textEdited fires only for user edits, so setting the text from code does not start a search.
    connect(search_, &QLineEdit::textEdited, this, &HistoryView::_onSearchChanged);
    // The timer ends with the view: a pause that ends after the view went applies nothing.
    connect(debounce_, &QTimer::timeout, this, guarded("history search", [this] {
                HistoryFilter::Changes changes;
                changes.text = search_->text();
                _apply(_filter.copyWith(changes));
            }));
    connect(filterButton_, &QToolButton::clicked, this, guarded("history filter", [this] {
                // With inline filters, the button shows or hides the panel. Otherwise it opens the
                // modal dialog, whose answer is applied.
                if (config_.inlineFilters) {
                    togglePanel();
                } else {
                    runDetached(_openFilter(), "HistoryView::_openFilter");
                }
            }));
    connect(reload_, &QToolButton::clicked, this, guarded("history reload", [this] { _reload(); }));
    connect(retry_, &QPushButton::clicked, this, guarded("history retry", [this] { _reload(); }));
    // A tap without a selection callback shows the commit in a dialog.
    connect(this, &HistoryView::commitOpened, this, guarded("history commit dialog", [this](const CommitNode& commit) {
                auto* dialog = new CommitDetailsDialog(commit, config_.storedClonePath, this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                openDialog(dialog);
            }));
    auto* find = new QShortcut(AppShortcuts::primary(Qt::Key_F), this);
    // The shortcut fires only while the focus is in this view or one of its children.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });

    // Fills the texts now; the watcher created on first show refreshes them after that.
    refreshTexts();
}

void HistoryView::showEvent(QShowEvent* event) {
    // The first build starts the first load: by then the view has its place, and with it
    // the provider container and the language.
    if (!started_) {
        started_ = true;
        // Created once, on first show, with the view as its parent.
        auto* watcher = new Watcher(ProviderContainer::of(this), this, [this](Watcher&) { refreshTexts(); });
        followLocalization(this, watcher);
        // The first real load. Any earlier _apply only stored the filter, because started_ was
        // still false.
        _apply(_filter);
    }
    QWidget::showEvent(event);
}

HistoryView::~HistoryView() = default;

// Null while a load runs, after an error and before the first load.
QWidget* HistoryView::listFocusTarget() const {
    return list_ ? list_->focusTarget() : nullptr;
}

void HistoryView::setConfig(HistoryViewConfig config) {
    // The old config is kept to tell which parts changed.
    const HistoryViewConfig previous = std::exchange(config_, std::move(config));
    debounce_->setInterval(config_.debounceMs);
    if (list_) list_->setConfig(config_);
    // A change of refs reloads through _apply with the new refs. Otherwise a new revision reloads
    // with the same filter. When both change, only the first branch runs, and it also reloads.
    if (config_.refs != previous.refs) {
        HistoryFilter::Changes changes;
        changes.refs = config_.refs;
        _apply(_filter.copyWith(changes));
    } else if (config_.revision != previous.revision) {
        _reload();
    }
    // Turning inline filters off removes a panel that is open.
    if (!config_.inlineFilters && panel_) togglePanel();
}

void HistoryView::_apply(const HistoryFilter& filter) {
    _filter = filter;
    // Before the first show, only the filter is stored; showEvent loads it.
    if (!started_) return;
    // Each load gets a new generation, and runLoad drops any result whose generation is no longer
    // current. With two quick changes, only the second one's history is shown.
    const quint64 generation = ++generation_;
    loading_ = true;
    error_ = nullptr;
    ++loadsStarted_;
    body_->setCurrentWidget(progress_);
    if (list_) {
        // The list of the previous load goes; the next one starts at its top.
        body_->removeWidget(list_);
        list_->deleteLater();
        list_ = nullptr;
    }
    // Keeps an open panel's dates and chip in step with the filter now in force.
    if (panel_) panel_->setFilter(_filter);
    refreshFilterRow();
    // The filter goes by value, so the coroutine keeps its own copy while _filter moves on.
    runDetached(runLoad(generation, _filter), "HistoryView::_load");
}

QCoro::Task<> HistoryView::runLoad(quint64 generation, HistoryFilter filter) {
    QPointer<HistoryView> self(this);
    // Copied before the first await, so a later setConfig does not change the path this load uses.
    const QString storedPath = config_.storedClonePath;
    try {
        // Any exception here, while resolving the folder or reading the history, goes to the catch
        // below. It is shown only if the view still exists and this load is still current.
        ProviderContainer& container = ProviderContainer::of(this);
        const std::shared_ptr<GitService> git = container.read(gitServiceProvider);
        QFuture<QString> resolving = container.future(resolvedClonePathProvider(storedPath));
        const QString folder = co_await resolving;
        // Checked after each await, because the view may be gone or a newer load may have started.
        if (!self || generation != generation_) co_return;
        QFuture<CommitHistory> reading = git->history(folder, filter);
        const CommitHistory history = co_await reading;
        // A load that another one replaced meanwhile is not shown.
        if (!self || generation != generation_) co_return;
        showLoaded(history);
    } catch (...) {
        if (self && generation == generation_) showError(std::current_exception());
    }
}

void HistoryView::showLoaded(const CommitHistory& history) {
    loading_ = false;
    // knownRefs_ feeds the ref groups of the filter dialog.
    knownRefs_ = history.refs;
    // _filter is the filter of the latest _apply, and the matching generation means that this
    // history was read with it.
    list_ = new HistoryList(history, _filter, config_, body_->parentWidget());
    connect(list_, &HistoryList::opened, this, &HistoryView::commitOpened);
    body_->addWidget(list_);
    body_->setCurrentWidget(list_);
    // loaded is emitted after an error as well as after success.
    emit loaded();
}

void HistoryView::showError(const std::exception_ptr& error) {
    loading_ = false;
    error_ = error;
    // refreshTexts builds the error message from error_.
    refreshTexts();
    body_->setCurrentWidget(errorView_);
    emit loaded();
}

// Each keystroke restarts the timer. After config_.debounceMs of quiet, the timeout applies the
// search text.
void HistoryView::_onSearchChanged(const QString&) {
    debounce_->start();
}

QCoro::Task<> HistoryView::_openFilter() {
    QPointer<HistoryView> self(this);
    // The dialog gets the refs of the last successful load. Before one, it shows no ref groups.
    QFuture<std::optional<HistoryFilter>> asking = HistoryFilterDialog::ask(this, _filter, knownRefs_);
    const std::optional<HistoryFilter> chosen = co_await asking;
    // Cancelling, or a view deleted while the dialog was open, changes nothing.
    if (!self || !chosen) co_return;
    _apply(*chosen);
}

void HistoryView::togglePanel() {
    // A second call hides the panel, and the panel is never shown while inline filters are off.
    panelShown_ = !panelShown_ && config_.inlineFilters;
    // Hiding deletes the panel and with it the panel's author field and timer.
    if (!panelShown_) {
        // Its state ends here: a pending author pause is dropped with it.
        delete panel_.data();
        return;
    }
    // Each panel change calls _apply, which reloads and then hands the filter back to the panel.
    panel_ = new HistoryFilterPanel(
        _filter, [this](const HistoryFilter& filter) { _apply(filter); }, this, config_.debounceMs);
    auto* holder = panel_.data();
    holder->setContentsMargins(8, 0, 8, 0);
    // Index 1 places the panel right after the search row and above the chips.
    column_->insertWidget(1, holder);
}

// Each entry carries the filter without that one part, so removing a chip takes a single _apply.
QList<HistoryView::ActiveFilter> HistoryView::_activeFilters() const {
    const AppLocalizations& texts = l10n(this);
    QList<ActiveFilter> entries;
    if (!_filter.refs.isEmpty()) {
        HistoryFilter::Changes changes;
        changes.refs = QSet<QString>();
        QString label;
        if (_filter.refs.size() == 1) {
            const QString fullName = *_filter.refs.begin();
            // section(u'/', 2) drops the first two parts: "refs/heads/main" gives "main" and
            // "refs/remotes/origin/dev" gives "origin/dev". A name with fewer parts gives an empty
            // string and is shown in full.
            const QString shortName = fullName.section(u'/', 2);
            label = texts.historyOnlyRef(shortName.isEmpty() ? fullName : shortName);
        } else {
            label = texts.historyRefCount(_filter.refs.size());
        }
        entries.append({QStringLiteral("refs"), label, _filter.copyWith(changes)});
    }
    // An author of only spaces does not count as a filter.
    if (const QString author = _filter.author.trimmed(); !author.isEmpty()) {
        HistoryFilter::Changes changes;
        changes.author = QString();
        entries.append({QStringLiteral("author"), texts.historyAuthorChip(author), _filter.copyWith(changes)});
    }
    if (_filter.since) {
        HistoryFilter::Changes changes;
        changes.clearSince = true;
        entries.append({QStringLiteral("since"), texts.historyFrom(formatDate(texts, QDateTime(*_filter.since, QTime(0, 0)))),
                        _filter.copyWith(changes)});
    }
    if (_filter.until) {
        HistoryFilter::Changes changes;
        changes.clearUntil = true;
        entries.append({QStringLiteral("until"), texts.historyUntil(formatDate(texts, QDateTime(*_filter.until, QTime(0, 0)))),
                        _filter.copyWith(changes)});
    }
    if (_filter.hideMerges) {
        HistoryFilter::Changes changes;
        changes.hideMerges = false;
        entries.append({QStringLiteral("merges"), texts.historyNoMerges(), _filter.copyWith(changes)});
    }
    return entries;
}

void HistoryView::refreshFilterRow() {
    const QList<ActiveFilter> entries = _activeFilters();
    // The badge number is always the number of chips.
    static_cast<FilterBadge*>(badge_)->setCount(int(entries.size()));

    auto* row = static_cast<QHBoxLayout*>(chips_->layout());
    // Takes every item, including the stretch that the last build added at the end.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A chip may be going because its own button was pressed: it leaves the row
            // now and is deleted once that press is over.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const ActiveFilter& entry : entries) {
        auto* chip = new QFrame(chips_);
        chip->setObjectName(QStringLiteral("historyChip_") + entry.kind);
        chip->setProperty("card", true);
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(10, 1, 2, 1);
        layout->setSpacing(2);
        auto* label = plainLabel(QStringLiteral("historyChipLabel"), chip);
        label->setProperty("textStyle", QStringLiteral("labelMedium"));
        label->setText(entry.label);
        layout->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("historyChipRemove_") + entry.kind);
        remove->setIcon(MaterialIcons::icon(QStringLiteral("close")));
        remove->setIconSize(QSize(14, 14));
        remove->setStyleSheet(QStringLiteral("padding: 3px; border-radius: 10px;"));
        remove->setAccessibleName(entry.label);
        remove->setFocusPolicy(Qt::StrongFocus);
        // Captured by value, so the chip removes the filter as it was when the chip was built.
        const HistoryFilter without = entry.without;
        connect(remove, &QToolButton::clicked, this, guarded("remove history filter", [this, without] { _apply(without); }));
        layout->addWidget(remove);
        row->addWidget(chip);
    }
    // The stretch keeps the chips packed at the start of the row.
    row->addStretch(1);
    chips_->setVisible(!entries.isEmpty());
}

void HistoryView::refreshTexts() {
    const AppLocalizations& texts = l10n(this);
    search_->setPlaceholderText(texts.historySearchHint());
    search_->setAccessibleName(texts.historySearchHint());
    filterButton_->setToolTip(texts.historyFilter());
    filterButton_->setAccessibleName(texts.historyFilter());
    reload_->setToolTip(texts.historyReload());
    reload_->setAccessibleName(texts.historyReload());
    retry_->setText(texts.historyTryAgain());
    // The error text is rebuilt only while an error is held.
    if (error_) errorText_->setText(texts.historyLoadFailed(errorTextOf(error_)));
    if (list_) list_->refreshTexts();
    // The panel refreshes its own texts through setFilter.
    if (panel_) panel_->setFilter(_filter);
    refreshFilterRow();
}

// ---- model ----------------------------------------------------------------------------

int HistoryModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root has rows, one per commit.
    return parent.isValid() ? 0 : int(commits_->size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= commits_->size()) return {};
    const CommitNode& commit = (*commits_)[index.row()];
    // Screen readers get the same summary that the display role gives.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return commit.summary;
    return {};
}

// ---- ref chip -------------------------------------------------------------------------

std::pair<QColor, QColor> RefChip::colors(const CommitRef& ref, const ColorScheme& scheme) {
    // The head ref is drawn in primary colours whatever its kind.
    if (ref.isHead) return {scheme.primary, scheme.onPrimary};
    switch (ref.kind) {
    case RefKind::localBranch: return {scheme.primaryContainer, scheme.onPrimaryContainer};
    case RefKind::remoteBranch: return {scheme.surfaceContainerHighest, scheme.onSurfaceVariant};
    case RefKind::detachedHead: return {scheme.primary, scheme.onPrimary};
    case RefKind::tag: return {scheme.tertiaryContainer, scheme.onTertiaryContainer};
    }
    // Reached only for a value outside the enum.
    return {scheme.primary, scheme.onPrimary};
}

namespace {
constexpr int kChipPadding = 7;
constexpr int kChipIconGap = 2;
}  // namespace

int RefChip::naturalWidth(const QFontMetricsF& metrics) const {
    // Whole pixels, rounded up: a name must not be elided in the width made for it.
    int width = 2 * kChipPadding + int(std::ceil(metrics.horizontalAdvance(ref.name)));
    // For example, an untagged name 40.3 pixels wide gives 14 + 41 = 55. A tag adds the icon size
    // plus the 2-pixel gap.
    if (ref.kind == RefKind::tag) width += int(iconSize) + kChipIconGap;
    return std::min(width, maximumWidth);
}

void RefChip::paint(QPainter& painter, const QRect& rect, const QFont& font, const QFontMetricsF& metrics,
                     const ColorScheme& scheme) const {
    // A chip whose share came to 0 paints nothing.
    if (rect.width() <= 0) return;
    const auto [background, foreground] = colors(ref, scheme);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // At most 10, or half the height for a low chip, which gives a pill shape.
    const qreal radius = std::min<qreal>(10, rect.height() / 2.0);
    painter.drawRoundedRect(QRectF(rect), radius, radius);
    painter.setPen(foreground);
    int x = rect.left() + kChipPadding;
    if (ref.kind == RefKind::tag) {
        static const QString tagGlyph = MaterialIcons::glyph(QStringLiteral("local_offer"));
        painter.setFont(MaterialIcons::font(iconSize));
        painter.drawText(QRect(x, rect.top(), int(iconSize), rect.height()), Qt::AlignCenter, tagGlyph);
        x += int(iconSize) + kChipIconGap;
    }
    painter.setFont(font);
    // QRect::right() is left + width - 1, hence the +1. For example, a 60-wide untagged chip at x
    // 100 gives 159 - 7 - 107 + 1 = 46 pixels of text.
    const int textWidth = std::max(rect.right() - kChipPadding - x + 1, 0);
    const QString text = metrics.elidedText(ref.name, Qt::ElideRight, qreal(textWidth));
    painter.drawText(QRect(x, rect.top(), textWidth, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter.restore();
}

// ---- row painter ----------------------------------------------------------------------

namespace {
constexpr int kLineOneHeight = 20;
constexpr int kLineGap = 3;
constexpr int kLineTwoHeight = 16;
constexpr int kRightPadding = 12;
constexpr int kChipGap = 4;
}  // namespace

CommitRow::CommitRow(const HistoryList& list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}

CommitRow::Fonts::Fonts(const QFont& base)
    : base(base), summary(TextStyles::font(base, TextStyles::bodyMedium, QFont::Medium)),
      small(TextStyles::font(base, TextStyles::labelSmall)),
      chip(TextStyles::font(base, RefChip::fontSize, QFont::Medium)),
      headChip(TextStyles::font(base, RefChip::fontSize, QFont::Bold)), summaryMetrics(summary),
      smallMetrics(small), chipMetrics(chip), headChipMetrics(headChip) {}

// The cache is keyed on the base font; another font rebuilds every derived font.
const CommitRow::Fonts& CommitRow::fontsFor(const QFont& base) const {
    // Rows are painted many times with the same font: build the derived fonts once.
    if (!fonts_ || fonts_->base != base) fonts_.emplace(base);
    return *fonts_;
}

// Every row has the same fixed height, which is what the list's uniform item sizes rely on.
QSize CommitRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), height);
}

// paint and helpEvent both use this layout, so tooltips fall on the same areas that were painted.
CommitRow::Layout CommitRow::layoutRow(const QRect& rect, const CommitNode& commit, const QFont& base) const {
    const Fonts& fonts = fontsFor(base);
    Layout layout;
    const int left = rect.left() + list_.graphColumnWidth();
    const int right = rect.right() - kRightPadding;
    const int width = std::max(right - left, 0);
    // Centres the two text lines in the row height.
    const int top = rect.top() + (height - kLineOneHeight - kLineGap - kLineTwoHeight) / 2;
    const QRect lineOne(left, top, width, kLineOneHeight);
    const QRect lineTwo(left, top + kLineOneHeight + kLineGap, width, kLineTwoHeight);

    // The ref area takes at most 55 % of the text width; the summary the rest.
    const qsizetype shown = std::min<qsizetype>(commit.refs.size(), maxChips);
    int x = left;
    if (shown > 0) {
        const int area = int(width * 0.55);
        int fixed = 0;
        // Refs beyond maxChips collapse into a "+N" label, and their names are kept for its
        // tooltip.
        if (commit.refs.size() > maxChips) {
            layout.overflowText = QStringLiteral("+") + QString::number(commit.refs.size() - maxChips);
            for (qsizetype i = maxChips; i < commit.refs.size(); ++i) layout.hiddenNames.append(commit.refs[i].name);
            // The label's width plus one gap is kept out of the chips' shares.
            fixed = fonts.smallMetrics.horizontalAdvance(layout.overflowText) + kChipGap;
        }
        // Each chip may shrink to an equal share of what is left.
        const int share = std::max(0, (area - fixed - kChipGap * int(shown - 1)) / int(shown));
        const int chipTop = lineOne.top() + (kLineOneHeight - RefChip::height) / 2;
        // For example, width 400 gives an area of 220; three chips and no overflow give a share of
        // (220 - 8) / 3 = 70 each.
        for (qsizetype i = 0; i < shown; ++i) {
            const CommitRef& ref = commit.refs[i];
            // A chip narrower than its share keeps its natural width. The space it leaves goes to
            // the summary, not to the other chips.
            const int w = std::min(RefChip{ref}.naturalWidth(ref.isHead ? fonts.headChipMetrics : fonts.chipMetrics), share);
            layout.chips.append({QRect(x, chipTop, w, RefChip::height), ref});
            x += w + kChipGap;
        }
        if (!layout.overflowText.isEmpty()) {
            // fixed minus the gap it included is the label's own width.
            const int w = fixed - kChipGap;
            layout.overflow = QRect(x, lineOne.top(), w, kLineOneHeight);
            x += w + kChipGap;
        }
        // Four more pixels separate the chips from the summary.
        x += 4;
    }
    layout.summary = QRect(x, lineOne.top(), std::max(right - x, 0), kLineOneHeight);
    layout.meta = lineTwo;
    return layout;
}

const QPixmap& CommitRow::graphCell(int row, const QColor& background, const QSize& size, qreal ratio) const {
    // A row keeps its drawing while the list scrolls; it is drawn again only for
    // another row object, another background or another cell.
    const GraphPainter painter(list_.graphRows()[row], background);
    GraphCell& cell = graphCells_[row];
    // The null pixmap is tested first, so the cached row pointer is read only after the cell has
    // been drawn. A changed size or pixel ratio also redraws it, and shouldRepaint compares the
    // row by address.
    if (cell.pixmap.isNull() || cell.pixmap.deviceIndependentSize().toSize() != size ||
        !qFuzzyCompare(cell.pixmap.devicePixelRatio(), ratio) ||
        painter.shouldRepaint(GraphPainter(*cell.row, cell.background))) {
        cell.row = &list_.graphRows()[row];
        cell.background = background;
        // Sized in device pixels: a 56 x 60 cell at ratio 2 gives a 112 x 120 pixmap.
        cell.pixmap = QPixmap(size * ratio);
        cell.pixmap.setDevicePixelRatio(ratio);
        // The transparent fill lets the row's tint and hover show through the graph.
        cell.pixmap.fill(Qt::transparent);
        QPainter onPixmap(&cell.pixmap);
        painter.paint(onPixmap, QSizeF(size));
    }
    return cell.pixmap;
}

void CommitRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QList<CommitNode>& commits = list_.commits();
    if (!index.isValid() || index.row() >= commits.size()) return;
    const int row = index.row();
    const CommitNode& commit = commits[row];
    const ColorScheme& scheme = schemeOf(option.palette);
    const QRect rect = option.rect;

    painter->save();
    // The selected row comes from selectedIndex(), not from the view's selection, which the list
    // turns off.
    if (row == list_.selectedIndex()) {
        QColor tint = scheme.primaryContainer.isValid() ? scheme.primaryContainer : scheme.primary;
        tint.setAlphaF(0.45);
        painter->fillRect(rect, tint);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = scheme.onSurface;
        hover.setAlphaF(0.05);
        painter->fillRect(rect, hover);
    }

    const QRect cell(rect.left(), rect.top(), list_.graphColumnWidth(), height);
    // Search results have no graph rows, so a plain dot is drawn at the column's centre instead.
    if (!list_.graphRows().isEmpty()) {
        // The surface colour is passed as the background that fills a merge node's hole.
        painter->drawPixmap(cell.topLeft(), graphCell(row, scheme.surface, cell.size(), painter->device()->devicePixelRatioF()));
    } else {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(scheme.outline.isValid() ? scheme.outline : option.palette.color(QPalette::WindowText));
        painter->drawEllipse(QPointF(cell.center().x() + 0.5, cell.top() + height / 2.0), 4, 4);
    }

    const Fonts& fonts = fontsFor(option.font);
    const Layout layout = layoutRow(rect, commit, option.font);
    for (const auto& [chipRect, ref] : layout.chips) {
        RefChip{ref}.paint(*painter, chipRect, ref.isHead ? fonts.headChip : fonts.chip,
                            ref.isHead ? fonts.headChipMetrics : fonts.chipMetrics, scheme);
    }
    if (!layout.overflowText.isEmpty()) {
        painter->setFont(fonts.small);
        painter->setPen(scheme.onSurfaceVariant);
        painter->drawText(layout.overflow, Qt::AlignVCenter | Qt::AlignLeft, layout.overflowText);
    }
    painter->setFont(fonts.summary);
    painter->setPen(scheme.onSurface);
    // An empty summary shows the list's no-message text.
    const QString& summary = commit.summary.isEmpty() ? list_.noMessageText() : commit.summary;
    painter->drawText(layout.summary, Qt::AlignVCenter | Qt::AlignLeft,
                      fonts.summaryMetrics.elidedText(summary, Qt::ElideRight, layout.summary.width()));

    painter->setFont(fonts.small);
    painter->setPen(scheme.onSurfaceVariant);
    painter->drawText(layout.meta, Qt::AlignVCenter | Qt::AlignLeft,
                      fonts.smallMetrics.elidedText(list_.metaText(row), Qt::ElideRight, layout.meta.width()));

    // With a keyboard list, the ring is left to the keyboard list.
    if ((option.state & QStyle::State_HasFocus) && list_.keyboardList() == nullptr) {
        // Without a keyboard list the view itself holds the focus: ring the current row.
        FocusRing::paintInRow(painter, rect, scheme.primary);
    }
    painter->restore();
}

bool CommitRow::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                           const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid() || index.row() >= list_.commits().size()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const CommitNode& commit = list_.commits()[index.row()];
    const Layout layout = layoutRow(option.rect, commit, option.font);
    QList<TipArea> areas;
    // Each chip's tooltip gives the ref's full name, and the overflow area lists the hidden names,
    // one per line.
    for (const auto& [chipRect, ref] : layout.chips) areas.append({chipRect, ref.name});
    areas.append({layout.overflow, layout.hiddenNames.join(u'\n')});
    // The summary area shows the full commit message.
    areas.append({layout.summary, commit.fullMessage()});
    return showAreaTooltip(event, view, areas);
}

// ---- list -----------------------------------------------------------------------------

HistoryList::HistoryList(const CommitHistory& history, const HistoryFilter& filter, const HistoryViewConfig& config,
                           QWidget* parent)
    : QWidget(parent), history_(history), filter_(filter), config_(config) {
    setObjectName(QStringLiteral("HistoryList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // An empty history shows only a centred message; no view, model or keyboard list is made.
    if (history_.commits.isEmpty()) {
        header_ = plainLabel(QStringLiteral("historyEmpty"), this);
        header_->setAlignment(Qt::AlignCenter);
        header_->setWordWrap(true);
        column->addWidget(header_, 1);
        refreshTexts();
        return;
    }

    // Search results skip the lane layout, so their graph column is one lane wide: columnWidth(1)
    // is 24.
    if (!filter_.isSearch()) graphRows_ = layoutGraph(history_.commits);
    int widest = 1;
    for (const GraphRow& row : std::as_const(graphRows_)) widest = std::max(widest, row.width);
    graphColumnWidth_ = GraphPainter::columnWidth(graphRows_.isEmpty() ? 1 : widest);

    header_ = plainLabel(QStringLiteral("historyHeader"), this);
    header_->setProperty("textStyle", QStringLiteral("labelMedium"));
    header_->setContentsMargins(12, 0, 12, 0);
    column->addWidget(header_);

    // Created without a parent; below it is either handed to the keyboard list or parented to this
    // list.
    auto* view = new CommitListView(nullptr);
    view_ = view;
    view_->setObjectName(QStringLiteral("historyRows"));
    view_->setUniformItemSizes(true);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Each scroll step moves half a row.
    view_->verticalScrollBar()->setSingleStep(CommitRow::height / 2);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view selects nothing: the selection is kept in selectedIndex_ and painted by CommitRow.
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setMouseTracking(true);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setTextElideMode(Qt::ElideNone);
    // The model and the delegate are children of the view and end with it.
    model_ = new HistoryModel(&history_.commits, view_);
    rows_ = new CommitRow(*this, view_);
    view_->setModel(model_);
    view_->setItemDelegate(rows_);
    view->onSecondaryClick = [this](int row, const QPoint& globalPosition) {
        // The row comes from a valid index, so it is in range for the commit list.
        if (config_.commitMenu) config_.commitMenu(history_.commits[row], globalPosition);
    };
    view->onOpen = [this](int row) { openOrSelect(row); };
    connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) openOrSelect(index.row());
    });

    // With a selection callback, a keyboard list wraps the view and takes the keys and the focus.
    // Without one, the view itself takes the focus.
    if (config_.selection) {
        keyboard_ = new KeyboardList(this);
        keyboard_->setObjectName(QStringLiteral("historyKeyboardList"));
        keyboard_->setChild(view_);
        keyboard_->setItemCount(int(history_.commits.size()));
        keyboard_->setOnSelect([this](int i) { _select(i); });
        keyboard_->setOnMenu([this, view](int row) {
            if (config_.commitMenu && row < int(history_.commits.size())) {
                config_.commitMenu(history_.commits[row], view->menuPoint(row));
            }
        });
        column->addWidget(keyboard_, 1);
    } else {
        view_->setParent(this);
        view_->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(view_, 1);
    }
    // Resolves the selected index and wires the keyboard callbacks.
    setConfig(config_);
    refreshTexts();
}

// The search, all-refs and selected-refs cases each have a text for a complete list and one for a
// cut-off list when hasMore is set.
QString HistoryList::_header(const AppLocalizations& texts, int count, const HistoryFilter& filter, bool hasMore) {
    if (filter.isSearch()) return hasMore ? texts.historySearchTruncated(count) : texts.historyMatches(count);
    if (filter.refs.isEmpty()) return hasMore ? texts.historyLatestOfAll(count) : texts.historyCountOfAll(count);
    return hasMore ? texts.historyLatestOfSelected(count) : texts.historyCountOfSelected(count);
}

QWidget* HistoryList::focusTarget() const {
    if (keyboard_) return keyboard_;
    return view_;
}

void HistoryList::setConfig(const HistoryViewConfig& config) {
    config_ = config;
    // Reset first; it stays -1 when there is no id or the id is not among the loaded commits.
    selectedIndex_ = -1;
    if (config_.selectedCommitId) {
        for (qsizetype i = 0; i < history_.commits.size(); ++i) {
            if (history_.commits[i].id == *config_.selectedCommitId) {
                selectedIndex_ = int(i);
                break;
            }
        }
    }
    if (keyboard_) {
        keyboard_->setSelectedIndex(selectedIndex_);
        const auto fileList = config_.fileListFocus;
        // Activating a row and pressing the right arrow both go to the file list when the config
        // gives one. Otherwise both callbacks are cleared.
        keyboard_->setOnActivate(fileList ? KeyboardList::IndexCallback([fileList](int) { fileList(); })
                                          : KeyboardList::IndexCallback());
        keyboard_->setOnRight(fileList ? KeyboardList::Callback(fileList) : KeyboardList::Callback());
    }
    // Repaints, so the selection tint moves to the new row.
    if (view_) view_->viewport()->update();
}

const QString& HistoryList::metaText(int row) const {
    // The cache is rebuilt full of null strings when the commit count changes; null means not
    // built yet, and an entry is filled on first use.
    if (metaTexts_.size() != history_.commits.size()) metaTexts_ = QList<QString>(history_.commits.size());
    QString& text = metaTexts_[row];
    if (text.isNull()) {
        const CommitNode& commit = history_.commits[row];
        text = commit.authorName + QStringLiteral(" · ") + formatDateTime(l10n(this), commit.date) +
               QStringLiteral(" · ") + commit.shortId();
    }
    return text;
}

void HistoryList::refreshTexts() {
    const AppLocalizations& texts = l10n(this);
    // The date pattern and the placeholder follow the language.
    metaTexts_.clear();
    noMessage_ = texts.historyNoMessage();
    if (history_.commits.isEmpty()) {
        // An active filter gives the no-match text; no filter means the repository has no commits
        // yet.
        header_->setText(filter_.isActive() ? texts.historyNoCommitsFound() : texts.historyNoCommitsYet());
        return;
    }
    header_->setText(_header(texts, int(history_.commits.size()), filter_, history_.hasMore));
    if (view_) view_->viewport()->update();
}

void HistoryList::openOrSelect(int i) {
    // Rows outside the list are ignored.
    if (i < 0 || i >= history_.commits.size()) return;
    if (config_.selection) {
        config_.selection(history_.commits[i]);
    } else {
        emit opened(history_.commits[i]);
    }
}

void HistoryList::_select(int i) {
    if (i < 0 || i >= history_.commits.size()) return;
    if (config_.selection) config_.selection(history_.commits[i]);
    if (!view_) return;
    QScrollBar* bar = view_->verticalScrollBar();
    const int viewport = view_->viewport()->height();
    const int offset = bar->value();
    // Rows have a fixed height, so row i starts at height * i.
    const int top = CommitRow::height * i;
    int target = offset;
    // For example, with a height of 60, a 300-pixel viewport and offset 0, row 5 starts at 300.
    // Since 360 > 300, the target becomes 60.
    if (top < offset) {
        target = top;
    } else if (top + CommitRow::height > offset + viewport) {
        // Only a row whose bottom lies below the viewport moves the list, so that it
        // becomes the last visible row.
        target = top + CommitRow::height - viewport;
    }
    // Clamped to the scroll bar's range, so a row near the end cannot ask for more than the
    // maximum.
    target = std::clamp(target, 0, bar->maximum());
    if (target != offset) bar->setValue(target);
}

// ---- page -----------------------------------------------------------------------------

HistoryPage::HistoryPage(const QString& storedClonePath, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HistoryPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title is set from the current language now and updated by the watcher made on the first
    // show.
    bar_ = new AppBar(l10n(this).historyTitle(), this);
    column->addWidget(bar_);
    HistoryViewConfig config;
    config.storedClonePath = storedClonePath;
    view_ = new HistoryView(std::move(config), this);
    column->addWidget(view_, 1);
}

void HistoryPage::showEvent(QShowEvent* event) {
    // Created on the first show only; it updates the bar's title when the container notifies it.
    if (!watcher_) {
        watcher_ = new Watcher(ProviderContainer::of(this), this,
                               [this](Watcher&) { bar_->setTitle(l10n(this).historyTitle()); });
        followLocalization(this, watcher_);
    }
    QWidget::showEvent(event);
}

}  // namespace zorvik
