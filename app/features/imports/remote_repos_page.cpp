/*
 * Lists the repositories of one hosting account, lets the user tick those not yet in the registry,
 * and adds the ticked ones. The page watches the registry through a Watcher and loads the account
 * listing through RemoteRepoService; rows are built only once both are known, filtered by the
 * search text, and handed to RemoteRepoModel as pointers into the listing. RemoteRepoDelegate
 * paints each row and caches description line counts, and RemoteRepoListView turns clicks and
 * Space into toggles of the page's selection set, which the model reads through a pointer. A
 * stacked layout switches between loading, failure and list, and _add writes the selection to the
 * store and pops the page with the count.
 */
#include "features/imports/remote_repos_page.h"

#include "core/async/guarded.h"
#include "core/git/url_rules.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/telemetry/analytics_service.h"
#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_bar.h"
#include "core/ui/load_states.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/auth_profiles/profile_dialog.h"
#include "features/error_text/describe_error.h"
#include "features/imports/import_list_frame.h"
#include "features/hosting/remote_api_exception.h"
#include "features/hosting/remote_provider.h"
#include "features/hosting/remote_repo_service.h"
#include "features/repositories/repo_entry.h"
#include "features/repositories/repository_providers.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace zorvik {

namespace {

constexpr int kPad = 16;
constexpr int kBox = 18;
constexpr int kGap = 12;
constexpr int kLineGap = 2;

// Theme colours follow whether the given palette is dark, so painting matches the palette of the
// widget being drawn.
const ColorScheme& schemeOf(const QPalette& palette) {
    return AppTheme::cached(SchemeColors::isDark(palette)).scheme;
}

// Builds the registry id from the clone address with credentials removed, so a token in the
// address does not change the id used for the listed flag and the selection.
QString idOf(const RemoteRepo& repo) {
    return RepoEntry::idFor(url_rules::withoutCredentials(repo.cloneUrl));
}

QFont titleFont(const QFont& base) {
    return TextStyles::font(base, TextStyles::bodyLarge, QFont::Medium);
}
QFont noteFont(const QFont& base) {
    return TextStyles::font(base, TextStyles::bodySmall, QFont::DemiBold);
}
QFont bodyFont(const QFont& base) {
    return TextStyles::font(base, TextStyles::bodyMedium);
}
QFont smallFont(const QFont& base) {
    return TextStyles::font(base, TextStyles::bodySmall);
}

// The description cut to at most two lines of `width`, the second ending in "…"
// when more was left.
QStringList twoLines(const QString& text, const QFont& font, int width) {
    QStringList lines;
    // A zero or negative width yields no lines, so the row gets no description height.
    if (width <= 0) return lines;
    // Newlines become spaces and runs of blanks collapse, so the layout breaks only by width.
    const QString flat = QString(text).replace(u'\n', u' ').simplified();
    QTextLayout layout(flat, font);
    layout.beginLayout();
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        QString part = flat.mid(line.textStart(), line.textLength());
        // Only the second line is elided, and only when text remains after it: everything from
        // that line's start is cut to the width with a trailing ellipsis. A description three
        // lines long at this width shows line one as laid out and line two ending in "…".
        if (lines.size() == 1 && line.textStart() + line.textLength() < flat.size()) {
            part = QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
        }
        lines << part.trimmed();
    }
    layout.endLayout();
    return lines;
}

int textWidth(const QStyleOptionViewItem& option) {
    const int width = option.widget ? option.widget->width() : option.rect.width();
    // The text column is the row width less both paddings, the checkbox and the gap: 16+18+12+16 =
    // 62, so a 400-wide list leaves 338; never below zero.
    return std::max(0, width - kPad - kBox - kGap - kPad);
}

}  // namespace

// ---- model ---------------------------------------------------------------------------

int RemoteRepoModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant RemoteRepoModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole: return row.repo->fullName;
    case Qt::AccessibleTextRole: return row.repo->fullName;
    case listedRole: return row.listed;
    // Rows already listed always show ticked; others are ticked when the page's selection, read
    // through a pointer, holds their id.
    case selectedRole: return row.listed || (selection_ && selection_->contains(row.id));
    // Listed rows can never be changed, and no row can while the page writes.
    case enabledRole: return !row.listed && !busy_;
    default: return {};
    }
}

