#pragma once

#include <QPushButton>

#include <functional>

namespace zorvik {

// The keyboard's way to a button that a list paints inside its rows (a header's
// "Stage all", a row's history button): a focusable stand-in laid exactly over the
// painted button. It paints nothing itself, so the list's own drawing, hover and
// clicks stay as they are (the pointer passes through it), but it is a Tab stop that
// gets the focus ring, and Enter, Space or a click from the keyboard run the action.
// Its owner places it (setGeometry), enables it with the painted button and names it
// (its accessible name is the button's label). A push button, so that Enter presses
// it like every other button of the application.
class PaintedButtonKey : public QPushButton {
    Q_OBJECT
public:
    explicit PaintedButtonKey(QWidget* parent = nullptr);

    // Runs when the stand-in is pressed; also set while it has no action (disabled).
    void setAction(std::function<void()> action);
    // Called as the stand-in gets the focus, so its owner can scroll it into view.
    void setOnFocus(std::function<void()> onFocus) { onFocus_ = std::move(onFocus); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    std::function<void()> action_;
    std::function<void()> onFocus_;
};

}  // namespace zorvik
