#include "core/ui/single_press.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

namespace zorvik {

namespace {

constexpr const char* kName = "doubleClickSwallower";

// Where a double-click means something of its own: selecting a word.
bool selectsText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->textInteractionFlags() & Qt::TextSelectableByMouse;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

class DoubleClickSwallower : public QObject {
public:
    explicit DoubleClickSwallower(QWidget* scope) : QObject(scope), scope_(scope) {
        setObjectName(QString::fromLatin1(kName));
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonDblClick || !watched->isWidgetType() || !scope_) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != scope_ && !scope_->isAncestorOf(widget)) return false;
        // A text view's viewport is a child of the view: its parents decide too.
        for (QWidget* w = widget; w && w != scope_; w = w->parentWidget()) {
            if (selectsText(w)) return false;
        }
        // Dropped: the release that follows finds nothing pressed and acts on nothing.
        return true;
    }

private:
    QPointer<QWidget> scope_;
};

}  // namespace

void actOncePerDoubleClick(QWidget* scope) {
    if (!scope || scope->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly)) return;
    new DoubleClickSwallower(scope);
}

}  // namespace zorvik
