#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace zorvik {

// Makes a list of rows navigable and actionable from the keyboard. The list itself is
// the focus target: its child (the view that shows the rows) hands focus requests on
// to it, and a press anywhere on the child focuses the list. Keys the list does not
// handle propagate to the screen, so Ctrl/Alt/Meta shortcuts keep working.
class KeyboardList : public QWidget {
    Q_OBJECT
public:
    using IndexCallback = std::function<void(int)>;
    using Callback = std::function<void()>;

    static constexpr int pageStep = 10;

    explicit KeyboardList(QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    // Takes ownership of `child` and shows it filling the list.
    void setChild(QWidget* child);

    int itemCount() const { return itemCount_; }
    void setItemCount(int count) { itemCount_ = count; }
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index) { selectedIndex_ = index; }

    // Asked to select another row; the owner updates `selectedIndex` in response.
    void setOnSelect(IndexCallback callback) { onSelect_ = std::move(callback); }
    // Callbacks left empty leave their key unhandled.
    void setOnActivate(IndexCallback callback) { onActivate_ = std::move(callback); }
    void setOnSpace(IndexCallback callback) { onSpace_ = std::move(callback); }
    void setOnDelete(IndexCallback callback) { onDelete_ = std::move(callback); }
    // The Menu key or Shift+F10 on the selected row: open its context menu.
    void setOnMenu(IndexCallback callback) { onMenu_ = std::move(callback); }
    void setOnLeft(Callback callback) { onLeft_ = std::move(callback); }
    void setOnRight(Callback callback) { onRight_ = std::move(callback); }

    bool hasListFocus() const { return hasFocus_; }
    // Whether the list shows that it has the focus (given by keyboard).
    bool showsRing() const { return border_->isVisible(); }

    // Applies one key event to the list; answers whether it was handled.
    bool handleKey(const QKeyEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchForPresses(QObject* object);
    void setHasFocus(bool focus);
    // The outline shows while the list has the focus by keyboard.
    void showRing(bool shown);

    QPointer<QWidget> child_;
    QWidget* border_ = nullptr;
    int itemCount_ = 0;
    int selectedIndex_ = -1;
    IndexCallback onSelect_;
    IndexCallback onActivate_;
    IndexCallback onSpace_;
    IndexCallback onDelete_;
    IndexCallback onMenu_;
    Callback onLeft_;
    Callback onRight_;
    bool hasFocus_ = false;
    bool ringShown_ = false;
};

}  // namespace zorvik