void RemoteRepoModel::setRows(QList<Row> rows) {
    // A full reset suits rows that are replaced wholesale and may point into a different listing.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void RemoteRepoModel::setSelection(const QSet<QString>* selection, bool busy) {
    // Only a pointer to the page's set is kept; the change signal over every row makes the view
    // repaint all checkboxes for the new ticks and busy state.
    selection_ = selection;
    busy_ = busy;
    if (!rows_.isEmpty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

// ---- delegate -------------------------------------------------------------------------

QString RemoteRepoDelegate::metaLine(const AppLocalizations& texts, const RemoteRepo& repo) {
    QStringList parts;
    // Parts appear in a fixed order, joined by a middle dot; an empty result means the row has no
    // meta line.
    if (repo.isPrivate) parts << texts.remoteImportPrivate();
    if (repo.isFork) parts << texts.remoteImportFork();
    if (repo.isArchived) parts << texts.remoteImportArchived();
    if (repo.lastActivity) parts << texts.remoteImportActivity(formatDate(texts, repo.lastActivity->toLocalTime()));
    return parts.join(QStringLiteral(" · "));
}

QSize RemoteRepoDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* repo = static_cast<const RemoteRepoModel*>(index.model())->row(index.row()).repo;
    // Height mirrors paint: 10 above, the title, then each further line adds kLineGap plus its
    // font height, and 10 below. A title of 20, two description lines of 16 and no note or meta
    // gives 10+20+2×18+10 = 76.
    int height = 10 + QFontMetrics(titleFont(option.font)).height();
    if (index.data(RemoteRepoModel::listedRole).toBool()) height += kLineGap + QFontMetrics(noteFont(option.font)).height();
    if (repo->description) {
        const QFont font = bodyFont(option.font);
        height += descriptionLines(*repo, font, textWidth(option)) * (kLineGap + QFontMetrics(font).height());
    }
    const QWidget* widget = option.widget;
    // Without a widget there are no texts to look up, so no meta line is counted; paint skips it
    // the same way.
    if (widget && !metaLine(l10n(widget), *repo).isEmpty()) height += kLineGap + QFontMetrics(smallFont(option.font)).height();
    return QSize(0, height + 10);
}

int RemoteRepoDelegate::descriptionLines(const RemoteRepo& repo, const QFont& font, int width) const {
    // Keyed by the listing's own element, which lives as long as the rows showing it.
    const auto cached = lines_.constFind(&repo);
    // A cached count is reused only for the same width, since wrapping depends on it; any other
    // width recounts and replaces the entry.
    if (cached != lines_.constEnd() && cached->first == width) return cached->second;
    const int count = repo.description ? int(twoLines(*repo.description, font, width).size()) : 0;
    lines_.insert(&repo, {width, count});
    return count;
}

void RemoteRepoDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const ColorScheme& scheme = schemeOf(option.palette);
    const auto* repo = static_cast<const RemoteRepoModel*>(index.model())->row(index.row()).repo;
    const bool listed = index.data(RemoteRepoModel::listedRole).toBool();
    const bool ticked = index.data(RemoteRepoModel::selectedRole).toBool();
    const bool enabled = index.data(RemoteRepoModel::enabledRole).toBool();
    const QRect rect = option.rect;
    // Hover is a 6% tint of the onSurface colour.
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = scheme.onSurface;
        hover.setAlphaF(0.06);
        painter->fillRect(rect, hover);
    }

    QStyleOptionButton box;
    box.rect = QRect(rect.left() + kPad, rect.top() + 10 + 1, kBox, kBox);
    // Ticked and enabled come from the model's roles, so listed rows draw checked and greyed, and
    // every row greys while busy.
    box.state = (ticked ? QStyle::State_On : QStyle::State_Off) | (enabled ? QStyle::State_Enabled : QStyle::State_None);
    box.palette = option.palette;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);

    const int x = rect.left() + kPad + kBox + kGap;
    const int width = textWidth(option);
    int y = rect.top() + 10;
    // Draws one elided line at the running y and moves y down by its height plus kLineGap,
    // matching the sizes summed in sizeHint.
    auto line = [&](const QFont& font, const QColor& colour, const QString& text) {
        painter->setFont(font);
        painter->setPen(colour);
        const QFontMetrics metrics(font);
        painter->drawText(QRect(x, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(text, Qt::ElideRight, width));
        y += metrics.height() + kLineGap;
    };
    line(titleFont(option.font), scheme.onSurface, repo->fullName);
    if (listed) line(noteFont(option.font), scheme.primary, l10n(widget).remoteImportAlreadyListed());
    if (repo->description) {
        for (const QString& part : twoLines(*repo->description, bodyFont(option.font), width)) {
            line(bodyFont(option.font), scheme.onSurfaceVariant, part);
        }
    }
    const QString meta = widget ? metaLine(l10n(widget), *repo) : QString();
    if (!meta.isEmpty()) line(smallFont(option.font), scheme.onSurfaceVariant, meta);
    // The focus ring appears only on the current, selected row while the list has focus.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected)) {
        FocusRing::paintInRow(painter, rect, scheme.primary);
    }
    painter->restore();
}

