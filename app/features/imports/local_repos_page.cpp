/*
 * Lets the user pick a folder, lists the git repositories found below it as tickable rows and adds
 * the ticked ones. startLocalImport picks the folder and pushes the page. The first show runs
 * _load, which waits for the signed-in user, the device identity and the repository registry, then
 * scans; showList then makes one LocalRepoRow per candidate. selection_ holds the ticked paths,
 * busy_ locks the page while _add runs, and generation_ drops the answer of a superseded load.
 * build chooses the view and refreshControls pushes selection and busy state into every button and
 * row.
 */
#include "features/imports/local_repos_page.h"

#include "core/async/guarded.h"
#include "core/device/device_identity.h"
#include "core/platform/directory_picker.h"
#include "core/state/provider_container.h"
#include "core/telemetry/analytics_service.h"
#include "core/ui/app_bar.h"
#include "core/ui/load_states.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "features/auth/auth_providers.h"
#include "features/error_text/describe_error.h"
#include "features/imports/import_list_frame.h"
#include "features/repositories/repository_providers.h"
#include "l10n/localization_scope.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <stdexcept>

namespace zorvik {

namespace {

// There is one note per state; the empty fallback is only for a value outside the enum.
QString noteFor(const AppLocalizations& texts, LocalRepoState state) {
    switch (state) {
    case LocalRepoState::newRepo: return texts.localImportStateNew();
    case LocalRepoState::linkable: return texts.localImportStateLinkable();
    case LocalRepoState::alreadyHere: return texts.localImportStateAlreadyHere();
    case LocalRepoState::duplicate: return texts.localImportStateDuplicate();
    case LocalRepoState::noRemote: return texts.localImportStateNoRemote();
    }
    return {};
}

// Takes the part after the last slash: "/home/a/repo" gives "repo", while a path ending in a slash
// gives the whole path back rather than an empty name.
QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    return name.isEmpty() ? path : name;
}

}  // namespace

// ---- LocalRepoRow -------------------------------------------------------------------

LocalRepoRow::LocalRepoRow(LocalRepoCandidate candidate, QWidget* parent)
    : QWidget(parent), candidate_(std::move(candidate)) {
    setObjectName(QStringLiteral("localRepoRow"));
    setProperty("path", candidate_.path);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(2);
    check_ = new QCheckBox(this);
    check_->setObjectName(QStringLiteral("localRepoCheck"));
    // The folder's name is the box's text, so a click on it ticks as well and a screen
    // reader names the box.
    check_->setText(baseName(candidate_.path));
    column->addWidget(check_, 0, Qt::AlignLeft);
    // The row only reports its path and new state; the page decides what the selection becomes.
    connect(check_, &QCheckBox::toggled, this, guarded("ticking a found repository", [this](bool on) {
                emit toggled(candidate_.path, on);
            }));

    // The lines below stand under the name, not under the box.
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    // The box width plus the gap before its text, so the note, path and address start where the
    // name does.
    const int indent = check_->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check_) +
                       check_->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check_);
    lines->setContentsMargins(indent, 0, 0, 0);
    note_ = plainLabel(QStringLiteral("localRepoNote"), this);
    note_->setWordWrap(true);
    lines->addWidget(note_);
    auto* path = plainLabel(QStringLiteral("localRepoPath"), this);
    path->setText(candidate_.path);
    path->setProperty("textStyle", QStringLiteral("bodySmall"));
    path->setProperty("tone", QStringLiteral("variant"));
    path->setWordWrap(true);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(path);
    if (candidate_.url) {
        auto* url = plainLabel(QStringLiteral("localRepoUrl"), this);
        url->setText(*candidate_.url);
        url->setProperty("textStyle", QStringLiteral("bodySmall"));
        url->setProperty("tone", QStringLiteral("variant"));
        url->setWordWrap(true);
        url->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(url);
    }
    column->addLayout(lines);
    retranslate();
}

// A repository already here is always shown ticked, whatever the selection. The box is enabled
// only for importable candidates, and only while the page is not busy.
void LocalRepoRow::setState(bool selected, bool busy) {
    const bool here = candidate_.state == LocalRepoState::alreadyHere;
    // Blocked so that setting the box emits no toggled signal that would feed back into the page's
    // selection.
    const QSignalBlocker quiet(check_);
    check_->setChecked(selected || here);
    check_->setEnabled(candidate_.importable() && !busy);
}

void LocalRepoRow::retranslate() {
    note_->setText(noteFor(l10n(this), candidate_.state));
    paintNote();
}

