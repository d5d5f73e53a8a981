#include "core/ui/load_states.h"

#include "core/ui/circular_progress.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zorvik {

QWidget* centredProgress(const QString& objectName, QWidget* parent) {
    auto* progress = new QWidget(parent);
    progress->setObjectName(objectName);
    auto* layout = new QVBoxLayout(progress);
    layout->addWidget(new CircularProgress(progress), 0, Qt::AlignCenter);
    return progress;
}

QWidget* centredProgressWithText(const QString& objectName, const QString& textName, QWidget* parent) {
    auto* progress = new QWidget(parent);
    progress->setObjectName(objectName);
    auto* column = new QVBoxLayout(progress);
    // Equal stretches above and below keep the indicator and its text together as one block in the
    // vertical middle.
    column->addStretch(1);
    column->addWidget(new CircularProgress(progress), 0, Qt::AlignHCenter);
    QLabel* text = plainLabel(textName, progress);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
    return progress;
}

QLabel* plainLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* centredMessage(const QString& objectName, QWidget* parent) {
    QLabel* label = plainLabel(objectName, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setContentsMargins(24, 24, 24, 24);
    return label;
}

}  // namespace zorvik
