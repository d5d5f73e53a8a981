#include "features/auth/page_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorvik {

QVBoxLayout* centredColumn(QWidget* page, QVBoxLayout* pageLayout, int maximumWidth, const QString& objectName,
                           QWidget** column) {
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    pageLayout->addWidget(scroll, 1);
    auto* canvas = new QWidget;
    scroll->setWidget(canvas);
    auto* rows = new QVBoxLayout(canvas);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->addStretch(1);
    auto* row = new QHBoxLayout;
    rows->addLayout(row);
    rows->addStretch(1);
    auto* body = new QWidget(canvas);
    body->setObjectName(objectName);
    body->setMaximumWidth(maximumWidth);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column takes all the width up to its maximum; the sides share the rest.
    row->addStretch(1);
    row->addWidget(body, 1000);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (column) *column = body;
    return layout;
}

}  // namespace zorvik