// ---- list -----------------------------------------------------------------------------

RemoteRepoListView::RemoteRepoListView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("remoteImportRows"));
    setFrameShape(QFrame::NoFrame);
    // Rows differ in height (note, description, meta), so each is measured.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Rows change height with the width (the description wraps).
    setResizeMode(QListView::Adjust);
}

void RemoteRepoListView::keyPressEvent(QKeyEvent* event) {
    // Space without modifiers toggles the current row instead of the view's own handling; other
    // keys go to QListView.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        emit toggleRequested(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void RemoteRepoListView::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first so the clicked row becomes current before the toggle; a left
    // release anywhere on a row toggles it.
    QListView::mouseReleaseEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) emit toggleRequested(index.row());
}

// ---- page -----------------------------------------------------------------------------

RemoteReposPage::RemoteReposPage(AuthProfile profile, QWidget* parent)
    : QWidget(parent), profile_(std::move(profile)) {
    setObjectName(QStringLiteral("RemoteReposPage"));
    // The body below the app bar stacks three views: loading, failure and list.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    bar_->setSubtitle(profile_.displayName());
    reload_ = bar_->addAction(QStringLiteral("refresh"), QString(), QStringLiteral("remoteImportReload"));
    connect(reload_, &QToolButton::clicked, this, guarded("reloading the account", [this] { _reload(); }));
    outer->addWidget(bar_);

    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    outer->addWidget(body, 1);

    loading_ = centredProgressWithText(QStringLiteral("remoteImportLoading"), QStringLiteral("remoteImportLoadingText"), body);
    loadingText_ = loading_->findChild<QLabel*>(QStringLiteral("remoteImportLoadingText"));
    stack_->addWidget(loading_);

    // The failure: centred, at most 480 wide, scrolling when the window is small.
    auto* failedScroll = new QScrollArea(body);
    failedScroll->setObjectName(QStringLiteral("remoteImportFailed"));
    failedScroll->setWidgetResizable(true);
    failedScroll->setFrameShape(QFrame::NoFrame);
    failed_ = new QWidget;
    auto* failedOuter = new QHBoxLayout(failed_);
    auto* failedBox = new QWidget(failed_);
    failedBox->setMaximumWidth(480);
    auto* failedColumn = new QVBoxLayout(failedBox);
    failedColumn->setContentsMargins(24, 24, 24, 24);
    failedColumn->setSpacing(12);
    failedColumn->addStretch(1);
    auto* icon = new MaterialIconLabel(QStringLiteral("cloud_off"), 48, failedBox);
    icon->setColor(SchemeColors::error(palette()));
    failedColumn->addWidget(icon, 0, Qt::AlignHCenter);
    failedTitle_ = plainLabel(QStringLiteral("remoteImportErrorTitle"), failedBox);
    failedTitle_->setProperty("textStyle", QStringLiteral("titleMedium"));
    failedTitle_->setAlignment(Qt::AlignCenter);
    failedTitle_->setWordWrap(true);
    failedColumn->addWidget(failedTitle_);
    failedText_ = plainLabel(QStringLiteral("remoteImportError"), failedBox);
    failedText_->setAlignment(Qt::AlignCenter);
    failedText_->setWordWrap(true);
    failedText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    failedColumn->addWidget(failedText_);
    credentials_ = new QPushButton(failedBox);
    credentials_->setObjectName(QStringLiteral("remoteImportCredentials"));
    connect(credentials_, &QPushButton::clicked, this,
            guarded("editing credentials", [this] { runDetached(editCredentials(), "RemoteReposPage::editCredentials"); }));
    failedColumn->addWidget(credentials_, 0, Qt::AlignHCenter);
    retry_ = new QPushButton(failedBox);
    retry_->setObjectName(QStringLiteral("remoteImportRetry"));
    connect(retry_, &QPushButton::clicked, this, guarded("loading the account again", [this] { _reload(); }));
    failedColumn->addWidget(retry_, 0, Qt::AlignHCenter);
    failedColumn->addStretch(1);
    failedOuter->addWidget(failedBox);
    failedScroll->setWidget(failed_);
    stack_->addWidget(failedScroll);
    // The stack's page is the scroll area, so failed_ is repointed to it; the inner widget stays
    // as the scroll area's child.
    failed_ = failedScroll;

    listPage_ = new QWidget(body);
    listPage_->setObjectName(QStringLiteral("remoteImportList"));
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 8, 0, 0);
    listColumn->setSpacing(4);
    searchField_ = new QLineEdit(listPage_);
    searchField_->setObjectName(QStringLiteral("remoteImportSearch"));
    searchField_->setClearButtonEnabled(true);
    searchField_->addAction(MaterialIcons::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    // Each keystroke rebuilds the rows; the selection is kept, including ids the filter now hides.
    connect(searchField_, &QLineEdit::textChanged, this, guarded("searching the account", [this](const QString& text) {
                search_ = text;
                refilter();
            }));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kPad, 0, kPad, 0);
    searchRow->addWidget(searchField_);
    listColumn->addLayout(searchRow);
    frame_.emplace(listColumn, listPage_,
                   ImportListFrame::Names{QStringLiteral("remoteImportCount"), QStringLiteral("remoteImportToggle"),
                                          QStringLiteral("remoteImportTruncated"), QStringLiteral("remoteImportAdd")});
    connect(frame_->toggle(), &QPushButton::clicked, this,
            guarded("selecting the visible", [this] { toggleVisible(); }));
    auto* listBox = new QWidget(listPage_);
    listStack_ = new QStackedLayout(listBox);
    model_ = new RemoteRepoModel(this);
    list_ = new RemoteRepoListView(listBox);
    list_->setModel(model_);
    // The delegate is parented to the list and holds the per-repository line-count cache that
    // _load clears.
    delegate_ = new RemoteRepoDelegate(list_);
    list_->setItemDelegate(delegate_);
    connect(list_, &RemoteRepoListView::toggleRequested, this, guarded("ticking a repository", [this](int row) { toggle(row); }));
    listStack_->addWidget(list_);
    nothingFound_ = centredMessage(QStringLiteral("remoteImportNothingFound"), listBox);
    listStack_->addWidget(nothingFound_);
    listColumn->addWidget(listBox, 1);
    connect(frame_->addBottom(listColumn), &QPushButton::clicked, this,
            guarded("adding repositories of the account", [this] { runDetached(_add(), "RemoteReposPage::_add"); }));
    stack_->addWidget(listPage_);
    // Loading shows until the first build decides otherwise.
    stack_->setCurrentWidget(loading_);
}

void RemoteReposPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) start();
    QWidget::showEvent(event);
}

void RemoteReposPage::start() {
    started_ = true;
    // The callback runs again whenever the registry value or the language changes. A loaded
    // registry replaces the id set; an error counts only once loading has ended; while loading,
    // the last known ids are kept. Each run retranslates and rebuilds the rows, so listed flags
    // follow the registry.
    watcher_ = new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        const AsyncValue<QList<RepoEntry>> entries = w.watch(repositoriesProvider);
        if (const QList<RepoEntry>* list = entries.valueOrNull()) {
            QSet<QString> ids;
            for (const RepoEntry& entry : *list) ids.insert(entry.id());
            registry_ = std::move(ids);
            registryFailure_ = nullptr;
        } else if (entries.hasError() && !entries.isLoading()) {
            registryFailure_ = entries.error();
        } else {
            registryFailure_ = nullptr;
        }
        retranslate();
        refilter();
    });
    // The listing is fetched once here; later fetches come from the reload and retry buttons and
    // credential edits.
    _reload();
}

void RemoteReposPage::retranslate() {
    const AppLocalizations& texts = l10n(this);
    const std::optional<RemoteProvider> family = RemoteProvider::forHost(profile_.host);
    bar_->setTitle(texts.remoteImportTitle(family ? family->label() : profile_.host));
    reload_->setToolTip(texts.remoteImportReload());
    reload_->setAccessibleName(texts.remoteImportReload());
    loadingText_->setText(texts.remoteImportLoading(profile_.host));
    searchField_->setPlaceholderText(texts.remoteImportSearch());
    failedTitle_->setText(texts.remoteImportErrorTitle());
    retry_->setText(texts.localImportTryAgain());
    nothingFound_->setText(texts.remoteImportNothingFound());
}

