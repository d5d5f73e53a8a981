#pragma once

#include "features/auth_profiles/auth_profile.h"
#include "features/hosting/remote_repo.h"
#include "features/imports/import_list_frame.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPair>

#include <QCoroTask>
#include <QListView>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <exception>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class ProviderContainer;
class Watcher;

// The visible repositories of the account page as rows; each knows whether it is
// registered already and whether it is chosen.
class RemoteRepoModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { repoRole = Qt::UserRole + 1, listedRole, selectedRole, enabledRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    struct Row {
        const RemoteRepo* repo;
        QString id;
        bool listed;
    };
    void setRows(QList<Row> rows);
    void setSelection(const QSet<QString>* selection, bool busy);
    const Row& row(int index) const { return rows_[index]; }

private:
    QList<Row> rows_;
    const QSet<QString>* selection_ = nullptr;
    bool busy_ = false;
};

// Paints one repository: the box, the full name, "Already in the list", the
// description on at most two lines and the line of flags and activity.
class RemoteRepoDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RemoteRepoDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The small line under the description: flags and activity joined by " · ".
    static QString metaLine(const class AppLocalizations& texts, const RemoteRepo& repo);
    // Forgets the measured rows (their listing is going).
    void forget() { lines_.clear(); }

private:
    // How many lines a description takes at a width: laying text out is the dear part
    // of a row's height, and a search re-asks every row.
    int descriptionLines(const RemoteRepo& repo, const QFont& font, int width) const;
    mutable QHash<const RemoteRepo*, QPair<int, int>> lines_;  // width, lines
};

// The list of the page: a click or Space on a row toggles it.
class RemoteRepoListView : public QListView {
    Q_OBJECT
public:
    explicit RemoteRepoListView(QWidget* parent = nullptr);

signals:
    void toggleRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Every repository the account behind `profile` can see; the ones not yet registered
// can be chosen and are registered with the profile. Pops with the number written,
// or nothing when the user leaves.
class RemoteReposPage : public QWidget {
    Q_OBJECT
public:
    explicit RemoteReposPage(AuthProfile profile, QWidget* parent = nullptr);

    const AuthProfile& profile() const { return profile_; }
    bool isBusy() const { return busy_; }
    const QSet<QString>& selection() const { return selection_; }
    const std::optional<RemoteRepoList>& listing() const { return listing_; }
    // The registry has delivered its first list: until then nothing can be chosen.
    bool registryKnown() const { return registry_.has_value(); }
    RemoteRepoModel* model() const { return model_; }

    void _reload();
    QCoro::Task<> _load();
    QCoro::Task<> _add();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    void retranslate();
    void build();
    void refilter();
    void refreshControls();
    void toggle(int row);
    void toggleVisible();
    bool allVisibleSelectable() const;
    QCoro::Task<> editCredentials();

    AuthProfile profile_;
    bool started_ = false;
    bool busy_ = false;
    int generation_ = 0;
    std::optional<RemoteRepoList> listing_;
    std::exception_ptr failure_;
    QSet<QString> selection_;
    QString search_;
    // The ids of the registry's entries; none before its first list.
    std::optional<QSet<QString>> registry_;
    // Why the registry has no list (for instance a refused read): shown like a
    // failed listing, since nothing can be chosen without it.
    std::exception_ptr registryFailure_;

    Watcher* watcher_ = nullptr;
    AppBar* bar_;
    QToolButton* reload_;
    QStackedLayout* stack_;
    QWidget* loading_;
    QLabel* loadingText_;
    QWidget* failed_;
    QLabel* failedTitle_;
    QLabel* failedText_;
    QPushButton* credentials_;
    QPushButton* retry_;
    QWidget* listPage_;
    QLineEdit* searchField_;
    std::optional<ImportListFrame> frame_;
    QStackedLayout* listStack_;
    RemoteRepoListView* list_;
    RemoteRepoModel* model_;
    RemoteRepoDelegate* delegate_;
    QLabel* nothingFound_;
};

// The add menu's "From GitHub or GitLab" and the empty list's action: chooses the
// account, opens the page for it and reports the number added as a plain notice.
QCoro::Task<> startRemoteImport(QWidget* context, ProviderContainer& container);

}  // namespace zorvik
