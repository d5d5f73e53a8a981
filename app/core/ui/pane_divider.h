#pragma once

#include <QWidget>

#include <functional>

namespace zorvik {

// `width` limited to minimum..maximum; when the maximum is below the minimum (the
// window is too narrow for both), the maximum wins so that the other panes keep room.
double clampPaneWidth(double width, double maximum, double minimum);

// The draggable vertical divider between two resizable panes. The panes own their
// widths: every drag update reports the horizontal distance moved since the previous
// update, and the end of the drag is reported so the owner can store the widths.
class PaneDivider : public QWidget {
    Q_OBJECT
public:
    static constexpr int thickness = 9;

    using DragCallback = std::function<void(double)>;
    using Callback = std::function<void()>;

    explicit PaneDivider(QWidget* parent = nullptr);

    void setOnDrag(DragCallback callback) { onDrag_ = std::move(callback); }
    void setOnDragEnd(Callback callback) { onDragEnd_ = std::move(callback); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DragCallback onDrag_;
    Callback onDragEnd_;
    bool dragging_ = false;
    double lastGlobalX_ = 0;
};

}  // namespace zorvik
