/*
 * Loads the Material icon font and its name-to-codepoint table from resources once, on first use,
 * and draws named icons as glyphs of that font. MaterialIcons turns a name into a codepoint, a
 * one-character string or an icon. GlyphIconEngine draws at paint time, so icons stay sharp at any
 * size and take the role colour of the theme current at each paint. MaterialIconLabel paints one
 * glyph through the same drawGlyph helper. Unknown names give empty glyphs and null icons, and
 * nothing is drawn for them.
 */
#include "core/ui/material_icons.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

#include <QtMath>

namespace zorvik {

namespace {

const QString kResourceDir = QStringLiteral(":/zorvik/material-icons/");

QString fontFamily() {
    // The font is registered once; if registration reports no family, the family "Material Icons"
    // is asked for instead.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(kResourceDir + QStringLiteral("MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}

// The package ships its table as SCSS lines of the form `"name": e5cd,`.
const QHash<QString, char32_t>& codepoints() {
    // Parsed once and cached; an unreadable file leaves the table empty, so every name is unknown.
    // A line without a leading quote, a closing quote and a colon, or with a value that is not
    // hexadecimal, is skipped; a repeated name overwrites the earlier one.
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> result;
        QFile file(kResourceDir + QStringLiteral("codepoints.scss"));
        if (!file.open(QIODevice::ReadOnly)) return result;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& raw : lines) {
            const QByteArray line = raw.trimmed();
            if (!line.startsWith('"')) continue;
            const qsizetype close = line.indexOf('"', 1);
            const qsizetype colon = line.indexOf(':', close);
            if (close < 0 || colon < 0) continue;
            QByteArray hex = line.mid(colon + 1).trimmed();
            if (hex.endsWith(',')) hex.chop(1);
            bool ok = false;
            const uint value = hex.trimmed().toUInt(&ok, 16);
            if (ok) result.insert(QString::fromLatin1(line.mid(1, close - 1)), char32_t(value));
        }
        return result;
    }();
    return table;
}

void drawGlyph(QPainter& painter, const QRectF& rect, const QString& glyph, const QColor& color) {
    if (glyph.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    // Sized to the shorter side so the glyph fits a rect that is not square.
    painter.setFont(MaterialIcons::font(qMin(rect.width(), rect.height())));
    painter.drawText(rect, Qt::AlignCenter, glyph);
    painter.restore();
}

class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(QString glyph, QColor color, std::optional<IconRole> role = std::nullopt)
        : glyph_(std::move(glyph)), color_(std::move(color)), role_(role) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // A role is resolved against the current theme on every paint, so the icon follows theme
        // changes without being rebuilt.
        QColor color = role_ ? iconColor(AppTheme::current().scheme, *role_) : color_;
        const QPalette palette = QApplication::palette();
        if (!color.isValid()) {
            color = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                  QPalette::ButtonText);
        } else if (mode == QIcon::Disabled) {
            // A given or role colour is dimmed to 38% of its alpha when disabled; without one, the
            // palette's disabled button text is used.
            color.setAlphaF(color.alphaF() * 0.38);
        }
        drawGlyph(*painter, rect, glyph_, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // Allocated in device pixels but painted in logical ones: a 24×24 request at scale 2 gives
        // a 48×48 pixmap whose glyph fills a 24×24 logical rect.
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(glyph_, color_, role_); }
    QString key() const override { return QStringLiteral("zorvik-material-glyph"); }
    bool isNull() override { return glyph_.isEmpty(); }

private:
    QString glyph_;
    QColor color_;
    std::optional<IconRole> role_;
};

}  // namespace

QFont MaterialIcons::font(qreal pixelSize) {
    QFont font(fontFamily());
    // Rounded and kept at least 1 px: 0.4 becomes 1, 17.6 becomes 18.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    // A missing glyph must stay missing instead of showing a letter of another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

std::optional<char32_t> MaterialIcons::codepoint(const QString& name) {
    const auto& table = codepoints();
    const auto it = table.constFind(name);
    if (it == table.cend()) return std::nullopt;
    return *it;
}

QString MaterialIcons::glyph(const QString& name) {
    const auto cp = codepoint(name);
    if (!cp) return {};
    const char32_t value = *cp;
    // A codepoint above 0xFFFF becomes a surrogate pair, so the string may hold two UTF-16 units.
    return QString::fromUcs4(&value, 1);
}

QIcon MaterialIcons::icon(const QString& name, const QColor& color) {
    const QString g = glyph(name);
    if (g.isEmpty()) return {};
    return QIcon(new GlyphIconEngine(g, color));
}

QIcon MaterialIcons::icon(const QString& name, IconRole role) {
    const QString g = glyph(name);
    if (g.isEmpty()) return {};
    return QIcon(new GlyphIconEngine(g, {}, role));
}

MaterialIconLabel::MaterialIconLabel(const QString& name, qreal size, QWidget* parent)
    : QWidget(parent), name_(name), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MaterialIconLabel::setIconName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    update();
}

void MaterialIconLabel::setColor(const QColor& color) {
    color_ = color;
    // A colour clears the role and a role clears the colour, so whichever was set last is what
    // color() reports.
    role_.reset();
    update();
}

void MaterialIconLabel::setRole(IconRole role) {
    role_ = role;
    color_ = QColor();
    update();
}

QColor MaterialIconLabel::color() const {
    if (role_) return iconColor(AppTheme::current().scheme, *role_);
    return color_.isValid() ? color_ : palette().color(QPalette::WindowText);
}

QSize MaterialIconLabel::sizeHint() const {
    const int side = qCeil(size_);
    return {side, side};
}

void MaterialIconLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centred in the widget: each offset is half the spare width or height, so a widget larger
    // than its size hint keeps the icon in the middle.
    const QRectF square(QPointF((width() - size_) / 2.0, (height() - size_) / 2.0), QSizeF(size_, size_));
    drawGlyph(painter, square, MaterialIcons::glyph(name_), color());
}

}  // namespace zorvik
