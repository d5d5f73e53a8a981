/*
 * Lists the change requests of a repository's remote as tiles, filtered as open, closed or all,
 * and creates new ones through a dialog. The constructor only builds widgets; the first show calls
 * start, which follows language changes, fills in texts and loads when the remote URL resolves to
 * a service. Each load raises generation_, clears requests_ and failure_ and shows the spinner,
 * then awaits the signed-in user and the service's listing; only the newest load stores its
 * outcome and calls build. build turns failure_ and requests_ into one of four views and replaces
 * the rows widget. _create takes the busy hold, asks through the dialog, may push the branch,
 * creates the request, reports the outcome and reloads.
 */
#include "features/change_requests/change_requests_page.h"

#include "core/async/guarded.h"
#include "core/git/git_service_provider.h"
#include "core/platform/desktop_launcher.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/storage/clone_locations.h"
#include "core/ui/app_bar.h"
#include "core/ui/elided_label.h"
#include "core/ui/load_states.h"
#include "core/ui/material_icons.h"
#include "core/ui/scheme_colors.h"
#include "features/auth/auth_providers.h"
#include "features/change_requests/new_request_dialog.h"
#include "features/error_text/describe_error.h"
#include "features/hosting/change_request_service.h"
#include "features/messages/show_app_message.h"
#include "l10n/localization_scope.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <stdexcept>

