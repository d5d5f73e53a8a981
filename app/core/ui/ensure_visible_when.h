#pragma once

#include <QWidget>

namespace zorvik {

// Wraps one row of a scrolled list. When `visibleWhen` turns true (the row became the
// selected one), the nearest scroll area around the row scrolls just enough to show it
// whole: up to put its top at the viewport's top, or down to put its bottom at the
// viewport's bottom. The row itself is shown unchanged.
class EnsureVisibleWhen : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultScrollDurationMs = 80;

    explicit EnsureVisibleWhen(QWidget* child, bool visibleWhen = false, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    bool visibleWhen() const { return visibleWhen_; }
    void setVisibleWhen(bool visible);

    // Time the scroll takes; 0 jumps at once.
    void setScrollDurationMs(int ms) { scrollDurationMs_ = ms; }

    // The offset to scroll to, or `current` when the row is fully shown already. The row
    // spans `top`..`bottom` in content coordinates; the result is limited to
    // `minimum`..`maximum` of the scrollable.
    static int targetOffset(int top, int bottom, int viewportHeight, int current, int minimum, int maximum);

private:
    void scrollIntoView();

    QWidget* child_;
    bool visibleWhen_ = false;
    int scrollDurationMs_ = defaultScrollDurationMs;
};

}  // namespace zorvik