void RemoteReposPage::_reload() {
    // Ignored while adding, so the selection being written is not cleared.
    if (busy_) return;
    selection_.clear();
    // A registry that failed is asked again along with the account.
    if (registryFailure_ && !registry_) ProviderContainer::of(this).invalidate(repositoriesProvider);
    runDetached(_load(), "RemoteReposPage::_load");
}

QCoro::Task<> RemoteReposPage::_load() {
    // Each load takes a new generation; when a later load or the page's end overtakes this one,
    // its result is dropped at the check below.
    const int generation = ++generation_;
    // Rows are cleared before the listing they point into is reset, and build then shows loading,
    // or a registry failure if one stands.
    model_->setRows({});
    delegate_->forget();
    listing_.reset();
    failure_ = nullptr;
    build();
    QPointer<RemoteReposPage> self(this);
    std::optional<RemoteRepoList> listing;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<RemoteRepoService> service = ProviderContainer::of(this).read(remoteRepoServiceProvider);
        QCoro::Task<RemoteRepoList> listingTask = service->list(profile_);
        RemoteRepoList listed = co_await listingTask;
        listing = std::move(listed);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may be gone, and another load may have started, while the listing was awaited.
    if (!self || generation != self->generation_) co_return;
    // The line-count cache is keyed by listing element addresses, which the new listing may reuse,
    // so it is cleared again before the swap.
    self->delegate_->forget();
    self->listing_ = std::move(listing);
    self->failure_ = failure;
    self->refilter();
}

void RemoteReposPage::refilter() {
    QList<RemoteRepoModel::Row> rows;
    // No rows until both the listing and the registry are known. The query is trimmed and
    // lowercased and matched as a substring of the full name or the description: "Api " matches
    // "org/API-tools".
    if (listing_ && registry_) {
        const QString query = search_.trimmed().toLower();
        for (const RemoteRepo& repo : listing_->repos) {
            if (!query.isEmpty() && !repo.fullName.toLower().contains(query) &&
                !(repo.description && repo.description->toLower().contains(query))) {
                continue;
            }
            const QString id = idOf(repo);
            // Rows hold pointers into listing_, so listing_ must not change while they exist;
            // _load empties the model first.
            rows.append({&repo, id, registry_->contains(id)});
        }
    }
    model_->setRows(std::move(rows));
    build();
}

