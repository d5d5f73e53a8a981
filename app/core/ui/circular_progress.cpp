/*
 * Draws a spinning arc driven by a QTimer that ticks about sixty times a second while the widget
 * is shown and stops when it is hidden; each tick advances the rotation and the growth phase, then
 * repaints.
 */
#include "core/ui/circular_progress.h"

#include "core/ui/scheme_colors.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace zorvik {

namespace {
constexpr int frameMs = 16;
constexpr int turnStep = 6;    // degrees per frame
constexpr int phaseFrames = 90; // one grow-and-shrink cycle of the arc
}  // namespace

CircularProgress::CircularProgress(QWidget* parent, int size) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_ = new QTimer(this);
    timer_->setInterval(frameMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        // At 6 degrees per 16 ms frame, a full turn takes 60 frames, about a second; the phase
        // wraps every 90 frames, so growth and rotation drift against each other.
        angle_ = (angle_ + turnStep) % 360;
        phase_ = (phase_ + 1) % phaseFrames;
        update();
    });
}

QSize CircularProgress::sizeHint() const {
    return {size_, size_};
}

bool CircularProgress::isSpinning() const {
    return timer_->isActive();
}

void CircularProgress::showEvent(QShowEvent* event) {
    timer_->start();
    QWidget::showEvent(event);
}

void CircularProgress::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a ninth of the size but at least 2, so 4 pixels at the default 36; the box is
    // inset by it so the round caps stay inside.
    const qreal stroke = std::max(2.0, size_ / 9.0);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen pen(SchemeColors::primary(palette()), stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // The arc grows from a short stroke to three quarters and back while it turns.
    const double t = 0.5 - 0.5 * std::cos(2.0 * M_PI * phase_ / phaseFrames);
    // t runs from 0 to 1 and back over a cycle, so the span moves between 30 and 270 degrees; Qt
    // takes angles in sixteenths of a degree, and the negated start turns the arc clockwise.
    const int span = int(30 + t * 240);
    painter.drawArc(box, -angle_ * 16, span * 16);
}

}  // namespace zorvik
