#pragma once

#include "core/git/git_models.h"

#include <QDialog>
#include <QFuture>
#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace zorvik {

// What the tag dialog answers: the trimmed name (never empty), the trimmed message
// (empty: a lightweight tag, else an annotated one) and whether to push it at once.
struct TagRequest {
    QString name;
    QString message;
    bool push = false;

    friend bool operator==(const TagRequest&, const TagRequest&) = default;
};

// Asks for a new tag on `commit` (none: the commit HEAD points to). It checks only
// that a name was given; git's name rules and existing tags are the engine's to
// refuse when the tag is made.
class TagDialog : public QDialog {
    Q_OBJECT
public:
    TagDialog(const std::optional<CommitNode>& commit, QWidget* parent);

    const std::optional<TagRequest>& result() const { return result_; }
    QLineEdit* nameField() const { return name_; }

    // "Create" and Enter in the name field: a blank name shows its problem and the
    // dialog stays; otherwise it closes with the request.
    void _submit();

private:
    QLineEdit* name_;
    QLabel* problem_;
    QPlainTextEdit* message_;
    QCheckBox* push_;
    std::optional<TagRequest> result_;
};

// Opens the tag dialog window-modal without blocking; answers the request, or nothing
// when it was cancelled or dismissed.
QFuture<std::optional<TagRequest>> showTagDialog(QWidget* context, const std::optional<CommitNode>& commit);

}  // namespace zorvik
