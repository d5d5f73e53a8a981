#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QVBoxLayout;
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
    // A small line under the title (a path, say), cut with an ellipsis when too long;
    // none when empty.
    void setSubtitle(const QString& subtitle);
    QString subtitle() const { return subtitleText_; }
    // Adds an icon button with a tooltip at the end of the bar.
    QToolButton* addAction(const QString& icon, const QString& tooltip, const QString& objectName);
    // Puts `widget` right after the title, `gap` pixels apart; the title then takes only
    // its own width (down to a small minimum) and the free space follows the widget.
    void insertTitleTrailing(int gap, QWidget* widget);
    // Adds `widget` at the end of the bar (after the actions added so far).
    void addTrailing(QWidget* widget);
    QToolButton* backButton() const { return back_; }
    void setBackTooltip(const QString& tooltip);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void elideSubtitle();

    QHBoxLayout* row_;
    QToolButton* back_;
    QLabel* title_;
    QVBoxLayout* titles_;
    QLabel* subtitle_ = nullptr;
    QString subtitleText_;
};

}  // namespace zorvik
