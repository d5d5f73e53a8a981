#pragma once

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <memory>
#include <vector>

namespace zorvik {

// The page stack of a window: screens are pushed and popped, there are no named
// routes. A pushed page is owned by the navigator and deleted when popped; the
// future of its push finishes with the value it was popped with (an invalid
// QVariant when it was closed without one). Escape and Alt+Left go back a page. A
// page that comes to the top gets the keyboard focus on its first control (or, when
// it comes back, on the control that had it), also when its controls come later
// (a page that shows a progress indicator first), so typing never goes nowhere.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // Replaces the whole stack with `page`.
    void setRoot(QWidget* page);
    QFuture<QVariant> push(QWidget* page);
    // Pops the top page unless it is the root.
    void pop(const QVariant& result = {});
    bool canPop() const { return count() > 1; }
    QWidget* top() const { return currentWidget(); }

    // The navigator that holds `widget`, or null.
    static Navigator* of(const QWidget* widget);

    // Gives the focus to the control of `page` whose property "firstFocus" is true, or
    // else to its first control in tab order, unless a control of the page has it
    // already (one this function chose yields it to a "firstFocus" control that came
    // later). Returns the focused control, or null.
    static QWidget* focusFirstControl(QWidget* page);

signals:
    void stackChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry;
    // The control that had the focus on each page under the top one.
    QHash<QWidget*, QPointer<QWidget>> lastFocus_;
    void finish(QWidget* page, const QVariant& result);
    void focusTopSoon();
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace zorvik
