#pragma once

#include "core/state/provider_container.h"
#include "features/auth/auth_service.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zorvik {

class LocalizationScope;
class Watcher;

class AppBar;
class CircularProgress;

// Signs in an existing account or registers a new one with e-mail and password, and
// offers the further sign-in methods the deployment enables. It never navigates on
// success: the new user reaches the gate through the user stream.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumBodyWidth = 400;

    // The settings action pushes what `settingsPage` makes; without it there is none.
    explicit LoginPage(ProviderContainer& container, std::function<QWidget*()> settingsPage = {},
                       QWidget* parent = nullptr);

    bool registerMode() const { return registerMode_; }
    bool busy() const { return busy_; }
    std::optional<QString> errorText() const { return error_; }

signals:
    // Mode, busy flag, error text or the offered methods changed on screen.
    void stateChanged();

protected:

private:
    // Runs one sign-in action with the busy flag; its failure becomes the error text.
    QCoro::Task<> _run(std::function<QCoro::Task<>()> action);
    void submit();
    void refresh();

    ProviderContainer& container_;
    Watcher* watcher_ = nullptr;
    std::function<QWidget*()> settingsPage_;
    AsyncValue<QList<LoginProvider>> methods_ = AsyncValue<QList<LoginProvider>>::loading();
    bool registerMode_ = false;
    bool busy_ = false;
    std::optional<QString> error_;

    AppBar* bar_;
    QToolButton* settings_ = nullptr;
    CircularProgress* progress_;
    QLabel* configError_;
    QWidget* form_;
    QWidget* passwordSection_;
    QLabel* emailLabel_;
    QLineEdit* email_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    QPushButton* submit_;
    QPushButton* modeSwitch_;
    QPushButton* google_;
    QPushButton* github_;
    QWidget* errorGap_;
    QLabel* errorLabel_;
};

}  // namespace zorvik