void LocalRepoRow::paintNote() {
    QFont font = note_->font();
    font.setWeight(QFont::DemiBold);
    note_->setFont(font);
    // The primary colour marks what can be added.
    note_->setProperty("tone", candidate_.importable() ? QStringLiteral("primary") : QString());
    // Unpolish and polish make the style read the changed tone property again; without them the
    // colour would stay as it was.
    note_->style()->unpolish(note_);
    note_->style()->polish(note_);
}

void LocalRepoRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

// ---- LocalReposPage ------------------------------------------------------------------

LocalReposPage::LocalReposPage(QString root, QWidget* parent) : QWidget(parent), root_(std::move(root)) {
    setObjectName(QStringLiteral("LocalReposPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    bar_->setSubtitle(root_);
    refresh_ = bar_->addAction(QStringLiteral("refresh"), QString(), QStringLiteral("localImportRefresh"));
    connect(refresh_, &QToolButton::clicked, this, guarded("searching again", [this] { _reload(); }));
    outer->addWidget(bar_);

    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    outer->addWidget(body, 1);

    loading_ = centredProgressWithText(QStringLiteral("localImportLoading"), QStringLiteral("localImportSearching"), body);
    // Looked up by object name inside the widget centredProgressWithText built, so its text can be
    // set on each retranslate.
    loadingText_ = loading_->findChild<QLabel*>(QStringLiteral("localImportSearching"));
    stack_->addWidget(loading_);

    failed_ = new QWidget(body);
    failed_->setObjectName(QStringLiteral("localImportFailed"));
    auto* failedColumn = new QVBoxLayout(failed_);
    failedColumn->setContentsMargins(24, 24, 24, 24);
    failedColumn->addStretch(1);
    failedText_ = plainLabel(QStringLiteral("localImportError"), failed_);
    failedText_->setWordWrap(true);
    failedText_->setAlignment(Qt::AlignCenter);
    failedText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    failedColumn->addWidget(failedText_);
    retry_ = new QPushButton(failed_);
    retry_->setObjectName(QStringLiteral("localImportRetry"));
    connect(retry_, &QPushButton::clicked, this, guarded("searching again", [this] { _reload(); }));
    failedColumn->addWidget(retry_, 0, Qt::AlignHCenter);
    failedColumn->addStretch(1);
    stack_->addWidget(failed_);

    listPage_ = new QWidget(body);
    listPage_->setObjectName(QStringLiteral("localImportList"));
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 8, 0, 0);
    listColumn->setSpacing(4);
    // Built here, once the list's column exists, because the frame adds its rows straight into
    // that column.
    frame_.emplace(listColumn, listPage_,
                   ImportListFrame::Names{QStringLiteral("localImportHeader"), QStringLiteral("localImportToggleAll"),
                                          QStringLiteral("localImportTruncated"), QStringLiteral("localImportAdd")});
    connect(frame_->toggle(), &QPushButton::clicked, this, guarded("selecting all", [this] { toggleAll(); }));
    auto* scroll = new QScrollArea(listPage_);
    scroll->setObjectName(QStringLiteral("localImportRows"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    rowsBox_ = new QWidget;
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // The stretch stays last; rows are inserted before it, so a short list sits at the top.
    rows_->addStretch(1);
    scroll->setWidget(rowsBox_);
    listColumn->addWidget(scroll, 1);
    connect(frame_->addBottom(listColumn), &QPushButton::clicked, this,
            guarded("adding local repositories", [this] { runDetached(_add(), "LocalReposPage::_add"); }));
    stack_->addWidget(listPage_);
    // The page starts on the loading view, and nothing is searched until it is first shown.
    stack_->setCurrentWidget(loading_);
}

void LocalReposPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) {
        started_ = true;
        retranslate();
        _reload();
    }
    QWidget::showEvent(event);
}

void LocalReposPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && started_) retranslate();
}

void LocalReposPage::retranslate() {
    const AppLocalizations& texts = l10n(this);
    bar_->setTitle(texts.localImportTitle());
    refresh_->setToolTip(texts.localImportSearchAgain());
    refresh_->setAccessibleName(texts.localImportSearchAgain());
    loadingText_->setText(texts.localImportSearching());
    retry_->setText(texts.localImportTryAgain());
    for (LocalRepoRow* row : rowsBox_->findChildren<LocalRepoRow*>()) row->retranslate();
    // build renews the texts that depend on the result, such as the count and the notice.
    build();
}

void LocalReposPage::_reload() {
    // Ignored while an add runs; a new search starts with nothing ticked.
    if (busy_) return;
    selection_.clear();
    runDetached(_load(), "LocalReposPage::_load");
}

