#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace zorvik {

// The name and e-mail fields of a commit identity. The form that holds them runs
// their checks: a name blank after trimming and a blank e-mail address are refused,
// each with its text under its field.
class IdentityFields : public QWidget {
    Q_OBJECT
public:
    IdentityFields(QLineEdit* name, QLineEdit* email, bool enabled, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* emailField() const { return email_; }

    // Shows the check texts of the failing fields; true when both pass.
    bool validate();
    // Texts follow the language in force.
    void retranslate();

private:
    QLineEdit* name_;
    QLineEdit* email_;
    QLabel* nameLabel_;
    QLabel* emailLabel_;
    QLabel* nameCheck_;
    QLabel* emailCheck_;
};

}  // namespace zorvik
