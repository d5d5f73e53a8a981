#pragma once

#include <QWidget>

namespace zorvik {

// A pill that says whether a diff shows the staged or the unstaged side of a file:
// the primary colour when staged, the subdued text colour otherwise, on a 12 % tint
// of the same colour.
class StageChip : public QWidget {
    Q_OBJECT
public:
    explicit StageChip(bool staged, QWidget* parent = nullptr);

    bool staged() const { return staged_; }
    QString text() const;
    // The chip's colour in `palette`.
    static QColor baseColor(bool staged, const QPalette& palette);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont chipFont() const;

    bool staged_;
};

}  // namespace zorvik