QCoro::Task<> LocalReposPage::_load() {
    // Each load takes a new number, and only the latest load may write its answer.
    const int generation = ++generation_;
    result_.reset();
    failure_ = nullptr;
    // With the result and the failure cleared, build shows the loading view again.
    build();
    QPointer<LocalReposPage> self(this);
    // Weak pointers are used because the page or the container may be destroyed while the awaits
    // below are pending.
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    const QString root = root_;
    std::optional<LocalScanResult> result;
    std::exception_ptr failure;
    try {
        auto waitingForUser = container->future(authStateProvider);
        const std::optional<cloud::CloudUser> user = co_await waitingForUser;
        // Not being signed in counts as a failure and is shown on the failure view with its
        // message.
        if (!user) throw std::runtime_error("Nicht angemeldet");
        // A container that has gone ends the load quietly and leaves the page as it is.
        if (!container) co_return;
        auto identifying = container->future(deviceIdentityProvider);
        const DeviceIdentity device = co_await identifying;
        if (!container) co_return;
        // Only once the registry is there: before it, every registered repository would
        // look new.
        auto listing = container->future(repositoriesProvider);
        const QList<RepoEntry> entries = co_await listing;
        if (!container) co_return;
        QSet<QString> known;
        // The ids of registered repositories, passed to the scan with the folder, the device id
        // and the user id.
        for (const RepoEntry& entry : entries) known.insert(entry.id());
        const std::shared_ptr<LocalReposService> service = container->read(localReposServiceProvider);
        QCoro::Task<LocalScanResult> scanning = service->scan(root, device.id(), known, user->uid);
        LocalScanResult scanned = co_await scanning;
        result = std::move(scanned);
    } catch (...) {
        // Any failure is kept and shown instead of a list.
        failure = std::current_exception();
    }
    // For example, with two searches started as numbers 1 and 2, if number 1 finishes last it
    // finds generation_ at 2 and writes nothing.
    if (!self || generation != self->generation_) co_return;
    self->result_ = std::move(result);
    self->failure_ = failure;
    self->showList();
}

