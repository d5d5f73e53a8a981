#pragma once

#include "core/git/git_progress.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace zorvik {

class AppLocalizations;
class TransferStatusLine;

// The progress of a network transfer: a bar, one line of text and, while the transfer
// can be stopped, a cancel button.
class TransferStatus : public QWidget {
    Q_OBJECT
public:
    explicit TransferStatus(QWidget* parent = nullptr);

    void setProgress(const std::optional<GitProgress>& progress);
    std::optional<GitProgress> progress() const { return progress_; }
    // The button shows only while a callback is set.
    void setOnCancel(std::function<void()> onCancel);
    // For a local operation, which has no progress to tell: the line says it still
    // runs, and the button stops the operation instead of a transfer.
    void setLocalOperation(bool local);

    // The status line for a progress in the given language.
    static QString statusText(const AppLocalizations& l10n, const std::optional<GitProgress>& progress);

    // Bytes as "0.#" in the locale's notation: KB below 1 MiB, MB from there.
    static QString formatSize(qint64 bytes, const QString& localeName);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::optional<GitProgress> progress_;
    std::function<void()> onCancel_;
    QProgressBar* bar_;
    TransferStatusLine* text_;
    QToolButton* cancel_;
    bool followsLanguage_ = false;
    bool local_ = false;
};

}  // namespace zorvik
