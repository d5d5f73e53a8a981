/*
 * Builds the controls around an import list on a page's column. The constructor adds the count row
 * with its toggle and the truncation notice. addBottom adds the add button's row once the list
 * sits in the column, and refresh sets the buttons' texts and states.
 */
#include "features/imports/import_list_frame.h"

#include "core/ui/load_states.h"
#include "features/imports/import_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {
constexpr int kPad = 16;
}

ImportListFrame::ImportListFrame(QVBoxLayout* column, QWidget* page, const Names& names) {
    auto* countRow = new QHBoxLayout;
    countRow->setContentsMargins(kPad, 0, 8, 0);
    count_ = plainLabel(names.count, page);
    count_->setWordWrap(true);
    countRow->addWidget(count_, 1);
    toggle_ = new QPushButton(page);
    toggle_->setObjectName(names.toggle);
    toggle_->setProperty("variant", QStringLiteral("text"));
    countRow->addWidget(toggle_);
    column->addLayout(countRow);
    truncated_ = plainLabel(names.truncated, page);
    truncated_->setWordWrap(true);
    truncated_->setProperty("tone", QStringLiteral("error"));
    truncated_->setContentsMargins(kPad, 0, kPad, 0);
    column->addWidget(truncated_);
    // Made when its row is added: it follows the list in the order of the Tab key.
    add_ = new QPushButton;
    add_->setObjectName(names.add);
}

QPushButton* ImportListFrame::addBottom(QVBoxLayout* column) {
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(kPad, 8, kPad, kPad);
    bottom->addWidget(add_);
    column->addLayout(bottom);
    return add_;
}

void ImportListFrame::refresh(const AppLocalizations& texts, bool busy, qsizetype selected, bool canTick,
                              const QString& toggleText) {
    toggle_->setVisible(canTick);
    toggle_->setEnabled(!busy);
    toggle_->setText(toggleText);
    add_->setText(importAddLabel(texts, busy, selected));
    // With busy false and 3 chosen, the button can be pressed and shows the count text; with 0
    // chosen it shows the prompt to select and stays disabled.
    add_->setEnabled(!busy && selected > 0);
}

}  // namespace zorvik
