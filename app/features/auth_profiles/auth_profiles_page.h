#pragma once

#include "features/auth_profiles/auth_profile.h"

#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QFuture>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace zorvik {

class AppBar;
class Watcher;

// One row of the credentials page: the profile, whether this device holds its
// token, and a menu to edit or delete it.
class ProfileTile : public QFrame {
    Q_OBJECT
public:
    ProfileTile(AuthProfile profile, std::function<void()> onEdit, std::function<void()> onDelete,
                 QWidget* parent = nullptr);

    const AuthProfile& profile() const { return _profile; }
    QToolButton* menuButton() const { return _menu; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuild(Watcher& w);

    AuthProfile _profile;
    std::function<void()> _onEdit;
    std::function<void()> _onDelete;
    QLabel* _title;
    QLabel* _subtitle;
    QLabel* _tokenState;
    QToolButton* _menu;
};

// The page "Credentials": the user's profiles with their token state on this
// device. Opening it also imports the per-host tokens of older versions.
class AuthProfilesPage : public QWidget {
    Q_OBJECT
public:
    explicit AuthProfilesPage(QWidget* parent = nullptr);

    QPushButton* addButton() const { return _add; }
    QList<ProfileTile*> tiles() const;

    // The confirmation before a profile is deleted: true for "Delete".
    static QFuture<bool> confirmDelete(QWidget* parent, const AuthProfile& profile);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    void rebuild(Watcher& w);
    void placeAddButton();
    QCoro::Task<> _edit(std::optional<AuthProfile> profile);
    QCoro::Task<> _delete(AuthProfile profile);
    QCoro::Task<> _migrateLegacy();

    bool _started = false;
    AppBar* _bar;
    QWidget* _body;
    QProgressBar* _loading;
    QLabel* _message;
    QScrollArea* _scroll;
    QPushButton* _add;
    QList<AuthProfile> _shown;
    bool _hasList = false;
};

}  // namespace zorvik
