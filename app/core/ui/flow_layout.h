#pragma once

#include <QLayout>
#include <QList>

namespace zorvik {

// Lays its items out in a row from left to right and wraps onto the next row where
// the width runs out, like words of a text: rows of buttons never clip nor make the
// page scroll sideways. Items keep their own size (a wider item than the whole row
// gets the row's width). An item added with `addTrailing` sits at the right end of
// the last row.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 4);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    // Adds `widget` pushed to the right end of its row.
    void addTrailing(QWidget* widget);
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    QList<bool> trailing_;
    int horizontal_;
    int vertical_;
};

}  // namespace zorvik