void LocalReposPage::showList() {
    // The rows are made once per search; ticking only changes their state.
    for (LocalRepoRow* row : rowsBox_->findChildren<LocalRepoRow*>(Qt::FindDirectChildrenOnly)) {
        rows_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    QList<LocalRepoRow*> made;
    if (result_) {
        int index = 0;
        for (const LocalRepoCandidate& candidate : result_->candidates) {
            auto* row = new LocalRepoRow(candidate, rowsBox_);
            connect(row, &LocalRepoRow::toggled, this, &LocalReposPage::toggle);
            // Inserted by index before the trailing stretch, in the scan's order.
            rows_->insertWidget(index++, row);
            made << row;
        }
    }
    // The rows come after the page's other controls were made: put them between the
    // selection toggle and the add button, where they stand.
    QWidget* previous = frame_->toggle();
    for (LocalRepoRow* row : made) {
        // Chains each box after the previous one: toggle, first box, and so on, last box, add
        // button.
        QWidget::setTabOrder(previous, row->checkBox());
        previous = row->checkBox();
    }
    QWidget::setTabOrder(previous, frame_->add());
    build();
}

void LocalReposPage::build() {
    const AppLocalizations& texts = l10n(this);
    if (failure_) {
        // A failure wins over any result.
        failedText_->setText(texts.localImportSearchFailed(describeError(texts, failure_)));
        stack_->setCurrentWidget(failed_);
    } else if (!result_) {
        stack_->setCurrentWidget(loading_);
    } else {
        const int total = int(result_->candidates.size());
        // With 3 candidates of which 2 can be imported, the count text gets 3 and 2; with none,
        // the nothing-found text is shown.
        frame_->count()->setText(total > 0 ? texts.localImportFound(total, importableCount())
                                            : texts.localImportNothingFound());
        frame_->truncated()->setVisible(result_->truncated);
        // The notice text is set even when hidden, and it gets the number of candidates.
        frame_->truncated()->setText(texts.localImportTruncated(total));
        stack_->setCurrentWidget(listPage_);
    }
    refreshControls();
}

void LocalReposPage::refreshControls() {
    const AppLocalizations& texts = l10n(this);
    refresh_->setEnabled(!busy_);
    retry_->setEnabled(!busy_);
    // No result counts as nothing to tick, which hides the toggle.
    const int importable = result_ ? importableCount() : 0;
    frame_->refresh(texts, busy_, selection_.size(), importable > 0,
                    allImportableSelected() ? texts.localImportClearSelection() : texts.localImportSelectAll());
    for (LocalRepoRow* row : rowsBox_->findChildren<LocalRepoRow*>(Qt::FindDirectChildrenOnly)) {
        // Rows read their tick from selection_, so after each change the boxes match it.
        row->setState(selection_.contains(row->candidate().path), busy_);
    }
}

int LocalReposPage::importableCount() const {
    int count = 0;
    if (result_) {
        for (const LocalRepoCandidate& c : result_->candidates) count += c.importable() ? 1 : 0;
    }
    return count;
}

// This is vacuously true when nothing can be imported; the toggle is hidden then anyway.
bool LocalReposPage::allImportableSelected() const {
    if (!result_) return false;
    for (const LocalRepoCandidate& c : result_->candidates) {
        if (c.importable() && !selection_.contains(c.path)) return false;
    }
    return true;
}

void LocalReposPage::toggle(const QString& path, bool selected) {
    // Changes made while an add runs are ignored.
    if (busy_) return;
    if (selected) {
        selection_.insert(path);
    } else {
        selection_.remove(path);
    }
    refreshControls();
}

void LocalReposPage::toggleAll() {
    if (busy_ || !result_) return;
    // If all importable ones are ticked, the toggle clears everything; otherwise it adds every
    // importable path to what is ticked.
    if (allImportableSelected()) {
        selection_.clear();
    } else {
        for (const LocalRepoCandidate& c : result_->candidates) {
            if (c.importable()) selection_.insert(c.path);
        }
    }
    refreshControls();
}

QCoro::Task<> LocalReposPage::_add() {
    // A second press during an add, or before a result exists, does nothing.
    if (busy_ || !result_) co_return;
    QPointer<LocalReposPage> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    auto waitingForUser = container->future(authStateProvider);
    const std::optional<cloud::CloudUser> user = co_await waitingForUser;
    // Checked again after the wait. A sign-out, a page or container that has gone, an add already
    // running, or a reload that cleared the result each ends the add without effect.
    if (!user || !self || !container || busy_ || !result_) co_return;
    QList<LocalRepoCandidate> chosen;
    // Chosen in the scan's order, keeping only paths still in the selection.
    for (const LocalRepoCandidate& c : result_->candidates) {
        if (selection_.contains(c.path)) chosen << c;
    }
    // Set before the import is awaited, so refreshControls disables every button and box until the
    // import ends.
    busy_ = true;
    refreshControls();
    std::exception_ptr failure;
    int count = 0;
    try {
        auto identifying = container->future(deviceIdentityProvider);
        const DeviceIdentity device = co_await identifying;
        if (!container) co_return;
        const std::shared_ptr<LocalReposService> service = container->read(localReposServiceProvider);
        QCoro::Task<int> importing = service->import(user->uid, device, chosen);
        const int imported = co_await importing;
        count = imported;
        // The event is logged only while the container still exists; the count is the number the
        // import reported.
        if (container) {
            (void)container->read(analyticsProvider)
                ->logEvent(QStringLiteral("local_repositories_added"), {{QStringLiteral("count"), count}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // On failure the page unlocks and stays open with a notice, so the user can try again.
    if (failure) {
        self->busy_ = false;
        self->refreshControls();
        const AppLocalizations& texts = l10n(self);
        showPlainNotice(self, texts.errorWithMessage(describeError(texts, failure)));
        co_return;
    }
    // On success the page closes and hands the imported count to whoever pushed it.
    if (Navigator* navigator = Navigator::of(self)) navigator->pop(count);
}

// ---- the entry -------------------------------------------------------------------------

QCoro::Task<> startLocalImport(QWidget* context, ProviderContainer& container) {
    QPointer<QWidget> caller(context);
    QPointer<ProviderContainer> alive(&container);
    // Texts are read before the picker is awaited, while the context is known to exist.
    const AppLocalizations& texts = l10n(context);
    auto picking = container.read(directoryPickerProvider)->pickDirectory(texts.localImportChooseFolder());
    const std::optional<QString> folder = co_await picking;
    // A cancelled or empty choice, or a caller or container that has gone meanwhile, ends without
    // a page.
    if (!folder || folder->isEmpty() || !caller || !alive) co_return;
    Navigator* navigator = Navigator::of(caller);
    if (!navigator) co_return;
    QFuture<QVariant> pushed = navigator->push(new LocalReposPage(*folder));
    const QVariant result = co_await pushed;
    // Only a valid result, such as the count _add pops with, leads to the added notice.
    if (!caller || !result.isValid()) co_return;
    showPlainNotice(caller, l10n(caller).localImportAdded(result.toInt()));
}

}  // namespace zorvik
