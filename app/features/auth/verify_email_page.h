#pragma once

#include "core/state/provider_container.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace zorvik {

class LocalizationScope;
class Watcher;

// The resend cooldown: its length in ticks and the length of one tick.
struct VerifyEmailTiming {
    int tickMs = 1000;
    int cooldownSeconds = 60;
};

// Shown while a password account's address is unconfirmed: says where the mail went,
// checks the address when asked (and quietly once after opening, and whenever the
// application comes back to the foreground), sends the mail again at most once per
// cooldown, and signs out. It does not poll.
class VerifyEmailPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumBodyWidth = 400;

    using Timing = VerifyEmailTiming;

    VerifyEmailPage(ProviderContainer& container, QString email, Timing timing = {}, QWidget* parent = nullptr);

    const QString& email() const { return email_; }
    int cooldown() const { return cooldown_; }
    bool busy() const { return busy_; }
    std::optional<QString> message() const { return message_; }

    // The application's lifecycle: becoming active again after it was in the
    // background checks the address, unless a check or a resend runs.
    void applicationStateChanged(Qt::ApplicationState state);

signals:
    // Busy flag, cooldown or message changed on screen.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> _check(bool quiet = false);
    QCoro::Task<> _resend();
    void _startCooldown();
    void refresh();

    ProviderContainer& container_;
    Watcher* watcher_ = nullptr;
    QString email_;
    Timing timing_;
    QPointer<QTimer> resendTimer_;
    int cooldown_ = 0;
    bool busy_ = false;
    std::optional<QString> message_;
    bool opened_ = false;
    bool wasActive_ = false;
    bool wasAway_ = false;

    QLabel* title_;
    QLabel* explanation_;
    QPushButton* confirmed_;
    QPushButton* resend_;
    QPushButton* signOut_;
    QWidget* messageGap_;
    QLabel* messageLabel_;
};

}  // namespace zorvik
