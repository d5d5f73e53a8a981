/*
 * Builds a column of captioned name and e-mail fields, each followed by an error label that stays
 * hidden until validate finds its field blank after trimming. The widget reparents the line edits
 * it is given and gives them default object names only when they have none. It also sets whether
 * they are enabled. Captions, accessible names and error texts come from the localization found
 * for this widget, and retranslate reads them again.
 */
#include "features/repositories/identity_fields.h"

#include "core/ui/form_parts.h"
#include "l10n/localization_scope.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// The label starts hidden, so the layout gives it no room until a check fails.
QLabel* checkLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("error"));
    label->hide();
    return label;
}

// A passing check clears and hides the label. That way the label's visibility alone tells
// retranslate whether an error is showing, and markFieldError gets the same flag, so the field's
// mark follows the label.
void mark(QLineEdit* field, QLabel* check, bool bad, const QString& text) {
    check->setText(bad ? text : QString());
    check->setVisible(bad);
    markFieldError(field, bad);
}

}  // namespace

IdentityFields::IdentityFields(QLineEdit* name, QLineEdit* email, bool enabled, QWidget* parent)
    : QWidget(parent), name_(name), email_(email) {
    setObjectName(QStringLiteral("IdentityFields"));
    name_->setParent(this);
    email_->setParent(this);
    // Names the caller has already set are kept; only unnamed fields get these defaults.
    if (name_->objectName().isEmpty()) name_->setObjectName(QStringLiteral("identityName"));
    if (email_->objectName().isEmpty()) email_->setObjectName(QStringLiteral("identityEmail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    nameCheck_ = checkLabel(QStringLiteral("identityNameCheck"), this);
    emailCheck_ = checkLabel(QStringLiteral("identityEmailCheck"), this);
    // Captions above the fields: they stay readable when the fields are filled.
    auto caption = [this](const QString& objectName) {
        auto* label = new QLabel(this);
        label->setObjectName(objectName);
        label->setProperty("textStyle", QStringLiteral("labelMedium"));
        label->setProperty("tone", QStringLiteral("variant"));
        return label;
    };
    nameLabel_ = caption(QStringLiteral("identityNameLabel"));
    emailLabel_ = caption(QStringLiteral("identityEmailLabel"));
    column->addWidget(nameLabel_);
    column->addWidget(name_);
    column->addWidget(nameCheck_);
    // 12 pixels between the name field and the e-mail block, with the layout's spacing.
    column->addSpacing(12 - 2 * column->spacing());
    column->addWidget(emailLabel_);
    column->addWidget(email_);
    column->addWidget(emailCheck_);
    name_->setEnabled(enabled);
    email_->setEnabled(enabled);
    retranslate();
}

bool IdentityFields::validate() {
    const AppLocalizations& texts = l10n(this);
    // Both fields are checked and marked before the result is combined, so one call shows every
    // failing field, not just the first.
    const bool badName = name_->text().trimmed().isEmpty();
    const bool badEmail = email_->text().trimmed().isEmpty();
    mark(name_, nameCheck_, badName, texts.identityNameEmpty());
    mark(email_, emailCheck_, badEmail, texts.identityEmailEmpty());
    return !badName && !badEmail;
}

void IdentityFields::retranslate() {
    const AppLocalizations& texts = l10n(this);
    nameLabel_->setText(texts.identityName());
    emailLabel_->setText(texts.identityEmail());
    name_->setAccessibleName(texts.identityName());
    email_->setAccessibleName(texts.identityEmail());
    if (nameCheck_->isVisible()) nameCheck_->setText(texts.identityNameEmpty());
    if (emailCheck_->isVisible()) emailCheck_->setText(texts.identityEmailEmpty());
}

}  // namespace zorvik
