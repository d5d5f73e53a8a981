#pragma once

#include <QLabel>
#include <QString>

namespace zorvik {

// Plain text in at most `maxLines` lines at the label's width, the rest cut with an
// ellipsis; the whole text is its tooltip when cut. It never asks for more width than
// it is given, so long branch names and stash messages do not widen their page.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);
    bool isElided() const { return elided_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    QString full_;
    int maxLines_;
    bool elided_ = false;
};

}  // namespace zorvik
