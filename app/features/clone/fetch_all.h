#pragma once

// Fetching "origin" of every registry entry that this device has a usable clone
// of, three repositories at a time, and the summary of the outcome.

#include "core/git/git_service.h"
#include "features/repositories/repo_entry.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zorvik {

class AppLocalizations;
class AuthProfileService;
class CloneLocations;
class RepositoryStore;

enum class SkipReason { notCloned, cloneUnusable };

struct FetchSkip {
    QString name;
    SkipReason reason;
};

// The error object itself; describeError renders it when shown.
struct FetchFailure {
    QString name;
    std::exception_ptr error;
};

// Each list in the order the entries finished.
struct FetchAllResult {
    QStringList fetched;
    QList<FetchFailure> failures;
    QList<FetchSkip> skipped;

    // Skips alone count as nothing done.
    bool nothingToDo() const { return fetched.isEmpty() && failures.isEmpty(); }
    // The skips whose clone is not usable.
    int unusable() const;
    // Something the user should look at: a failure or an unusable clone.
    bool hasProblems() const { return !failures.isEmpty() || unusable() > 0; }
};

// One fetch run over a list of entries; made anew for every run.
class FetchAll {
public:
    static constexpr int workerCount = 3;
    using Progress = std::function<void(int finished, int total)>;

    FetchAll(std::shared_ptr<GitService> git, std::shared_ptr<RepositoryStore> store,
             std::shared_ptr<AuthProfileService> profiles, std::shared_ptr<CloneLocations> locations, QString uid,
             QString deviceId);

    // Never fails for the failure of one repository. The object must live until the
    // returned task has ended.
    QCoro::Task<FetchAllResult> run(QList<RepoEntry> entries, Progress progress);
    // None when the entry was fetched, the reason when it was skipped; any other
    // outcome is thrown.
    QCoro::Task<std::optional<SkipReason>> _fetch(RepoEntry entry);

private:
    struct Run;
    QCoro::Task<> worker(std::shared_ptr<Run> run);

    std::shared_ptr<GitService> git_;
    std::shared_ptr<RepositoryStore> store_;
    std::shared_ptr<AuthProfileService> profiles_;
    std::shared_ptr<CloneLocations> locations_;
    QString uid_;
    QString deviceId_;
};

// The one-line summary of a run.
QString describeFetchAll(const FetchAllResult& result, const AppLocalizations& texts);

// What went wrong in a run: each failure with its error, and the clones that could
// not be used.
class FetchAllDetailsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int contentWidth = 440;

    FetchAllDetailsDialog(FetchAllResult result, QWidget* parent);
    const FetchAllResult& result() const { return result_; }

    // Opens the dialog over `parent` (window-modal, without blocking).
    static void openFor(QWidget* parent, const FetchAllResult& result);

private:
    FetchAllResult result_;
};

}  // namespace zorvik
