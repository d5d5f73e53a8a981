#pragma once

#include "core/state/provider_container.h"
#include "features/auth/verify_email_page.h"
#include "platform/cloud/cloud_user.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace zorvik {

class LocalizationScope;
class Watcher;

// The home screen: follows authStateProvider and shows, in place, a progress
// indicator while the user stream starts, its error when it failed, the sign-in page
// while nobody is signed in, the confirmation page while a password account's
// address is unconfirmed, and the signed-in screen otherwise. Pages pushed above the
// gate stay where they are.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    struct Pages {
        // The screen of a signed-in user who needs no confirmation (required).
        std::function<QWidget*(const cloud::CloudUser&)> signedIn;
        // What the sign-in page's settings action pushes.
        std::function<QWidget*()> settings;
        VerifyEmailPage::Timing verifyTiming;
    };

    enum class Shown { loading, error, signIn, verifyEmail, signedIn };

    AuthGate(ProviderContainer& container, Pages pages, QWidget* parent = nullptr);

    Shown shown() const { return shown_; }
    QWidget* page() const { return page_; }

signals:
    // Another page took the place of the previous one.
    void pageChanged();

protected:

private:
    void build(const AsyncValue<std::optional<cloud::CloudUser>>& state);
    void show(Shown kind, const QString& key, const std::function<QWidget*()>& make);

    ProviderContainer& container_;
    Watcher* watcher_ = nullptr;
    Pages pages_;
    QVBoxLayout* layout_;
    QPointer<QWidget> page_;
    Shown shown_ = Shown::loading;
    QString key_;
    bool first_ = true;
};

}  // namespace zorvik