// True only when at least one unlisted row is visible and every such row is ticked; no selectable
// rows gives false.
bool RemoteReposPage::allVisibleSelectable() const {
    bool any = false;
    for (int i = 0; i < model_->rowCount(); ++i) {
        const RemoteRepoModel::Row& row = model_->row(i);
        if (row.listed) continue;
        any = true;
        if (!selection_.contains(row.id)) return false;
    }
    return any;
}

void RemoteReposPage::build() {
    const AppLocalizations& texts = l10n(this);
    // An account failure wins; a registry failure shows only when no registry ids are known.
    const std::exception_ptr failure = failure_ ? failure_ : registry_ ? nullptr : registryFailure_;
    if (failure) {
        failedText_->setText(describeError(texts, failure));
        bool missingToken = false;
        bool rejected = false;
        // Rethrowing sorts the failure: a missing token or an unauthorized or forbidden answer
        // offers the credentials button, any other failure only the retry.
        try {
            std::rethrow_exception(failure);
        } catch (const MissingTokenException&) {
            missingToken = true;
        } catch (const RemoteApiException& e) {
            rejected = e.kind() == RemoteErrorKind::unauthorized || e.kind() == RemoteErrorKind::forbidden;
        } catch (...) {
        }
        credentials_->setVisible(missingToken || rejected);
        credentials_->setText(missingToken ? texts.remoteImportEnterToken() : texts.remoteImportEditCredentials());
        // With the credentials button first, the retry is the quiet one.
        retry_->setProperty("variant", missingToken || rejected ? QStringLiteral("outlined") : QString());
        // Unpolish and polish make the style reapply rules that depend on the variant property.
        retry_->style()->unpolish(retry_);
        retry_->style()->polish(retry_);
        stack_->setCurrentWidget(failed_);
    } else if (!listing_ || !registry_) {
        // Until the registry is known nothing may be chosen: a registered repository
        // would look new and be written over.
        stack_->setCurrentWidget(loading_);
    } else {
        const int total = int(listing_->repos.size());
        // The count reads visible out of total, for example 3 of 40 while searching; an empty
        // account shows the none text.
        frame_->count()->setText(total > 0 ? texts.remoteImportCount(model_->rowCount(), total) : texts.remoteImportNone());
        frame_->truncated()->setVisible(listing_->truncated);
        frame_->truncated()->setText(texts.remoteImportTruncated(total));
        // An empty filter result shows the nothing-found message in place of the list.
        listStack_->setCurrentWidget(model_->rowCount() > 0 ? static_cast<QWidget*>(list_) : nothingFound_);
        stack_->setCurrentWidget(listPage_);
    }
    refreshControls();
}

void RemoteReposPage::refreshControls() {
    const AppLocalizations& texts = l10n(this);
    reload_->setEnabled(!busy_);
    bool selectable = false;
    // The toggle button is usable only if some visible row is not listed.
    for (int i = 0; i < model_->rowCount() && !selectable; ++i) selectable = !model_->row(i).listed;
    // Its label is clear when all visible selectable rows are ticked and select-all otherwise,
    // matching what toggleVisible will do.
    frame_->refresh(texts, busy_, selection_.size(), selectable,
                    allVisibleSelectable() ? texts.localImportClearSelection() : texts.remoteImportSelectAllVisible());
    // Passing the busy flag disables every checkbox during a write.
    model_->setSelection(&selection_, busy_);
}

void RemoteReposPage::toggle(int row) {
    // Toggles are refused while writing, before the registry is known, out of range, and on listed
    // rows.
    if (busy_ || !registry_ || row < 0 || row >= model_->rowCount()) return;
    const RemoteRepoModel::Row& r = model_->row(row);
    if (r.listed) return;
    if (selection_.contains(r.id)) {
        selection_.remove(r.id);
    } else {
        selection_.insert(r.id);
    }
    refreshControls();
}

void RemoteReposPage::toggleVisible() {
    if (busy_ || !registry_) return;
    // Only visible rows change; ticks hidden by the search stay. If every visible selectable row
    // is ticked it clears them, else it ticks them all.
    const bool clear = allVisibleSelectable();
    for (int i = 0; i < model_->rowCount(); ++i) {
        const RemoteRepoModel::Row& row = model_->row(i);
        if (row.listed) continue;
        if (clear) {
            selection_.remove(row.id);
        } else {
            selection_.insert(row.id);
        }
    }
    refreshControls();
}

