#pragma once

#include "core/git/git_progress.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

namespace zorvik {

class MaterialIconLabel;
class TransferStatus;
class Watcher;

// A whole-width row that acts as one button: key icon, title, second line, chevron.
// Without a tap callback it is disabled.
class TileRow : public QFrame {
    Q_OBJECT
public:
    // Narrower rows leave out the key icon.
    static constexpr int kIconFromWidth = 220;

    explicit TileRow(const QString& objectName, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& secondLine, bool error = false);
    void setOnTap(std::function<void()> onTap);

    QString title() const;
    QString secondLine() const;
    bool secondLineIsError() const { return error_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void activate();

    std::function<void()> onTap_;
    MaterialIconLabel* glyph_;
    QLabel* title_;
    QLabel* second_;
    bool error_ = false;
};

// Which SSH key the remotes of `host` use; tapping it opens the SSH keys page and
// reads the name again when that page is closed. It stays usable while the
// workspace is busy: it starts no operation.
class SshTile : public QWidget {
    Q_OBJECT
public:
    explicit SshTile(QString host, QWidget* parent = nullptr);

    void setHost(const QString& host);
    const QString& host() const { return host_; }
    TileRow* row() const { return row_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openKeys();

    QString host_;
    TileRow* row_;
    Watcher* watcher_ = nullptr;
};

// Which credentials the repository's network operations use: the profile row for a
// remote reached over HTTPS (tapping runs `onTap`, the profile choice), or the SSH
// row when the remote URL names an SSH user.
class CredentialsTile : public QWidget {
    Q_OBJECT
public:
    CredentialsTile(std::optional<QString> profileId, QString remoteUrl, std::function<void()> onTap,
                     QWidget* parent = nullptr);

    // Rebuilds with new values (the page's profile id, the shown URL, none while busy).
    void set(std::optional<QString> profileId, QString remoteUrl, std::function<void()> onTap);

    TileRow* credentialsRow() const { return row_; }
    SshTile* sshTile() const { return ssh_; }
    bool showsSsh() const;

    // A transfer (or a local operation offered a cancel) whose progress finds no room
    // in the app bar shows it here, in the rows' place: the tile keeps its height, so
    // nothing around it moves, and it covers none of the page's other controls.
    void showTransfer(const std::optional<GitProgress>& progress, std::function<void()> onCancel,
                      bool localOperation = false);
    void hideTransfer();
    bool showsTransfer() const;
    TransferStatus* transferStatus() const { return transfer_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(Watcher& w);

    std::optional<QString> profileId_;
    QString remoteUrl_;
    std::function<void()> onTap_;
    QStackedLayout* pages_;
    QWidget* rows_;
    QWidget* transferPage_;
    TileRow* row_;
    SshTile* ssh_;
    TransferStatus* transfer_;
    Watcher* watcher_ = nullptr;
};

// The host whose profiles the choice offers for `url`: its host, with the port when
// the URL names one other than its scheme's default (profiles of such a server are
// stored with it, and only they receive tokens for it).
QString profileHostOf(const QString& url);

// A profile chosen for a repository: none for no sign-in, "system" for Git's login.
struct ProfileChange {
    std::optional<QString> profileId;
};

// The profile choice of the credentials row: asks among the profiles of `host` (the
// host of the URL the row shows) with `current` selected and stores a different
// choice in the signed-in user's registry entry `repoId`. Answers the id in force
// from now on, or nothing when nothing changed: dismissed, nobody signed in, the same
// id chosen, or the write failed (then `showError` gets "Error: " + the reason).
QCoro::Task<std::optional<ProfileChange>> chooseRepoProfile(QPointer<QWidget> context, QString repoId, QString host,
                                                            std::optional<QString> current,
                                                            std::function<void(const QString&)> showError);

}  // namespace zorvik
