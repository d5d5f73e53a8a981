#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace zorvik {

// The title bar of a page: a back button while the page can be popped, the title
// and the page's action buttons at the end.
class AppBar : public QFrame {
    Q_OBJECT
public:
    explicit AppBar(const QString& title = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // Adds an icon button with a tooltip at the end of the bar.
    QToolButton* addAction(const QString& icon, const QString& tooltip, const QString& objectName);
    // Adds a control (a text button) at the end of the bar.
    void addWidget(QWidget* widget);
    QToolButton* backButton() const { return back_; }
    void setBackTooltip(const QString& tooltip);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QHBoxLayout* row_;
    QToolButton* back_;
    QLabel* title_;
};

}  // namespace zorvik
