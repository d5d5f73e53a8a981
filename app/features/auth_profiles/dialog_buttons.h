#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

#include <utility>

namespace zorvik {

// The action row at the foot of the credential dialogs: the text button that
// cancels, then the filled button that confirms (in the error colour for a
// destructive action), at the end of the row on every platform.
inline std::pair<QPushButton*, QPushButton*> addDialogButtons(QBoxLayout* column, QWidget* dialog,
                                                              const QString& cancelText, const QString& cancelName,
                                                              const QString& confirmText, const QString& confirmName,
                                                              bool danger = false) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* cancel = new QPushButton(cancelText, dialog);
    cancel->setObjectName(cancelName);
    cancel->setFlat(true);
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    auto* confirm = new QPushButton(confirmText, dialog);
    confirm->setObjectName(confirmName);
    if (danger) confirm->setProperty("variant", QStringLiteral("danger"));
    confirm->setDefault(true);
    row->addWidget(confirm);
    column->addLayout(row);
    return {cancel, confirm};
}

}  // namespace zorvik
