#pragma once

#include "core/async/busy_gate.h"
#include "core/git/git_enums.h"
#include "core/git/git_models.h"

#include <QCoroTask>

#include <QFuture>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace zorvik {

class AppBar;
class GitService;
class Watcher;

enum class ConflictLineKind { normal, marker, ours, theirs };

struct ConflictLine {
    QString text;  // without its line end
    ConflictLineKind kind = ConflictLineKind::normal;

    friend bool operator==(const ConflictLine&, const ConflictLine&) = default;
};

// The lines of a conflicted file by where they stand: outside a conflict block, a
// marker line, or inside the first ("<<<<<<<" to "=======", a base section included;
// git's "ours") or the second part ("=======" to ">>>>>>>"). A block that is never closed keeps
// its kind to the end; the empty line after a final line end is left out.
QList<ConflictLine> parseConflictLines(const QString& text);
// True when the text has at least one marker line by the rules above.
bool hasConflictMarkers(const QString& text);
// The index side holding the user's own version ("local") and the other one: while a
// rebase replays the user's commits, git's "ours" is what they are replayed onto.
ConflictSide localSide(bool replaying);
ConflictSide serverSide(bool replaying);
// The lines of a conflicted text with `ours` for the user's own version and `theirs`
// for the other one, whichever of them git wrote first.
QList<ConflictLine> linesByAuthor(const QString& text, bool replaying);

// The read-only lines of a conflicted file in the diff font, one block per line,
// each with the background of its kind.
class ConflictText : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ConflictText(QWidget* parent = nullptr);
    void show(const QList<ConflictLine>& lines);
    const QList<ConflictLine>& lines() const { return lines_; }
    // The background of a line's kind in the current theme (invalid: none).
    QColor background(ConflictLineKind kind) const;
    // Builds the lines again in the colours of the current theme.
    void refreshTheme();

private:
    void rebuild();
    const QPalette& themePalette() const;

    QList<ConflictLine> lines_;
};

// One conflicted file of the working tree with the two ways to settle it by taking a
// side (which deletes the file where that side deleted it) and "Mark as resolved"
// after editing it elsewhere. Closes itself after an action succeeded and answers
// nothing.
class ConflictPage : public QWidget {
    Q_OBJECT
public:
    ConflictPage(QString storedClonePath, QString filePath, QWidget* parent = nullptr);

    const QString& storedClonePath() const { return storedClonePath_; }
    const QString& filePath() const { return filePath_; }
    bool isBusy() const { return busy_; }
    // The opening screen's one hold: an action takes it first and starts nothing while
    // it is refused; while that screen runs something of its own (setPageBusy) the
    // buttons are off.
    void setHoldBusy(BusyGate holdBusy) { holdBusy_ = std::move(holdBusy); }
    void setPageBusy(bool busy);
    // The details shown, once they arrived.
    const std::optional<ConflictDetails>& details() const { return details_; }
    // A rebase left the conflict: the user's side is the index's "theirs".
    bool replaying() const { return replaying_; }
    ConflictText* text() const { return text_; }

    // Takes one side: asks first when the text has no markers left.
    QCoro::Task<> _resolve(ConflictSide side);
    QCoro::Task<> _markResolved();

signals:
    // The content or the failure is shown.
    void shown();

protected:
    void changeEvent(QEvent* event) override;

private:
    using Call = std::function<QFuture<void>(const GitService&, const QString& folder)>;
    QCoro::Task<> _act(Call call, QString notice, BusyHold hold);
    void build(Watcher& w);
    void setBusy(bool busy);

    QString storedClonePath_;
    QString filePath_;
    bool busy_ = false;
    bool pageBusy_ = false;
    BusyGate holdBusy_;
    std::optional<ConflictDetails> details_;
    bool replaying_ = false;
    AppBar* bar_;
    QStackedLayout* stack_;
    QWidget* progress_;
    QLabel* failure_;
    QWidget* content_;
    QLabel* explanation_;
    QLabel* binary_;
    ConflictText* text_;
    QPushButton* ours_;
    QPushButton* theirs_;
    QPushButton* resolved_;
};

}  // namespace zorvik
