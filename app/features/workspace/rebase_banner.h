#pragma once

#include "core/git/git_models.h"

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace zorvik {

class MaterialIconLabel;

// The card shown above the conflicts while a rebase stands at a commit: which commit
// of how many onto what, whether conflicts are open, and "Abort" and "Continue",
// each disabled without its callback. Built from its fields and never changed.
class RebaseBanner : public QFrame {
    Q_OBJECT
public:
    RebaseBanner(RebaseState state, int conflictCount, std::function<void()> onContinue,
                 std::function<void()> onAbort, QWidget* parent = nullptr);

    int conflictCount() const { return conflictCount_; }
    QPushButton* abortButton() const { return abort_; }
    QPushButton* continueButton() const { return continue_; }
    QString position() const;
    QString hint() const;
    QColor background() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retheme();

    int conflictCount_;
    MaterialIconLabel* icon_;
    QLabel* title_;
    QLabel* position_;
    QLabel* hint_;
    QPushButton* abort_;
    QPushButton* continue_;
};

}  // namespace zorvik
