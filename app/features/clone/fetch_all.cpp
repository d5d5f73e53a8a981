/*
 * Fetches every registry entry that has a clone on this device, then summarises the outcome and
 * shows its details. `run` starts `workerCount` workers over one shared `Run`. Each worker takes
 * the next entry, lets `_fetch` find this device's clone record, check the folder's health and
 * fetch with that clone's credentials, and files the entry as fetched, skipped or failed.
 * `describeFetchAll` turns the collected result into one line of text. `FetchAllDetailsDialog`
 * lists the failures with their error texts and the clones skipped as unusable.
 */
#include "features/clone/fetch_all.h"

#include "core/storage/clone_locations.h"
#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/error_text/describe_error.h"
#include "features/repositories/repository_store.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

// Counts only skips for unusable clones; entries skipped as not cloned are left out, so
// `describeFetchAll` can tell the two kinds of empty run apart.
int FetchAllResult::unusable() const {
    int count = 0;
    for (const FetchSkip& skip : skipped) {
        if (skip.reason == SkipReason::cloneUnusable) ++count;
    }
    return count;
}

// What the workers of one run share. They run on the UI thread and interleave only
// at their waits, so no lock is needed.
struct FetchAll::Run {
    QList<RepoEntry> entries;
    Progress progress;
    // `next` is the index of the next entry any worker may take; `finished` counts entries done,
    // in whichever order they end, and feeds the progress callback.
    qsizetype next = 0;
    int finished = 0;
    FetchAllResult result;
};

FetchAll::FetchAll(std::shared_ptr<GitService> git, std::shared_ptr<RepositoryStore> store,
                   std::shared_ptr<AuthProfileService> profiles, std::shared_ptr<CloneLocations> locations, QString uid,
                   QString deviceId)
    : git_(std::move(git)),
      store_(std::move(store)),
      profiles_(std::move(profiles)),
      locations_(std::move(locations)),
      uid_(std::move(uid)),
      deviceId_(std::move(deviceId)) {}

// With an empty list every worker leaves its loop at once and the result stays empty. Results are
// appended in the order entries finish, not in list order.
QCoro::Task<FetchAllResult> FetchAll::run(QList<RepoEntry> entries, Progress progress) {
    auto shared = std::make_shared<Run>();
    shared->entries = std::move(entries);
    shared->progress = std::move(progress);
    // The workers start at once and run side by side; waiting for them one after
    // the other waits until all have ended.
    std::vector<QCoro::Task<>> workers;
    workers.reserve(workerCount);
    for (int i = 0; i < workerCount; ++i) workers.push_back(worker(shared));
    for (QCoro::Task<>& w : workers) {
        co_await w;
    }
    co_return shared->result;
}

QCoro::Task<> FetchAll::worker(std::shared_ptr<Run> run) {
    // Workers pull entries until none is left, so a worker whose fetches end quickly takes more
    // entries than a slow one.
    while (run->next < run->entries.size()) {
        // Taken before the first wait, so no entry is taken twice.
        const RepoEntry entry = run->entries.at(run->next);
        ++run->next;
        std::optional<SkipReason> skipped;
        std::exception_ptr failure;
        try {
            auto fetching = _fetch(entry);
            const std::optional<SkipReason> outcome = co_await fetching;
            skipped = outcome;
        } catch (...) {
            failure = std::current_exception();
        }
        // A thrown exception counts as a failure even when a skip reason was never reached; only a
        // normal return with no reason counts as fetched.
        if (failure) {
            run->result.failures.append(FetchFailure{entry.name(), failure});
        } else if (skipped) {
            run->result.skipped.append(FetchSkip{entry.name(), *skipped});
        } else {
            run->result.fetched.append(entry.name());
        }
        ++run->finished;
        // Example: after the second of five entries ends, the callback gets (2, 5).
        if (run->progress) run->progress(run->finished, int(run->entries.size()));
    }
}

// Answers a skip reason without fetching anything, or nothing after a fetch that succeeded. Errors
// from reading the record, resolving the path, the health check, the credentials or the fetch
// itself reach the worker, which records them as a failure.
QCoro::Task<std::optional<SkipReason>> FetchAll::_fetch(RepoEntry entry) {
    QFuture<std::optional<DeviceClone>> reading = store_->getClone(uid_, entry.id(), deviceId_);
    const std::optional<DeviceClone> clone = co_await reading;
    if (!clone) co_return SkipReason::notCloned;
    QFuture<QString> resolving = locations_->resolve(clone->path);
    const QString folder = co_await resolving;
    QFuture<CloneHealth> checking = git_->health(folder);
    const CloneHealth health = co_await checking;
    // Every health other than ok skips the entry as unusable, before any remote is read or any
    // network access is made.
    if (health != CloneHealth::ok) co_return SkipReason::cloneUnusable;

    std::optional<QString> origin;
    try {
        QFuture<QList<RemoteInfo>> listing = git_->remotes(folder);
        const QList<RemoteInfo> remotes = co_await listing;
        for (const RemoteInfo& remote : remotes) {
            // Only the first remote named "origin" is used; its address is passed on so the
            // credentials can follow it.
            if (remote.name == QLatin1String("origin")) {
                origin = remote.url;
                break;
            }
        }
    } catch (...) {
        // Without a readable origin the registry's address chooses the credentials.
    }
    auto asking = profiles_->credentialsForClone(uid_, entry, origin);
    const GitCredentialsPtr credentials = co_await asking;
    QFuture<void> fetching = git_->fetch(folder, credentials);
    co_await fetching;
    co_return std::nullopt;
}

