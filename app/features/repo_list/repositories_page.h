#pragma once

#include "core/git/git_enums.h"
#include "core/git/git_models.h"
#include "core/state/provider_container.h"
#include "features/repositories/repo_entry.h"
#include "features/repositories/repository_store.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QFrame>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class EmptyState;
class SyncLine;
class Watcher;
class ElidedText;

enum class AddAction { url, remote, local };
enum class MenuAction { credentials, settings, gitTest, signOut };

// What the add dialog answers: both trimmed, the name possibly empty.
struct NewRepo {
    QString url;
    QString name;
};

// The leading square of a row: the hosting family's icon, coloured by whether this
// device has a clone, or a warning sign for a clone with a problem.
class ProviderAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 36;
    static constexpr int radius = 10;
    static constexpr int iconSize = 20;

    ProviderAvatar(GitProvider provider, bool problem, bool hasClone, QWidget* parent = nullptr);
    void set(GitProvider provider, bool problem, bool hasClone);

    QString iconName() const;
    QColor background() const;
    QColor foreground() const;
    bool problem() const { return problem_; }
    bool hasClone() const { return hasClone_; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GitProvider provider_;
    bool problem_;
    bool hasClone_;
};

// "Add repository": a remote URL (checked on submit) and an optional name.
class AddRepoDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddRepoDialog(QWidget* parent = nullptr);

    // Opens the dialog window-modal; answers nothing when it is cancelled or closed.
    static QFuture<std::optional<NewRepo>> ask(QWidget* parent);

    const std::optional<NewRepo>& answer() const { return result_; }
    // Closes with the entered values when the URL is valid, else shows why.
    void submit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* url_;
    QLineEdit* name_;
    QLabel* urlError_;
    std::optional<NewRepo> result_;
};

// One row of the list, rebuilt from this device's clone of the entry, its health and
// its sync summary (each watched only while the row exists and only when it applies).
class RepoTile : public QFrame {
    Q_OBJECT
public:
    // The row's state as derived from its providers.
    struct State {
        std::optional<DeviceClone> clone;
        std::optional<CloneHealth> health;
        std::optional<SyncSummary> summary;
        bool problem() const { return health && *health != CloneHealth::ok; }
    };

    RepoTile(RepoEntry entry, ProviderContainer& container, QWidget* parent = nullptr);

    const RepoEntry& entry() const { return entry_; }
    void setEntry(const RepoEntry& entry);
    const State& state() const { return state_; }
    // Whether a tap does anything: only with a clone.
    bool tappable() const { return state_.clone.has_value(); }
    // What a tap does: nothing without a clone, the workspace for a usable (or not yet
    // checked) clone. A clone with a problem has its dialog with the repair flow.
    void tap();

    QCoro::Task<> _open(DeviceClone clone);
    // The dialog of a clone with a problem; afterwards every row checks its clone
    // and sync state again, whatever the outcome.
    QCoro::Task<> _showProblem(DeviceClone clone, CloneHealth health);
    // "Clone on this device": the clone dialog, whose result the row does not need
    // (the new clone document arrives through the registry).
    QCoro::Task<> _clone();
    QCoro::Task<> _confirmRemove();

    // The height of every row: two state lines when `twoStateLines`.
    static int rowHeight(const QFont& base, bool twoStateLines);
    void setTwoStateLines(bool two);
    // Leaves the list for now: stops watching at once and hides; setEntry brings it back.
    void park();
    QToolButton* removeButton() const { return remove_; }
    // "Clone on this device" without a clone, "Clone again" with a problem.
    QToolButton* cloneButton() const { return clone_; }

signals:
    // Keyboard steps to the row above (-1) or below (+1).
    void stepRequested(int delta);
    void focused();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild(Watcher& w);
    void refreshTexts();

