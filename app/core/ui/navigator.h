#pragma once

#include <QFuture>
#include <QStackedWidget>
#include <QVariant>

#include <memory>
#include <vector>

namespace zorvik {

// The page stack of a window: screens are pushed and popped, there are no named
// routes. A pushed page is owned by the navigator and deleted when popped; the
// future of its push finishes with the value it was popped with (an invalid
// QVariant when it was closed without one).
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

signals:
    void stackChanged();

private:
    struct Entry;
    void finish(QWidget* page, const QVariant& result);
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace zorvik
