#pragma once

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace zorvik {

class MaterialIconLabel;

// The card shown above the conflicts while a merge runs: how it stands (unresolved
// conflicts or ready to finish) and "Abort merge", disabled without a callback.
// Built from its fields and never changed: the change lists build a new one.
class MergeBanner : public QFrame {
    Q_OBJECT
public:
    MergeBanner(int conflictCount, std::function<void()> onAbort, QWidget* parent = nullptr);

    int conflictCount() const { return conflictCount_; }
    QPushButton* abortButton() const { return abort_; }
    QString text() const;
    // The card's colour in the theme it is shown in.
    QColor background() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retheme();

    int conflictCount_;
    MaterialIconLabel* icon_;
    QLabel* title_;
    QLabel* text_;
    QPushButton* abort_;
};

}  // namespace zorvik
