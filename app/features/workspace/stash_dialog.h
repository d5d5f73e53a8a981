#pragma once

#include <QDialog>
#include <QFuture>
#include <QString>

#include <optional>

class QLineEdit;

namespace zorvik {

// Asks for the optional message of a new stash. "Create stash" or Enter in the field
// closes it with the trimmed text (possibly empty); "Cancel" or dismissing with nothing.
class StashDialog : public QDialog {
    Q_OBJECT
public:
    explicit StashDialog(QWidget* parent);

    QLineEdit* field() const { return message_; }
    const QString& result() const { return result_; }
    void _submit();

private:
    QLineEdit* message_;
    QString result_;
};

QFuture<std::optional<QString>> showStashDialog(QWidget* context);

}  // namespace zorvik
