#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QToolButton;

namespace zorvik {

struct ToolbarAction {
    QString icon;   // Material icon name
    QString label;  // also the tooltip
    std::function<void()> onPressed;  // empty: shown disabled
    int priority = 0;                 // higher shows first
    bool menuOnly = false;            // never a button, always in the overflow menu
};

// A toolbar that shows as many actions as buttons as fit into the width it is given,
// by priority, and lists the rest in an overflow menu. Every button takes one slot of
// 48 logical pixels; the overflow button takes one too.
class AdaptiveActions : public QWidget {
    Q_OBJECT
public:
    static constexpr int slotWidth = 48;

    explicit AdaptiveActions(QWidget* parent = nullptr);

    void setActions(QList<ToolbarAction> actions);
    const QList<ToolbarAction>& actions() const { return actions_; }
    // Logical pixels the owner has for the toolbar; the toolbar itself is as narrow as
    // its content.
    void setAvailableWidth(double width);
    double availableWidth() const { return availableWidth_; }
    void setOverflowTooltip(const QString& tooltip);

    // Indices of the actions shown as buttons.
    static QSet<int> visibleIndices(const QList<ToolbarAction>& actions, double availableWidth);

    // Buttons are named "toolbarAction<index>", the overflow button "toolbarOverflow".
    QToolButton* overflowButton() const { return overflow_; }

private:
    void rebuild();

    QList<ToolbarAction> actions_;
    double availableWidth_ = 0;
    QString overflowTooltip_;
    QHBoxLayout* layout_;
    QToolButton* overflow_ = nullptr;
    QSet<int> shown_;
};

}  // namespace zorvik
