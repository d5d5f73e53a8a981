/*
 * Builds the dialog that takes the user's Gemini key and either stores it or removes it, and the
 * provider that says whether a key is stored. The constructor wires the field and buttons to save
 * and removeKey, which run detached as coroutines. Each sets the dialog busy while the store
 * works, then refreshes hasGeminiKeyProvider and closes the dialog, or makes it usable again on
 * failure. showGeminiKeyDialog opens a fresh dialog and turns its result into true only for
 * Accepted.
 */
#include "features/ai/gemini_key.h"

#include "core/async/guarded.h"
#include "core/storage/local_settings.h"
#include "core/ui/dialog_result.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace zorvik {

QString geminiKeyPageAddress() { return QStringLiteral(ZORVIK_GEMINI_KEY_PAGE); }

const FutureProvider<bool> hasGeminiKeyProvider{
    QStringLiteral("hasGeminiKeyProvider"), [](Ref ref) -> QCoro::Task<bool> {
        // Reads the store afresh on each evaluation; read() already yields none for an absent or
        // blank entry, so has_value alone decides.
        auto keys = ref.read(geminiKeyStoreProvider);
        auto reading = keys->read();
        const std::optional<QString> key = co_await reading;
        co_return key.has_value();
    }};

GeminiKeyDialog::GeminiKeyDialog(bool hasKey, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("geminiKeyDialog"));
    // The dialog deletes itself once closed, which is why save and removeKey hold it through a
    // QPointer across their awaits.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(texts.geminiKeyTitle());
    setFixedWidth(width);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(0);
    auto* title = new QLabel(texts.geminiKeyTitle(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    column->addSpacing(14);
    auto* text = new QLabel(texts.geminiKeyText(geminiKeyPageAddress()), this);
    text->setObjectName(QStringLiteral("geminiKeyText"));
    // Plain text, so the address inside the localized text is shown as written and not interpreted
    // as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    column->addSpacing(12);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("geminiKeyField"));
    field_->setPlaceholderText(texts.geminiKeyField());
    field_->setAccessibleName(texts.geminiKeyField());
    field_->setEchoMode(QLineEdit::Password);
    field_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    column->addWidget(field_);
    column->addSpacing(20);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    if (hasKey) {
        remove_ = new QPushButton(texts.geminiKeyRemove(), this);
        remove_->setObjectName(QStringLiteral("geminiKeyRemove"));
        remove_->setProperty("variant", QStringLiteral("text"));
        remove_->setAutoDefault(false);
        row->addWidget(remove_);
        connect(remove_, &QPushButton::clicked, this,
                guarded("remove gemini key", [this] { runDetached(removeKey(), "remove gemini key"); }));
    }
    row->addStretch(1);
    cancel_ = new QPushButton(texts.dialogCancel(), this);
    cancel_->setObjectName(QStringLiteral("geminiKeyCancel"));
    cancel_->setProperty("variant", QStringLiteral("text"));
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    save_ = new QPushButton(texts.geminiKeySave(), this);
    save_->setObjectName(QStringLiteral("geminiKeySave"));
    save_->setAutoDefault(false);
    // Save stays disabled until textChanged sees trimmed text while no store call is running.
    save_->setEnabled(false);
    row->addWidget(save_);
    column->addLayout(row);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& t) { save_->setEnabled(!busy_ && !t.trimmed().isEmpty()); });
    // Shared by the button and by Return; Return fires even while Save is disabled, so the trimmed
    // text is checked again here and save() returns early while busy.
    auto trySave = guarded("save gemini key", [this] {
        if (!field_->text().trimmed().isEmpty()) runDetached(save(), "save gemini key");
    });
    connect(save_, &QPushButton::clicked, this, trySave);
    connect(field_, &QLineEdit::returnPressed, this, trySave);
    field_->setFocus();
}

// Save depends on both the busy flag and the field, so it is recomputed here; remove_ is null when
// the dialog was built without a key.
void GeminiKeyDialog::setBusy(bool busy) {
    busy_ = busy;
    save_->setEnabled(!busy && !field_->text().trimmed().isEmpty());
    cancel_->setEnabled(!busy);
    if (remove_) remove_->setEnabled(!busy);
}

QCoro::Task<void> GeminiKeyDialog::save() {
    if (busy_) co_return;
    // Guards taken before the first await: the dialog or the container may be gone by the time the
    // store answers.
    QPointer<GeminiKeyDialog> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    const QString key = field_->text().trimmed();
    setBusy(true);
    try {
        auto keys = container->read(geminiKeyStoreProvider);
        auto writing = keys->write(key);
        co_await writing;
    } catch (...) {
        if (self) self->setBusy(false);
        co_return;  // the dialog stays open for another try
    }
    // Makes watchers of hasGeminiKeyProvider read the store again before the dialog reports
    // Accepted.
    if (container) container->invalidate(hasGeminiKeyProvider);
    if (self) self->done(QDialog::Accepted);
}

QCoro::Task<void> GeminiKeyDialog::removeKey() {
    if (busy_) co_return;
    QPointer<GeminiKeyDialog> self(this);
    QPointer<ProviderContainer> container(&ProviderContainer::of(this));
    setBusy(true);
    try {
        auto keys = container->read(geminiKeyStoreProvider);
        auto removing = keys->remove();
        co_await removing;
        // Invalidated straight after removal, so the provider is current even if withdrawing
        // consent fails below; without a container the consent step is skipped.
        if (container) container->invalidate(hasGeminiKeyProvider);
        if (!container) co_return;
        auto settings = container->read(localSettingsProvider);
        auto withdrawing = settings->clearAiConsent();
        co_await withdrawing;
    } catch (...) {
        if (self) self->setBusy(false);
        co_return;
    }
    // Rejected after a removal, so showGeminiKeyDialog yields false for it as for Cancel.
    if (self) self->done(QDialog::Rejected);
}

QCoro::Task<bool> showGeminiKeyDialog(QWidget* context, bool hasKey) {
    auto* dialog = new GeminiKeyDialog(hasKey, context);
    QFuture<int> answering = openDialog(dialog);
    // Any result other than Accepted, dismissal included, gives false.
    const int result = co_await answering;
    co_return result == QDialog::Accepted;
}

}  // namespace zorvik
