#pragma once

#include <QWidget>

class QTimer;

namespace zorvik {

// An indeterminate circular progress indicator: an arc in the primary colour that
// turns while the widget is visible.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultSize = 36;

    explicit CircularProgress(QWidget* parent = nullptr, int size = defaultSize);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Whether the arc is turning (it stops while hidden).
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    int phase_ = 0;
    QTimer* timer_;
};

}  // namespace zorvik
