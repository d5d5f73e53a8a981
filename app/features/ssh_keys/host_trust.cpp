#include "features/ssh_keys/host_trust.h"

#include "core/ui/dialog_result.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "l10n/localization_scope.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {

constexpr int kDialogWidth = 440;

QLabel* dialogTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    return title;
}

QLabel* paragraph(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Host names and key names come from outside.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Cancel as a text button, the answer as the filled default button.
QHBoxLayout* buttonRow(QPushButton* cancel, QPushButton* accept) {
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    accept->setDefault(true);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(accept);
    return row;
}

}  // namespace

HostTrustDialog::HostTrustDialog(const HostKeyException& error, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("hostTrustDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    const QString title = error.changed() ? texts.hostTrustTitleChanged() : texts.hostTrustTitleUnknown();
    setWindowTitle(title);
    setFixedWidth(kDialogWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    column->addWidget(dialogTitle(title, this));
    QLabel* message = paragraph(error.changed() ? texts.hostTrustChangedText(error.host())
                                                : texts.hostTrustUnknownText(error.host()),
                                QStringLiteral("hostTrustMessage"), this);
    if (error.changed()) message->setProperty("tone", QStringLiteral("error"));
    column->addWidget(message);

    auto* label = new QLabel(texts.hostTrustFingerprint(), this);
    label->setObjectName(QStringLiteral("hostTrustFingerprintLabel"));
    label->setProperty("textStyle", QStringLiteral("titleSmall"));
    auto* fingerprintBlock = new QVBoxLayout;
    fingerprintBlock->setSpacing(4);
    fingerprintBlock->addWidget(label);
    auto* fingerprint = new QLabel(error.fingerprint(), this);
    fingerprint->setObjectName(QStringLiteral("hostTrustFingerprint"));
    fingerprint->setTextFormat(Qt::PlainText);
    fingerprint->setWordWrap(true);
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fingerprintBlock->addWidget(fingerprint);
    column->addSpacing(4);
    column->addLayout(fingerprintBlock);

    auto* cancel = new QPushButton(texts.dialogCancel(), this);
    cancel->setObjectName(QStringLiteral("hostTrustCancel"));
    auto* trust = new QPushButton(error.changed() ? texts.hostTrustTrustAnyway() : texts.hostTrustTrust(), this);
    trust->setObjectName(QStringLiteral("hostTrustTrust"));
    column->addSpacing(8);
    column->addLayout(buttonRow(cancel, trust));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(trust, &QPushButton::clicked, this, &QDialog::accept);
}

PassphraseDialog::PassphraseDialog(const SshPassphraseRequiredException& error, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("passphraseDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    const QString title = texts.passphraseTitle(error.keyName());
    setWindowTitle(title);
    setFixedWidth(kDialogWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    column->addWidget(dialogTitle(title, this));
    column->addWidget(paragraph(texts.passphraseText(), QStringLiteral("passphraseText"), this));
    if (error.wrong()) {
        QLabel* wrong = paragraph(texts.passphraseWrong(), QStringLiteral("passphraseWrong"), this);
        wrong->setProperty("tone", QStringLiteral("error"));
        column->addWidget(wrong);
    }
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("passphraseField"));
    field_->setPlaceholderText(texts.passphraseField());
    field_->setAccessibleName(texts.passphraseField());
    field_->setEchoMode(QLineEdit::Password);
    field_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    column->addWidget(field_);

    auto* cancel = new QPushButton(texts.dialogCancel(), this);
    cancel->setObjectName(QStringLiteral("passphraseCancel"));
    auto* unlock = new QPushButton(texts.passphraseUnlock(), this);
    unlock->setObjectName(QStringLiteral("passphraseUnlock"));
    column->addSpacing(8);
    column->addLayout(buttonRow(cancel, unlock));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(unlock, &QPushButton::clicked, this, &QDialog::accept);
    connect(field_, &QLineEdit::returnPressed, this, &QDialog::accept);
    field_->setFocus();
}

QString PassphraseDialog::passphrase() const { return field_->text(); }

QCoro::Task<bool> _confirm(QWidget* context, HostKeyException error) {
    auto* dialog = new HostTrustDialog(error, context);
    QFuture<int> answering = openDialog(dialog);
    const int result = co_await answering;
    co_return result == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> _askPassphrase(QWidget* context, SshPassphraseRequiredException error) {
    auto* dialog = new PassphraseDialog(error, context);
    // Read before the dialog deletes itself on close.
    auto entered = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, entered] { *entered = dialog->passphrase(); });
    QFuture<int> answering = openDialog(dialog);
    const int result = co_await answering;
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return *entered;
}

namespace detail {

QCoro::Task<bool> answerHostTrustFailure(std::exception_ptr failure, int counter, QPointer<ProviderContainer> container,
                                         QPointer<QWidget> context) {
    std::optional<HostKeyException> hostKey;
    std::optional<SshPassphraseRequiredException> passphrase;
    try {
        std::rethrow_exception(failure);
    } catch (const HostKeyException& e) {
        hostKey = e;
    } catch (const SshPassphraseRequiredException& e) {
        passphrase = e;
    } catch (...) {
    }

    if (hostKey) {
        // Without a fingerprint there is nothing the user could compare, and trusting
        // it would store a value that matches no server: only the error is shown.
        if (counter >= 2 || !context || !container || hostKey->fingerprint().isEmpty()) co_return false;
        auto confirming = _confirm(context, *hostKey);
        const bool trusted = co_await confirming;
        if (!trusted || !container) co_return false;
        auto service = container->read(sshKeyServiceProvider);
        const QString host = hostKey->host();
        const QString fingerprint = hostKey->fingerprint();
        auto trusting = service->trustHost(host, fingerprint);
        co_await trusting;
        co_return true;
    }
    if (passphrase) {
        if (counter > 2 || !context || !container) co_return false;
        auto asking = _askPassphrase(context, *passphrase);
        const std::optional<QString> entered = co_await asking;
        if (!entered || !container) co_return false;
        auto service = container->read(sshKeyServiceProvider);
        const QString keyId = passphrase->keyId();
        auto remembering = service->rememberPassphrase(keyId, *entered);
        co_await remembering;
        co_return true;
    }
    co_return false;
}

}  // namespace detail

}  // namespace zorvik
