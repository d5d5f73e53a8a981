#pragma once

#include <QLabel>
#include <QString>

namespace zorvik {

// A label of the clone screens: plain text (names, paths and server texts are shown
// as they are), wrapped, found by its object name.
inline QLabel* wrappedPlainLabel(const QString& name, QWidget* parent, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace zorvik
