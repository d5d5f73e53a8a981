#pragma once

#include "core/theme/app_theme.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <optional>

namespace zorvik {

// Icons are glyphs of the Material icon font compiled into the library; screens name
// them by their Material names ("close", "more_vert", "update", ...).
class MaterialIcons {
public:
    // The icon font at a size in logical pixels.
    static QFont font(qreal pixelSize);
    // The codepoint of a Material icon name; none for an unknown name.
    static std::optional<char32_t> codepoint(const QString& name);
    // The glyph as text in the icon font; empty for an unknown name.
    static QString glyph(const QString& name);
    // An icon that draws the glyph sharply at every size and device pixel ratio. Without a
    // colour it takes the button text colour of the application palette, greyed out for
    // the disabled mode.
    static QIcon icon(const QString& name, const QColor& color = {});
    // An icon in the colour of `role` in the theme in force when it is drawn.
    static QIcon icon(const QString& name, IconRole role);
};

// A single icon glyph in a fixed square of `size` logical pixels.
class MaterialIconLabel : public QWidget {
    Q_OBJECT
public:
    explicit MaterialIconLabel(const QString& name, qreal size, QWidget* parent = nullptr);

    QString iconName() const { return name_; }
    void setIconName(const QString& name);
    qreal iconSize() const { return size_; }
    // An invalid colour follows the palette's window text.
    void setColor(const QColor& color);
    // The colour of `role` in the theme in force when it is drawn; a later colour wins.
    void setRole(IconRole role);
    // What is painted.
    QColor color() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    qreal size_;
    QColor color_;
    std::optional<IconRole> role_;
};

}  // namespace zorvik
