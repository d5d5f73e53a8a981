#pragma once

#include "core/state/provider_container.h"
#include "features/ai/gemini_key_store.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace zorvik {

// The page where a key can be made, without its scheme; a deployment setting.
QString geminiKeyPageAddress();

// Whether the key store holds a key; disposed when unwatched.
extern const FutureProvider<bool> hasGeminiKeyProvider;

// Asks for the key and stores it, or removes it ("Remove key" only when `hasKey`);
// removing it also withdraws the consent to send diffs, so the next suggestion asks
// again. The stored key is never read into the dialog. Accepted after a save,
// rejected otherwise; a failing store leaves the dialog open.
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
