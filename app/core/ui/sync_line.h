#pragma once

#include "core/git/git_models.h"

#include <QLabel>
#include <QList>
#include <QPalette>
#include <QString>

namespace zorvik {

class AppLocalizations;

enum class SyncPartKind { neutral, ahead, behind, warning };

// One piece of the sync line: a text and what it means.
struct SyncPart {
    QString text;
    SyncPartKind kind = SyncPartKind::neutral;

    friend bool operator==(const SyncPart&, const SyncPart&) = default;
};

// Where a clone stands against its upstream, in the given language; never empty.
QList<SyncPart> syncParts(const SyncSummary& summary, const AppLocalizations& l10n);

// One line of small rich text made of the sync parts, each coloured by its kind, with
// a tooltip that explains ahead and behind. Without the branch flag the leading
// branch part is left out (a list that already names the branch beside it).
class SyncLine : public QLabel {
    Q_OBJECT
public:
    SyncLine(const SyncSummary& summary, bool showBranch, QWidget* parent = nullptr);

    const SyncSummary& summary() const { return summary_; }
    bool showBranch() const { return showBranch_; }
    void setSummary(const SyncSummary& summary);

    // The parts the line shows.
    static QList<SyncPart> shownParts(const SyncSummary& summary, bool showBranch, const AppLocalizations& l10n);
    // The rich text of the parts: every text escaped, each part in its kind's style.
    static QString html(const QList<SyncPart>& parts, const QString& separator, const QPalette& palette);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    SyncSummary summary_;
    bool showBranch_;
    bool followsLanguage_ = false;
};

}  // namespace zorvik
