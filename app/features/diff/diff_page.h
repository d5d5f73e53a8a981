#pragma once

#include "core/async/busy_gate.h"

#include <QString>
#include <QWidget>

class QLabel;

namespace zorvik {

class AppBar;
class DiffView;
class StageChip;

// The diff of one working-tree change on a page of its own (the narrow workspace):
// the path on one line in the title bar with the staged chip at its end, the diff
// below, hunk buttons when `hunksAllowed`. `holdBusy` is the opening page's one-writer
// seam: a hunk is applied only under a hold of the page that opened it, and that page
// tells the view when it runs something of its own (view()->setPageBusy).
class DiffPage : public QWidget {
    Q_OBJECT
public:
    DiffPage(QString storedClonePath, QString filePath, bool staged, bool hunksAllowed, BusyGate holdBusy = {},
             QWidget* parent = nullptr);

    DiffView* view() const { return view_; }
    StageChip* chip() const { return chip_; }
    // The path as the title bar shows it, cut with "…" when it does not fit.
    QString shownTitle() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void elideTitle();

    QString filePath_;
    AppBar* bar_;
    QLabel* title_;
    StageChip* chip_;
    DiffView* view_;
};

}  // namespace zorvik
