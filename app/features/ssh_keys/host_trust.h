#pragma once

// The two questions of an SSH transfer that only the user can answer: trust an unknown
// or changed server key, and the passphrase of an encrypted key from the OpenSSH
// folder. retryWithHostTrust asks them, records the answer and runs the transfer
// again.

#include "core/git/git_errors.h"
#include "core/state/provider_container.h"
#include "features/ssh_keys/ssh_key_errors.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDialog>
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvik {

// The trust question of one server key. Accepted means trust.
class HostTrustDialog : public QDialog {
    Q_OBJECT
public:
    HostTrustDialog(const HostKeyException& error, QWidget* parent);
};

// The passphrase question of one key, with a fresh empty field each time.
class PassphraseDialog : public QDialog {
    Q_OBJECT
public:
    PassphraseDialog(const SshPassphraseRequiredException& error, QWidget* parent);
    QString passphrase() const;

private:
    QLineEdit* field_;
};

// Yes when the user trusts the key; dismissing is no.
QCoro::Task<bool> _confirm(QWidget* context, HostKeyException error);
// The entered passphrase (possibly empty), none on cancel or dismissal.
QCoro::Task<std::optional<QString>> _askPassphrase(QWidget* context, SshPassphraseRequiredException error);

namespace detail {
// After a failed run: asks the question the failure calls for when the rules allow
// it, records the answer and answers true (run again); false means rethrow the
// failure. Failures of recording the answer propagate.
QCoro::Task<bool> answerHostTrustFailure(std::exception_ptr failure, int counter,
                                         QPointer<ProviderContainer> container, QPointer<QWidget> context);
}  // namespace detail

// Runs `action` and, when it fails because a server key is not trusted or a key needs
// its passphrase, asks the user, records the answer and runs it again from its start;
// so `action` must resolve its credentials anew on every run. At most two accepted
// prompts before a trust prompt, at most three before a passphrase prompt; no prompt
// once `context` is gone. Any failure that ends it is rethrown as it was raised.
template <typename T>
QCoro::Task<T> retryWithHostTrust(std::function<QFuture<T>()> action, ProviderContainer& container,
                                  QWidget* context) {
    QPointer<ProviderContainer> containerRef(&container);
    QPointer<QWidget> screen(context);
    int counter = 0;
    for (;;) {
        std::exception_ptr failure;
        try {
            QFuture<T> run = action();
            if constexpr (std::is_void_v<T>) {
                co_await run;
                co_return;
            } else {
                T result = co_await run;
                co_return result;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        auto answering = detail::answerHostTrustFailure(failure, counter, containerRef, screen);
        const bool again = co_await answering;
        if (!again) std::rethrow_exception(failure);
        ++counter;
    }
}

}  // namespace zorvik
