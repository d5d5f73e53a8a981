#pragma once

#include "features/imports/import_list_frame.h"
#include "features/imports/local_repos_service.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class ProviderContainer;

// One found folder: a checkbox with the folder's name, the state's note, the path and
// the origin address. Only importable folders can be ticked; one that is here already
// shows ticked and cannot be changed.
class LocalRepoRow : public QWidget {
    Q_OBJECT
public:
    LocalRepoRow(LocalRepoCandidate candidate, QWidget* parent = nullptr);

    const LocalRepoCandidate& candidate() const { return candidate_; }
    QCheckBox* checkBox() const { return check_; }
    // Ticked, and whether the user may change it.
    void setState(bool selected, bool busy);
    void retranslate();

signals:
    void toggled(const QString& path, bool selected);

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintNote();

    LocalRepoCandidate candidate_;
    QCheckBox* check_;
    QLabel* note_;
};

// Searches the chosen folder for git repositories, shows where each stands and
// registers the chosen ones on this device. Pops with the number of folders recorded,
// or nothing when the user leaves.
class LocalReposPage : public QWidget {
    Q_OBJECT
public:
    explicit LocalReposPage(QString root, QWidget* parent = nullptr);

    const QString& root() const { return root_; }
    bool isBusy() const { return busy_; }
    const QSet<QString>& selection() const { return selection_; }
    // The finished search; none while it runs or after it failed.
    const std::optional<LocalScanResult>& result() const { return result_; }

    // Starts a new search, forgetting the selection.
    void _reload();
    QCoro::Task<> _load();
    QCoro::Task<> _add();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void showList();
    void refreshControls();
    void retranslate();
    void toggle(const QString& path, bool selected);
    void toggleAll();
    int importableCount() const;
    bool allImportableSelected() const;

    QString root_;
    bool started_ = false;
    bool busy_ = false;
    int generation_ = 0;
    std::optional<LocalScanResult> result_;
    std::exception_ptr failure_;
    QSet<QString> selection_;

    AppBar* bar_;
    QToolButton* refresh_;
    QStackedLayout* stack_;
    QWidget* loading_;
    QLabel* loadingText_;
    QWidget* failed_;
    QLabel* failedText_;
    QPushButton* retry_;
    QWidget* listPage_;
    std::optional<ImportListFrame> frame_;
    QWidget* rowsBox_ = nullptr;
    QVBoxLayout* rows_;
};

// The add menu's "Local repositories": asks for a folder, opens the page on it and
// reports the number added as a plain notice over `context`.
QCoro::Task<> startLocalImport(QWidget* context, ProviderContainer& container);

}  // namespace zorvik
