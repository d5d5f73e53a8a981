#pragma once

#include "core/state/provider_container.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace zorvik {

// The secure-store entry of the user's Gemini key (trimmed; absent or empty is no key).
inline const QString geminiApiKeyEntry = QStringLiteral("gemini_api_key");

// The page where a key can be made, without its scheme; a deployment setting.
QString geminiKeyPageAddress();

// Whether the secure store holds a non-empty key; disposed when unwatched.
extern const FutureProvider<bool> hasGeminiKeyProvider;

// Asks for the key and stores it, or removes it ("Remove key" only when `hasKey`).
// The stored key is never read into the dialog. Accepted after a save, rejected
// otherwise; a failing store leaves the dialog open.
class GeminiKeyDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 420;

    GeminiKeyDialog(bool hasKey, QWidget* parent);

private:
    QCoro::Task<void> save();
    QCoro::Task<void> removeKey();
    void setBusy(bool busy);

    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* cancel_;
    QPushButton* remove_ = nullptr;
    bool busy_ = false;
};

// Opens the key dialog over `context`; true after a key was saved, false after "Remove
// key", "Cancel" or dismissal. The dialog refreshes hasGeminiKeyProvider itself.
QCoro::Task<bool> showGeminiKeyDialog(QWidget* context, bool hasKey = false);

}  // namespace zorvik