QCoro::Task<> RemoteReposPage::editCredentials() {
    QPointer<RemoteReposPage> self(this);
    auto asking = ProfileDialog::ask(this, profile_);
    const std::optional<AuthProfile> edited = co_await asking;
    if (!self) co_return;
    // A cancelled dialog keeps the profile, but the account is still loaded again.
    if (edited) self->profile_ = *edited;
    self->_reload();
}

QCoro::Task<> RemoteReposPage::_add() {
    if (busy_ || !listing_ || !registry_) co_return;
    QPointer<RemoteReposPage> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    // Waits for the signed-in user; afterwards the user, page, container and listing are checked
    // again, and a write started meanwhile makes this call stop.
    auto waitingForUser = container->future(authStateProvider);
    const std::optional<cloud::CloudUser> user = co_await waitingForUser;
    if (!user || !self || !container || busy_ || !listing_) co_return;

    QList<const RemoteRepo*> chosen;
    // The choice runs over the whole listing, not only visible rows, so ticks hidden by the search
    // are added too.
    for (const RemoteRepo& repo : listing_->repos) {
        if (selection_.contains(idOf(repo))) chosen << &repo;
    }
    if (chosen.isEmpty()) co_return;
    // Whatever follows the first write reads only these copies: the page may be
    // closed (Escape, back) while the registry writes.
    const AuthProfile profile = profile_;
    QHash<QString, int> names;
    // Names are counted so that a name shared by two chosen repositories uses the full name: two
    // chosen "api" repositories of different owners register as "a/api" and "b/api".
    for (const RemoteRepo* repo : chosen) ++names[repo->name];
    // The profile's token may only travel to its own server over HTTPS: any other
    // clone address is registered without the profile.
    QList<RegistryItem> withProfile;
    QList<RegistryItem> without;
    for (const RemoteRepo* repo : chosen) {
        const RegistryItem item{names.value(repo->name) > 1 ? repo->fullName : repo->name, repo->cloneUrl};
        const bool https = repo->cloneUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        (https && AuthProfileService::_isHostOf(profile, repo->cloneUrl) ? withProfile : without) << item;
    }
    // busy_ locks toggles, reload and the add button, and on success stays set while the page
    // pops.
    busy_ = true;
    refreshControls();
    std::exception_ptr failure;
    int count = 0;
    try {
        const std::shared_ptr<RepositoryStore> store = container->read(repositoryStoreProvider);
        if (!withProfile.isEmpty()) {
            // Entries on the profile's server carry its id; the rest are written without one, and
            // count sums what each write reports.
            QFuture<int> adding = store->addMany(user->uid, withProfile, profile.id);
            const int added = co_await adding;
            count += added;
        }
        if (!without.isEmpty()) {
            QFuture<int> adding = store->addMany(user->uid, without);
            const int added = co_await adding;
            count += added;
        }
        // The analytics event names the provider family in lower case, or other for an unknown
        // host.
        if (container) {
            const std::optional<RemoteProvider> family = RemoteProvider::forHost(profile.host);
            const QString provider = family ? family->label().toLower() : QStringLiteral("other");
            (void)container->read(analyticsProvider)
                ->logEvent(QStringLiteral("remote_repositories_added"),
                           {{QStringLiteral("count"), count}, {QStringLiteral("provider"), provider}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the page is gone nothing more is shown; writes already done stay.
    if (!self) co_return;
    if (failure) {
        // A failure unlocks the page, keeps the selection and shows the described error as a
        // notice.
        self->busy_ = false;
        self->refreshControls();
        const AppLocalizations& texts = l10n(self);
        showPlainNotice(self, texts.errorWithMessage(describeError(texts, failure)));
        co_return;
    }
    // The page pops with the number the store reported added.
    if (Navigator* navigator = Navigator::of(self)) navigator->pop(count);
}

}  // namespace zorvik
