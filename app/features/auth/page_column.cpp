#include "features/auth/page_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// A column of at most `maximumWidth` that takes all the width up to it; the sides
// share the rest.
QVBoxLayout* limitedColumn(QWidget* parent, QBoxLayout* into, int maximumWidth, QWidget** widget) {
    auto* row = new QHBoxLayout;
    into->addLayout(row);
    auto* body = new QWidget(parent);
    body->setMaximumWidth(maximumWidth);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    row->addWidget(body, 1000);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    *widget = body;
    return layout;
}

}  // namespace

CentredColumn centredColumn(QWidget* page, QVBoxLayout* pageLayout, int maximumWidth, const QString& objectName) {
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    pageLayout->addWidget(scroll, 1);
    auto* canvas = new QWidget;
    scroll->setWidget(canvas);
    auto* rows = new QVBoxLayout(canvas);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->setSpacing(0);

    CentredColumn result;
    // Equal stretch above the column and for the part below it keeps the column in
    // the middle as long as what hangs below fits into the lower half.
    rows->addStretch(1);
    result.column = limitedColumn(canvas, rows, maximumWidth, &result.body);
    result.body->setObjectName(objectName);
    auto* lower = new QWidget(canvas);
    rows->addWidget(lower, 1);
    auto* lowerRows = new QVBoxLayout(lower);
    lowerRows->setContentsMargins(0, 0, 0, 0);
    lowerRows->setSpacing(0);
    QWidget* belowBody = nullptr;
    result.below = limitedColumn(lower, lowerRows, maximumWidth, &belowBody);
    lowerRows->addStretch(1);
    return result;
}

}  // namespace zorvik