namespace zorvik {

namespace {

// Green for open, purple for merged: the colours these services use for the states.
QColor stateColour(ChangeRequestState state, const QPalette& palette) {
    // Each open and merged colour has a lighter shade for dark palettes and a deeper one for light
    // palettes; closed takes the scheme's error colour, and a value outside the enum gives an
    // invalid QColor.
    const bool dark = SchemeColors::isDark(palette);
    switch (state) {
    case ChangeRequestState::open: return dark ? QColor(0x66BB6A) : QColor(0x2E7D32);
    case ChangeRequestState::merged: return dark ? QColor(0xBA68C8) : QColor(0x8E24AA);
    case ChangeRequestState::closed: return SchemeColors::error(palette);
    }
    return {};
}

// Icon names go to MaterialIconLabel; a value outside the enum gives an empty name.
QString stateIcon(ChangeRequestState state) {
    switch (state) {
    case ChangeRequestState::open: return QStringLiteral("call_split");
    case ChangeRequestState::merged: return QStringLiteral("call_merge");
    case ChangeRequestState::closed: return QStringLiteral("cancel");
    }
    return {};
}

}  // namespace

// ---- tile ---------------------------------------------------------------------------------

RequestTile::RequestTile(ChangeRequest request, std::function<void()> onOpen, std::function<void()> onCopy,
                           QWidget* parent)
    : QFrame(parent), request_(std::move(request)), onOpen_(std::move(onOpen)), onCopy_(std::move(onCopy)) {
    setObjectName(QStringLiteral("changeRequestTile"));
    // StrongFocus lets the tile take keyboard focus, so keyPressEvent can open it with Enter or
    // Space.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(16);
    icon_ = new MaterialIconLabel(stateIcon(request_.state), 24, this);
    icon_->setObjectName(QStringLiteral("changeRequestState"));
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // Titles, branch names and authors are the server's text: plain, never markup.
    title_ = new ElidedLabel(titleText(), 2, this);
    title_->setObjectName(QStringLiteral("changeRequestTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    column->addWidget(title_);
    subtitle_ = plainLabel(QStringLiteral("changeRequestSubtitle"), this);
    subtitle_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    subtitle_->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(subtitle_);
    row->addLayout(column, 1);
    menu_ = new QToolButton(this);
    menu_->setObjectName(QStringLiteral("changeRequestMenu"));
    menu_->setIcon(MaterialIcons::icon(QStringLiteral("more_vert")));
    menu_->setPopupMode(QToolButton::InstantPopup);
    menu_->setAutoRaise(true);
    auto* menu = new QMenu(menu_);
    // Both actions start without text; retranslate fills them by position, the open action at
    // index 0 and copy at 1, so this order must stay.
    QAction* open = menu->addAction(QString());
    open->setObjectName(QStringLiteral("changeRequestOpen"));
    open->setData(QStringLiteral("open"));
    QAction* copy = menu->addAction(QString());
    copy->setObjectName(QStringLiteral("changeRequestCopy"));
    copy->setData(QStringLiteral("copy"));
    connect(open, &QAction::triggered, this, guarded("opening a request", [this] { onOpen_(); }));
    connect(copy, &QAction::triggered, this, guarded("copying a request's link", [this] { onCopy_(); }));
    menu_->setMenu(menu);
    row->addWidget(menu_, 0, Qt::AlignVCenter);
    // Runs once menu_ and its actions exist, so the guard in retranslate lets it through; it runs
    // again on palette and parent changes.
    retranslate();
}

QString RequestTile::titleText() const {
    // Number 42 with title "Fix login" gives "#42  Fix login", with two spaces after the number.
    return u'#' + QString::number(request_.number) + QStringLiteral("  ") + request_.title;
}

QString RequestTile::subtitleText() const {
    const AppLocalizations& texts = l10n(this);
    // Up to three lines: "source → target", the draft mark when isDraft, then author and date
    // joined by " · "; with neither author nor date the third line is left out.
    QStringList lines{request_.sourceBranch + QStringLiteral(" → ") + request_.targetBranch};
    if (request_.isDraft) lines << texts.changeRequestDraft();
    QStringList byline;
    if (request_.author) byline << *request_.author;
    // The server's time is shown in local time.
    if (request_.updatedAt) byline << formatDate(texts, request_.updatedAt->toLocalTime());
    if (!byline.isEmpty()) lines << byline.join(QStringLiteral(" · "));
    return lines.join(u'\n');
}

QString RequestTile::stateTooltip() const {
    const AppLocalizations& texts = l10n(this);
    switch (request_.state) {
    case ChangeRequestState::open: return texts.changeRequestStateOpen();
    case ChangeRequestState::merged: return texts.changeRequestStateMerged();
    case ChangeRequestState::closed: return texts.changeRequestStateClosed();
    }
    return {};
}

void RequestTile::retranslate() {
    if (!menu_) return;  // still being built
    const AppLocalizations& texts = l10n(this);
    icon_->setToolTip(stateTooltip());
    // The colour is recomputed on each call because it depends on whether the current palette is
    // dark.
    icon_->setColor(stateColour(request_.state, palette()));
    subtitle_->setText(subtitleText());
    menu_->setToolTip(texts.workspaceMoreActions());
    menu_->setAccessibleName(texts.workspaceMoreActions());
    // Index 0 is the open action and 1 the copy action, as added by the constructor.
    const QList<QAction*> actions = menu_->menu()->actions();
    actions[0]->setText(texts.changeRequestOpenInBrowser());
    actions[1]->setText(texts.changeRequestCopyLink());
    setAccessibleName(titleText());
}

void RequestTile::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // A palette change can switch between the dark and light colours; a parent change can put the
    // tile under another window whose language l10n then returns.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) retranslate();
}

void RequestTile::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Opens only if the left button is released inside the tile, so pressing and then dragging out
    // opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onOpen_();
}

void RequestTile::keyPressEvent(QKeyEvent* event) {
    // Only plain Enter, Return or Space open the tile; combinations with modifiers and all other
    // keys go on to QFrame.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        event->modifiers() == Qt::NoModifier) {
        onOpen_();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- page ---------------------------------------------------------------------------------

ChangeRequestsPage::ChangeRequestsPage(QString repoPath, QString remoteUrl, std::optional<QString> authProfileId,
                                       CredentialsCallback credentials, std::optional<QString> currentBranch,
                                       QStringList branches, QWidget* parent)
    : QWidget(parent),
      repoPath_(std::move(repoPath)),
      remoteUrl_(std::move(remoteUrl)),
      authProfileId_(std::move(authProfileId)),
      credentials_(std::move(credentials)),
      currentBranch_(std::move(currentBranch)),
      branches_(std::move(branches)) {
    setObjectName(QStringLiteral("ChangeRequestsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The title is empty until retranslate sets it.
    bar_ = new AppBar(QString(), this);
    refresh_ = bar_->addAction(QStringLiteral("refresh"), QString(), QStringLiteral("changeRequestsRefresh"));
    connect(refresh_, &QToolButton::clicked, this, guarded("reloading the requests", [this] { _reload(); }));
    outer->addWidget(bar_);

    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    outer->addWidget(body, 1);
    unsupported_ = centredMessage(QStringLiteral("changeRequestsNoIntegration"), body);
    stack_->addWidget(unsupported_);

    supportedBody_ = new QWidget(body);
    auto* column = new QVBoxLayout(supportedBody_);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    auto* segments = new QHBoxLayout;
    segments->setContentsMargins(16, 0, 16, 0);
    segments->setSpacing(0);
    filters_ = new QButtonGroup(this);
    filters_->setExclusive(true);
    // Button i gets id i, and idClicked casts that id to ChangeRequestFilter while filterButtons_
    // is indexed by int(filter_), so this order must match the enum's values.
    const std::array<const char*, 3> names{"changeRequestsFilterOpen", "changeRequestsFilterClosed",
                                           "changeRequestsFilterAll"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(supportedBody_);
        button->setObjectName(QString::fromLatin1(names[i]));
        button->setProperty("chip", true);
        // The segment property selects one of the stylesheet rules below: first, middle or last.
        button->setProperty("segment", i == 0   ? QStringLiteral("first")
                                       : i == 2 ? QStringLiteral("last")
                                                : QStringLiteral("middle"));
        button->setCheckable(true);
        button->setMinimumWidth(96);
        filters_->addButton(button, i);
        segments->addWidget(button);
        filterButtons_ << button;
    }
    // One joined control: only the outer corners are round.
    supportedBody_->setStyleSheet(QStringLiteral(
        "QPushButton[segment=\"first\"] { border-top-right-radius: 0px; border-bottom-right-radius: 0px; }"
        "QPushButton[segment=\"middle\"] { border-radius: 0px; border-left: none; }"
        "QPushButton[segment=\"last\"] { border-top-left-radius: 0px; border-bottom-left-radius: 0px; border-left: none; }"));
    segments->addStretch(1);
    column->addLayout(segments);
    connect(filters_, &QButtonGroup::idClicked, this, guarded("choosing a filter", [this](int id) {
                setFilter(static_cast<ChangeRequestFilter>(id));
            }));

    auto* listBox = new QWidget(supportedBody_);
    listStack_ = new QStackedLayout(listBox);
    loading_ = centredProgress(QStringLiteral("changeRequestsLoading"), listBox);
    listStack_->addWidget(loading_);
    failed_ = centredMessage(QStringLiteral("changeRequestsError"), listBox);
    listStack_->addWidget(failed_);
    empty_ = centredMessage(QStringLiteral("changeRequestsEmpty"), listBox);
    listStack_->addWidget(empty_);
    scroll_ = new QScrollArea(listBox);
    scroll_->setObjectName(QStringLiteral("changeRequestsList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    listStack_->addWidget(scroll_);
    column->addWidget(listBox, 1);
    stack_->addWidget(supportedBody_);

    // Child of the page itself rather than a layout, so it floats over the list; placeNewButton
    // keeps it in the bottom-right corner.
    new_ = new QPushButton(this);
    new_->setObjectName(QStringLiteral("changeRequestsNew"));
    new_->setProperty("variant", QStringLiteral("fab"));
    new_->setIcon(MaterialIcons::icon(QStringLiteral("add")));
    connect(new_, &QPushButton::clicked, this,
            guarded("new request", [this] { runDetached(_create(), "ChangeRequestsPage::_create"); }));

    // Without a resolvable service, refresh is off, "New" is hidden and the message takes the
    // place of the list; nothing loads until start.
    const bool supported = _supported();
    refresh_->setEnabled(supported);
    new_->setVisible(supported);
    stack_->setCurrentWidget(supported ? supportedBody_ : static_cast<QWidget*>(unsupported_));
    filterButtons_[int(filter_)]->setChecked(true);
}

bool ChangeRequestsPage::_supported() const {
    // Called at construction, start and each reload, so a remote without a matching service never
    // lists anything.
    return ChangeRequestService::resolve(remoteUrl_).has_value();
}

QList<RequestTile*> ChangeRequestsPage::tiles() const {
    // rows_ is null until the first non-empty list is built; direct children of rows are tiles and
    // dividers, and the type filter keeps only the tiles.
    return rows_ ? rows_->findChildren<RequestTile*>(Qt::FindDirectChildrenOnly) : QList<RequestTile*>();
}

void ChangeRequestsPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!started_) start();
    QWidget::showEvent(event);
    placeNewButton();
}

void ChangeRequestsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNewButton();
}

void ChangeRequestsPage::placeNewButton() {
    new_->adjustSize();
    // adjustSize first so the width includes the current text; the button keeps 24 px from the
    // right and bottom edges.
    new_->move(width() - new_->width() - 24, height() - new_->height() - 24);
    new_->raise();
}

void ChangeRequestsPage::start() {
    started_ = true;
    // Without a scope nothing is connected, and texts stay as first set; on a change build runs
    // after retranslate so tiles and error text are remade in the new language.
    if (LocalizationScope* scope = LocalizationScope::of(this)) {
        connect(scope, &LocalizationScope::changed, this, guarded("language", [this] {
                    retranslate();
                    build();
                }));
    }
    retranslate();
    // Unsupported remotes never load; their refresh button is disabled too.
    if (_supported()) _reload();
}

void ChangeRequestsPage::retranslate() {
    const AppLocalizations& texts = l10n(this);
    bar_->setTitle(texts.changeRequestsTitle());
    refresh_->setToolTip(texts.changeRequestsRefresh());
    refresh_->setAccessibleName(texts.changeRequestsRefresh());
    new_->setText(texts.changeRequestsNew());
    filterButtons_[0]->setText(texts.changeRequestsFilterOpen());
    filterButtons_[1]->setText(texts.changeRequestsFilterClosed());
    filterButtons_[2]->setText(texts.changeRequestsFilterAll());
    unsupported_->setText(texts.changeRequestsNoIntegration());
    empty_->setText(texts.changeRequestsEmpty());
    // New text can change the button's width, so it is placed again.
    placeNewButton();
}

void ChangeRequestsPage::setFilter(ChangeRequestFilter filter) {
    // Also starts a new load when the chosen filter is the one already shown.
    filter_ = filter;
    filterButtons_[int(filter_)]->setChecked(true);
    _reload();
}

void ChangeRequestsPage::_reload() {
    if (!_supported()) return;
    runDetached(_load(), "ChangeRequestsPage::_load");
}

QCoro::Task<> ChangeRequestsPage::_load() {
    // A newer listing replaces this one; only the newest is shown.
    const int generation = ++generation_;
    // With both cleared, build shows the loading view while the listing runs.
    requests_.reset();
    failure_ = nullptr;
    build();
    QPointer<ChangeRequestsPage> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    // Copied so the listing keeps the filter it began with even if filter_ changes meanwhile.
    const ChangeRequestFilter filter = filter_;
    std::optional<QList<ChangeRequest>> requests;
    std::exception_ptr failure;
    try {
        // Held for the whole listing, also when the provider builds a new one meanwhile.
        const std::shared_ptr<ChangeRequestService> service = container->read(changeRequestServiceProvider);
        auto waitingForUser = container->future(authStateProvider);
        const std::optional<cloud::CloudUser> user = co_await waitingForUser;
        // No signed-in user becomes a failure, shown in the error view like any listing error.
        if (!user) throw std::logic_error("Nicht angemeldet");
        // If the page was destroyed while waiting for the user, no listing is requested.
        if (!self) co_return;
        QCoro::Task<QList<ChangeRequest>> listing = service->list(user->uid, filter, remoteUrl_, authProfileId_);
        QList<ChangeRequest> listed = co_await listing;
        requests = std::move(listed);
    } catch (...) {
        failure = std::current_exception();
    }
    // Neither a destroyed page nor a superseded load writes anything.
    if (!self || generation != self->generation_) co_return;
    // After a failure requests stays empty, so build reaches its failure branch first.
    self->requests_ = std::move(requests);
    self->failure_ = failure;
    self->build();
}

void ChangeRequestsPage::build() {
    const AppLocalizations& texts = l10n(this);
    // Order matters: a failure wins, no list yet means loading, an empty list shows the empty
    // message, and only a non-empty list builds tiles.
    if (failure_) {
        failed_->setText(describeError(texts, failure_));
        listStack_->setCurrentWidget(failed_);
        return;
    }
    if (!requests_) {
        listStack_->setCurrentWidget(loading_);
        return;
    }
    if (requests_->isEmpty()) {
        listStack_->setCurrentWidget(empty_);
        return;
    }
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("changeRequestsRows"));
    // In the window before the tiles are made: they read the window's language.
    scroll_->setWidget(rows);  // the previous rows go with their widget
    // Points at the new rows widget, which tiles() reads.
    rows_ = rows;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 88);  // room under the last tile for the "New" button
    column->setSpacing(0);
    // Tiles keep only a QPointer, so clicks after the page is gone do nothing.
    QPointer<ChangeRequestsPage> self(this);
    for (qsizetype i = 0; i < requests_->size(); ++i) {
        const ChangeRequest& request = requests_->at(i);
        // A divider before every tile except the first: n tiles get n - 1 dividers.
        if (i > 0) {
            auto* divider = new QFrame(rows);
            divider->setProperty("divider", true);
            divider->setFixedHeight(1);
            column->addWidget(divider);
        }
        // The callbacks hold the URL by value, not the request from requests_, which a later load
        // replaces.
        const QString url = request.webUrl;
        auto* tile = new RequestTile(
            request,
            [self, url] {
                if (self) runDetached(self->_open(url), "ChangeRequestsPage::_open");
            },
            [self, url] {
                if (self) self->_copy(url);
            },
            rows);
        column->addWidget(tile);
    }
    column->addStretch(1);
    listStack_->setCurrentWidget(scroll_);
}

QCoro::Task<> ChangeRequestsPage::_open(QString url) {
    QPointer<ChangeRequestsPage> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<DesktopLauncher> launcher =
            ProviderContainer::of(this).read(desktopLauncherProvider);
        QFuture<void> opening = launcher->openUrl(url);
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // A successful open shows nothing; an error is reported only while the page still exists.
    if (!failure || !self) co_return;
    const AppLocalizations& texts = l10n(self);
    showAppMessage(self, ProviderContainer::of(self), texts.errorWithMessage(describeError(texts, failure)), true);
}

void ChangeRequestsPage::_copy(const QString& url) {
    // Puts the request's web URL on the clipboard and confirms with a message.
    QGuiApplication::clipboard()->setText(url);
    showAppMessage(this, ProviderContainer::of(this), l10n(this).changeRequestLinkCopied());
}

void ChangeRequestsPage::setPageBusy(bool busy) {
    // Only turns "New" off; _create also refuses while pageBusy_ is set.
    pageBusy_ = busy;
    new_->setEnabled(!busy);
}

QCoro::Task<> ChangeRequestsPage::_create() {
    // Nothing starts while the opening screen runs something of its own.
    if (pageBusy_) co_return;
    // Held from before the dialog: its branch may be pushed, and nothing else of the
    // repository starts meanwhile.
    BusyHold hold = holdFrom(holdBusy_);
    // A refused hold starts nothing, not even the dialog.
    if (!hold) co_return;
    QPointer<ChangeRequestsPage> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    auto asking = showNewRequestDialog(this, branches_, currentBranch_);
    const std::optional<NewRequest> answer = co_await asking;
    // Cancelling the dialog, or the page or container going away meanwhile, ends here without a
    // message.
    if (!answer || !self || !container) co_return;
    auto waitingForUser = container->future(authStateProvider);
    const std::optional<cloud::CloudUser> user = co_await waitingForUser;
    // Without a signed-in user creation stops silently, unlike _load, which shows an error.
    if (!user || !self || !container) co_return;

    std::exception_ptr failure;
    std::optional<ChangeRequest> created;
    try {
        const std::shared_ptr<ChangeRequestService> service = container->read(changeRequestServiceProvider);
        // Pushing happens only when the dialog's push-first box was checked.
        if (answer->pushFirst) {
            const std::shared_ptr<CloneLocations> locations = container->read(cloneLocationsProvider);
            const std::shared_ptr<GitService> git = container->read(gitServiceProvider);
            // The repository path is resolved to its local folder first, then credentials come
            // from the owner's callback.
            QFuture<QString> resolving = locations->resolve(repoPath_);
            const QString folder = co_await resolving;
            if (!self) co_return;
            QCoro::Task<GitCredentialsPtr> building = credentials_();
            const GitCredentialsPtr credentials = co_await building;
            // Pushes the request's source branch before the service is asked to create it.
            QFuture<void> pushing = git->pushBranch(folder, answer->request.source, credentials);
            co_await pushing;
            if (!self) co_return;
        }
        QCoro::Task<ChangeRequest> creating = service->create(user->uid, remoteUrl_, authProfileId_, answer->request);
        ChangeRequest made = co_await creating;
        created = std::move(made);
    } catch (...) {
        failure = std::current_exception();
    }
    // Released after success and failure alike, before messages and the reload.
    hold.reset();
    if (!self || !container) co_return;
    const AppLocalizations& texts = l10n(self);
    if (failure) {
        showAppMessage(self, *container, texts.errorWithMessage(describeError(texts, failure)), true);
        co_return;
    }
    // No failure means create returned, so created holds a value here.
    showAppMessage(self, *container, texts.changeRequestCreated(QString::number(created->number)));
    // The list is reloaded with the current filter; the new request shows only if that filter
    // includes it.
    self->_reload();
}

}  // namespace zorvik
