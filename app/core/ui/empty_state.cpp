/*
 * Builds a placeholder page inside a scroll area, made of a content widget with an outer vertical
 * layout. Stretches above and below a horizontal row centre it vertically, and stretches on either
 * side of a width-capped column centre it horizontally. The column stacks the icon, title,
 * optional message and optional button with fixed gaps between them. The scroll area resizes the
 * content to its viewport and never scrolls sideways, so the column is centred when there is room
 * and only vertical scrolling appears when there is not. Colours are read from the palette once,
 * at construction.
 */
#include "core/ui/empty_state.h"

#include "core/ui/material_icons.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"

#include <QLabel>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// Word-wrapped, mouse-selectable label centred horizontally; plain text format keeps any
// markup-like characters in a title or message from being interpreted.
QLabel* centredLabel(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

EmptyState::EmptyState(const QString& icon, const QString& title, const std::optional<QString>& message,
                       const std::optional<QString>& actionLabel, std::function<void()> onAction, bool isError,
                       QWidget* parent)
    : QScrollArea(parent), isError_(isError) {
    setObjectName(QStringLiteral("EmptyState"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With neither the viewport nor the content filling its background, whatever lies behind the
    // scroll area shows through.
    viewport()->setAutoFillBackground(false);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(0);

    auto* column = new QWidget(content);
    column->setMaximumWidth(maximumColumnWidth);
    // As wide as allowed, so that wrapped texts use the room instead of their hint.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* iconLabel = new MaterialIconLabel(icon, iconSize, column);
    iconLabel->setObjectName(QStringLiteral("emptyStateIcon"));
    // Error placeholders tint the icon with the scheme's error colour, all others with its outline
    // colour.
    iconLabel->setColor(isError ? SchemeColors::error(palette()) : SchemeColors::outline(palette()));
    layout->addWidget(iconLabel, 0, Qt::AlignHCenter);

    layout->addSpacing(12);
    auto* titleLabel = centredLabel(title, QStringLiteral("emptyStateTitle"), column);
    titleLabel->setFont(TextStyles::font(font(), TextStyles::titleMedium, 600));
    layout->addWidget(titleLabel);

    if (message) {
        layout->addSpacing(6);
        auto* messageLabel = centredLabel(*message, QStringLiteral("emptyStateMessage"), column);
        messageLabel->setFont(TextStyles::font(font(), TextStyles::bodyMedium));
        // Only the message gets the muted text colour, set on its own palette copy so the title
        // keeps the default one.
        QPalette p = messageLabel->palette();
        p.setColor(QPalette::WindowText, SchemeColors::onSurfaceVariant(palette()));
        messageLabel->setPalette(p);
        layout->addWidget(messageLabel);
    }

    if (actionLabel && onAction) {
        layout->addSpacing(16);
        // "&" would otherwise turn into a mnemonic.
        auto* button = new QPushButton(QString(*actionLabel).replace(u'&', QStringLiteral("&&")), column);
        button->setObjectName(QStringLiteral("emptyStateAction"));
        button->setDefault(true);
        // The callback is moved into the connection with this widget as context, so it is not
        // called after the placeholder is gone.
        connect(button, &QPushButton::clicked, this, std::move(onAction));
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }

    auto* centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // Stretch factor 1000 against the side stretches' 1 gives almost all spare width to the
    // column, up to maximumColumnWidth (420); width beyond that is split by the side stretches,
    // which keeps the column centred.
    centred->addWidget(column, 1000);
    centred->addStretch(1);
    // The stretches above and below centre the column vertically; when the content is taller than
    // the viewport they shrink to nothing and the area scrolls instead.
    outer->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    setWidget(content);
}

}  // namespace zorvik
