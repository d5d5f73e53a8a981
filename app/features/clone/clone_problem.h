#pragma once

// A clone on this device that can no longer be used: what happened, what each way
// out means, and the two ways out (a new clone, or removing this device's
// assignment), as a dialog for the repository list and as a page for the workspace.

#include "core/git/git_enums.h"
#include "core/state/provider_container.h"
#include "features/repositories/repo_entry.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace zorvik {

class AppLocalizations;
class MaterialIconLabel;

enum class CloneProblemChoice { reclone, forget };

// What is wrong with the clone in `path`, in the UI language.
QString describeCloneProblem(CloneHealth health, const QString& path, const AppLocalizations& texts);
// What a new clone or a removed assignment means for that health; empty for ok.
QString cloneProblemConsequence(CloneHealth health, const AppLocalizations& texts);

// Explains the problem of the clone at `storedPath` and offers its ways out; true
// when the assignment was removed or a new clone made. Failures of removing the
// assignment reach the caller.
QCoro::Task<bool> showCloneProblemDialog(QWidget* context, ProviderContainer& container, QString storedPath,
                                         RepoEntry entry, CloneHealth health);
// Carries a choice out: `forget` removes this device's clone document (true),
// `reclone` opens the clone dialog and answers its result.
QCoro::Task<bool> _apply(QWidget* context, ProviderContainer& container, RepoEntry entry, CloneProblemChoice choice);

// The page the workspace shows in place of its content when the clone cannot be
// opened. It watches the clone's health and folder; "Check again" runs `onRetry`,
// and after a new clone or a removed assignment it runs `onDone`. A failing removal
// is shown as a notice.
class CloneProblemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 480;

    CloneProblemView(RepoEntry entry, QString storedPath, std::exception_ptr error, std::function<void()> onRetry,
                     std::function<void()> onDone, QWidget* parent = nullptr);

    const RepoEntry& entry() const { return entry_; }
    const QString& storedPath() const { return storedPath_; }
    // Whether the health is known and not ok.
    bool hasProblem() const { return problem_; }

    QCoro::Task<> _reclone();
    QCoro::Task<> _forget();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();

    RepoEntry entry_;
    QString storedPath_;
    std::exception_ptr error_;
    std::function<void()> onRetry_;
    std::function<void()> onDone_;
    bool started_ = false;
    bool problem_ = false;
    bool working_ = false;

    MaterialIconLabel* icon_;
    QLabel* title_;
    QLabel* description_;
    QLabel* consequence_;
    QPushButton* retry_;
    QPushButton* reclone_;
    QPushButton* forget_;
    QToolButton* detailsToggle_;
    QLabel* details_;
};

}  // namespace zorvik