    RepoEntry entry_;
    QPointer<ProviderContainer> container_;
    State state_;
    Watcher* watcher_ = nullptr;
    ProviderAvatar* avatar_;
    ElidedText* name_;
    ElidedText* url_;
    QWidget* stateRow_;
    QWidget* folderIcon_;
    ElidedText* stateText_;
    SyncLine* sync_;
    QToolButton* clone_;
    QToolButton* remove_;
    bool twoStateLines_ = false;
};

// The rows of the list, built lazily: only the rows in view plus a margin exist as
// widgets (and so watch their providers); the rest is a height in the scroll range.
class RepoList : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Rows built beyond each edge of the view.
    static constexpr int marginRows = 3;
    // Below this width a row puts the sync line under the folder line.
    static constexpr int narrowWidth = 560;

    explicit RepoList(ProviderContainer& container, QWidget* parent = nullptr);

    void setEntries(const QList<RepoEntry>& entries);
    const QList<RepoEntry>& entries() const { return entries_; }
    int rowHeight() const { return rowHeight_; }
    // The rows that exist now, top to bottom.
    QList<RepoTile*> tiles() const;
    RepoTile* tileFor(const QString& repoId) const { return tiles_.value(repoId); }
    void ensureRowVisible(int row);
    // The control that Tab leaves for the first row.
    void setTabEntry(QWidget* before) { tabEntry_ = before; }
    // Puts the focus on a row, building and scrolling to it first.
    void focusRow(int row);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMetrics();
    void layoutRows();
    int rowOf(const QString& repoId) const;

    ProviderContainer& container_;
    QList<RepoEntry> entries_;
    QHash<QString, RepoTile*> tiles_;
    int rowHeight_ = 0;
    bool twoStateLines_ = false;
    bool laying_ = false;
    QPointer<QWidget> tabEntry_;
    QList<RepoTile*> chained_;
    QList<RepoTile*> spare_;
};

// The start screen of a signed-in user: the repository registry with this device's
// clones, search, adding by address, removing, and the way into each workspace.
class RepositoriesPage : public QWidget {
    Q_OBJECT
public:
    explicit RepositoriesPage(ProviderContainer& container, QWidget* parent = nullptr);

    void _onAdd(AddAction action);
    QCoro::Task<> _add();
    void _onMenu(MenuAction action);
    void _recheckClones();
    // Fetches every usable clone of this device and reports the outcome in a notice.
    QCoro::Task<> _fetchAll();
    // While a fetch all runs: (entries finished, entries in all).
    std::optional<std::pair<int, int>> fetchProgress() const { return fetchProgress_; }
    // How long the notice of a finished fetch all shows: without problems, and with
    // problems once the page is gone (with problems on the page it stays).
    static inline int fetchNoticeMs = 4000;
    static inline int fetchProblemNoticeMs = 10000;
    // The application's lifecycle: becoming active again rechecks the clones.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    QString searchText() const { return search_; }
    RepoList* list() const { return list_; }

    // Entries whose lower-cased name or remote URL holds the trimmed, lower-cased
    // query; all for a blank one, in the given order.
    static QList<RepoEntry> filtered(const QList<RepoEntry>& entries, const QString& query);

private:
    void rebuild(Watcher& w);
    void applyFilter();
    void showBody(QWidget* body);
    void setFetchProgress(std::optional<std::pair<int, int>> progress);
    // An empty or failed view named `name`, made anew only when its texts change.
    void showMessage(const QString& name, const std::function<EmptyState*()>& make, const QString& texts);

    ProviderContainer& container_;
    AppBar* bar_;
    QToolButton* addButton_;
    QToolButton* fetchAll_;
    QToolButton* recheck_;
    QProgressBar* fetchBar_;
    QToolButton* menuButton_;
    QStackedLayout* stack_;
    QWidget* loading_;
    QWidget* listBody_;
    QLineEdit* searchField_;
    QStackedLayout* resultStack_;
    RepoList* list_;
    EmptyState* nothingFound_ = nullptr;
    EmptyState* message_ = nullptr;
    QString messageKey_;
    QString search_;
    QList<RepoEntry> all_;
    std::optional<std::pair<int, int>> fetchProgress_;
};

}  // namespace zorvik