QString describeFetchAll(const FetchAllResult& result, const AppLocalizations& texts) {
    const int unusable = result.unusable();
    // `unusable == 0` picks the "nothing cloned" text; otherwise the "nothing fetched" text is
    // used.
    if (result.nothingToDo()) return unusable == 0 ? texts.fetchAllNothingCloned() : texts.fetchAllNothingFetched();
    // The fetched count always comes first. Example: 3 fetched, 1 failed and 2 unusable give three
    // parts joined by ", ".
    QStringList parts{texts.fetchAllFetched(result.fetched.size())};
    if (!result.failures.isEmpty()) parts << texts.fetchAllFailed(result.failures.size());
    if (unusable > 0) parts << texts.fetchAllUnusable(unusable);
    return parts.join(QStringLiteral(", "));
}

// ---- the details dialog --------------------------------------------------------------

namespace {

QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

FetchAllDetailsDialog::FetchAllDetailsDialog(FetchAllResult result, QWidget* parent)
    : QDialog(parent), result_(std::move(result)) {
    setObjectName(QStringLiteral("fetchAllDetailsDialog"));
    // Texts come from the parent's localization scope when there is a parent, otherwise from the
    // dialog's own.
    const AppLocalizations& texts = l10n(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(texts.fetchDetailsTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = plainLabel(texts.fetchDetailsTitle(), QStringLiteral("fetchDetailsTitle"), this);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);

    auto* scroll = new FittingScrollArea(this);
    auto* content = new QWidget(scroll);
    // The fixed width makes the word-wrapped labels break at one width, whatever the length of the
    // names and errors.
    content->setFixedWidth(contentWidth);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    if (!result_.failures.isEmpty()) {
        auto* heading = plainLabel(texts.fetchDetailsFailed(), QStringLiteral("fetchDetailsFailed"), content);
        heading->setProperty("textStyle", QStringLiteral("titleSmall"));
        body->addWidget(heading);
        for (const FetchFailure& failure : result_.failures) {
            body->addSpacing(8);
            auto* name = plainLabel(failure.name, QStringLiteral("fetchDetailsFailureName"), content);
            QFont bold = name->font();
            bold.setWeight(QFont::DemiBold);
            name->setFont(bold);
            body->addWidget(name);
            auto* error = plainLabel(describeError(texts, failure.error), QStringLiteral("fetchDetailsFailureText"), content);
            error->setProperty("tone", QStringLiteral("error"));
            // The error text can be selected, so it can be copied out.
            error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            body->addWidget(error);
        }
    }
    // Only unusable clones are listed; entries skipped as not cloned don't appear in the dialog.
    QStringList unusable;
    for (const FetchSkip& skip : result_.skipped) {
        if (skip.reason == SkipReason::cloneUnusable) unusable << skip.name;
    }
    if (!unusable.isEmpty()) {
        // The extra gap appears only when the failure section stands above this one.
        if (!result_.failures.isEmpty()) body->addSpacing(16);
        auto* heading = plainLabel(texts.fetchDetailsSkipped(), QStringLiteral("fetchDetailsSkipped"), content);
        heading->setProperty("textStyle", QStringLiteral("titleSmall"));
        body->addWidget(heading);
        body->addSpacing(4);
        for (const QString& name : unusable) body->addWidget(plainLabel(name, QStringLiteral("fetchDetailsSkippedName"), content));
        body->addSpacing(4);
        auto* hint = plainLabel(texts.fetchDetailsHint(), QStringLiteral("fetchDetailsHint"), content);
        hint->setProperty("textStyle", QStringLiteral("bodySmall"));
        body->addWidget(hint);
    }
    body->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(texts.fetchDetailsClose(), this);
    close->setObjectName(QStringLiteral("fetchDetailsClose"));
    close->setFlat(true);
    close->setProperty("variant", QStringLiteral("text"));
    row->addWidget(close);
    column->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void FetchAllDetailsDialog::openFor(QWidget* parent, const FetchAllResult& result) {
    auto* dialog = new FetchAllDetailsDialog(result, parent);
    // The dialog deletes itself when closed, and the result of `openDialog` is discarded.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    (void)openDialog(dialog);
}

}  // namespace zorvik
