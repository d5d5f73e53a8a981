#pragma once

#include "core/async/busy_gate.h"
#include "core/git/git_credentials.h"
#include "features/hosting/change_request.h"

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class ElidedLabel;
class MaterialIconLabel;

// One change request: its state icon, "#" number and title, the branches, the draft
// mark and the author with the date. A click or Enter opens it; the trailing menu
// opens it or copies its address.
class RequestTile : public QFrame {
    Q_OBJECT
public:
    RequestTile(ChangeRequest request, std::function<void()> onOpen, std::function<void()> onCopy,
                 QWidget* parent = nullptr);

    const ChangeRequest& request() const { return request_; }
    QString titleText() const;
    QString subtitleText() const;
    QString stateTooltip() const;
    QToolButton* menuButton() const { return menu_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    ChangeRequest request_;
    std::function<void()> onOpen_;
    std::function<void()> onCopy_;
    MaterialIconLabel* icon_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QToolButton* menu_ = nullptr;
};

// The pull or merge requests of a repository's remote: filtered by state, opened in
// the browser or copied, and created with the source branch pushed first on request.
class ChangeRequestsPage : public QWidget {
    Q_OBJECT
public:
    using CredentialsCallback = std::function<QCoro::Task<GitCredentialsPtr>()>;

    ChangeRequestsPage(QString repoPath, QString remoteUrl, std::optional<QString> authProfileId,
                       CredentialsCallback credentials, std::optional<QString> currentBranch, QStringList branches,
                       QWidget* parent = nullptr);

    const QString& repoPath() const { return repoPath_; }
    const QString& remoteUrl() const { return remoteUrl_; }
    const std::optional<QString>& authProfileId() const { return authProfileId_; }
    const std::optional<QString>& currentBranch() const { return currentBranch_; }
    const QStringList& branches() const { return branches_; }
    ChangeRequestFilter filter() const { return filter_; }
    QList<RequestTile*> tiles() const;
    // The opening screen's one hold: creating a request (which may push its branch
    // first) takes it before its dialog and starts nothing while it is refused; while
    // that screen runs something of its own (setPageBusy) "New" is off.
    void setHoldBusy(BusyGate holdBusy) { holdBusy_ = std::move(holdBusy); }
    void setPageBusy(bool busy);

    bool _supported() const;
    void _reload();
    QCoro::Task<> _load();
    QCoro::Task<> _create();
    QCoro::Task<> _open(QString url);
    void _copy(const QString& url);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    void retranslate();
    void build();
    void placeNewButton();
    void setFilter(ChangeRequestFilter filter);

    QString repoPath_;
    QString remoteUrl_;
    std::optional<QString> authProfileId_;
    CredentialsCallback credentials_;
    std::optional<QString> currentBranch_;
    QStringList branches_;
    ChangeRequestFilter filter_ = ChangeRequestFilter::open;
    bool started_ = false;
    bool pageBusy_ = false;
    BusyGate holdBusy_;
    int generation_ = 0;
    std::optional<QList<ChangeRequest>> requests_;
    std::exception_ptr failure_;

    AppBar* bar_;
    QToolButton* refresh_;
    QPushButton* new_;
    QStackedLayout* stack_;
    QLabel* unsupported_;
    QWidget* supportedBody_;
    QButtonGroup* filters_;
    QList<QPushButton*> filterButtons_;
    QStackedLayout* listStack_;
    QWidget* loading_;
    QLabel* failed_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* rows_ = nullptr;
};

}  // namespace zorvik
