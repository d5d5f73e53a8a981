/*
 * Shows a list of toolbar actions as fixed 48-pixel buttons, as many as fit, and puts the rest
 * into an overflow menu. setActions and setAvailableWidth both lead to rebuild, which asks
 * visibleIndices for the set to show, removes the old buttons, and adds one button per shown
 * action in index order. When not every action is shown, it adds a final overflow button whose
 * menu holds the remaining actions. shown_ keeps the last shown set, so a width change rebuilds
 * only when that set changes. A focused toolbar button is found again after a rebuild by its
 * object name.
 */
#include "core/ui/adaptive_actions.h"

#include "core/ui/material_icons.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QScopeGuard>
#include <QProxyStyle>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {

constexpr int kButtonIconSize = 24;
constexpr int kMenuIconSize = 18;
constexpr int kMenuItemHeight = 48;
constexpr int kMenuIconGap = 12;

// Overflow entries are 48 pixels high with an 18-pixel icon and a 12-pixel gap before
// the label; the base style keeps drawing them.
class OverflowMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // The menu's icons use the small icon size, so this sets them to 18 pixels.
        if (metric == PM_SmallIconSize) return kMenuIconSize;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        // Separators keep the base size; every other entry gets a height of 48 and 12 extra pixels
        // of width.
        if (type == CT_MenuItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            if (item && item->menuItemType != QStyleOptionMenuItem::Separator) {
                result.setHeight(kMenuItemHeight);
                result.rwidth() += kMenuIconGap;
            }
        }
        return result;
    }
};

}  // namespace

AdaptiveActions::AdaptiveActions(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AdaptiveActions"));
    layout_ = new QHBoxLayout(this);
    // With no margins or spacing, the toolbar is exactly its number of slots times 48 pixels wide.
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The Maximum horizontal policy keeps the toolbar no wider than its buttons.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void AdaptiveActions::setActions(QList<ToolbarAction> actions) {
    actions_ = std::move(actions);
    rebuild();
}

void AdaptiveActions::setAvailableWidth(double width) {
    if (width == availableWidth_) return;
    availableWidth_ = width;
    // Resizing a window changes the width often; the buttons stay unless their set does.
    if (visibleIndices(actions_, width) != shown_) rebuild();
}

void AdaptiveActions::setOverflowTooltip(const QString& tooltip) {
    overflowTooltip_ = tooltip;
    // While every action fits there is no overflow button; rebuild applies the stored tooltip when
    // it makes one.
    if (overflow_) overflow_->setToolTip(tooltip);
}

QSet<int> AdaptiveActions::visibleIndices(const QList<ToolbarAction>& actions, double availableWidth) {
    // For example, a width of 200 gives floor(200 / 48) = 4 slots; a negative width becomes 0, and
    // a huge width is capped at 1e9 before conversion.
    const double slotCountExact = std::floor(availableWidth / slotWidth);
    const qsizetype slotCount = slotCountExact < 0 ? 0 : qsizetype(std::min(slotCountExact, 1e9));
    QList<int> candidates;
    bool anyMenuOnly = false;
    for (int i = 0; i < actions.size(); ++i) {
        if (actions[i].menuOnly) {
            anyMenuOnly = true;
        } else {
            candidates.append(i);
        }
    }
    // One slot goes to the overflow button whenever there will be one.
    const qsizetype n = (anyMenuOnly || candidates.size() > slotCount) ? slotCount - 1 : slotCount;
    // For example, five button actions and 4 slots leave 3 buttons, with the overflow button in
    // the fourth slot. If fewer than 2 slots are left while an overflow is needed, no buttons are
    // shown and only the overflow button remains.
    if (n < 1) return {};
    // A stable sort lets the earlier action win between equal priorities.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return actions[a].priority > actions[b].priority; });
    QSet<int> result;
    // The result is a set, so the buttons are laid out in index order, not in priority order.
    for (qsizetype i = 0; i < std::min(n, candidates.size()); ++i) result.insert(candidates[i]);
    return result;
}

void AdaptiveActions::rebuild() {
    // The keyboard stays on the button in the same place: a rebuild while a dialog
    // holds the window would otherwise leave the window without a focused control.
    QWidget* focused = window()->focusWidget();
    // Only a button placed directly in this toolbar is tracked, for example "toolbarAction3"; if
    // the actions changed, the new button with that name may stand for a different action.
    const QString focusedName = focused && focused->parentWidget() == this ? focused->objectName() : QString();
    // The guard runs when rebuild exits, including the early return when everything fits, so the
    // new buttons already exist.
    const auto refocus = qScopeGuard([this, focusedName] {
        if (focusedName.isEmpty()) return;
        for (int i = 0; i < layout_->count(); ++i) {
            QWidget* button = layout_->itemAt(i)->widget();
            if (!button || button->objectName() != focusedName) continue;
            button->show();  // the layout would show it only later; hidden it takes no focus
            button->setFocus(Qt::OtherFocusReason);
        }
    });
    // Taking the first item until none remain empties the layout.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        // Later, as the press of a button may be what changed the actions.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    overflow_ = nullptr;

    const QSet<int> visible = visibleIndices(actions_, availableWidth_);
    shown_ = visible;
    for (int i = 0; i < actions_.size(); ++i) {
        if (!visible.contains(i)) continue;
        const ToolbarAction& action = actions_[i];
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("toolbarAction%1").arg(i));
        button->setAutoRaise(true);
        button->setFixedSize(slotWidth, slotWidth);
        button->setIcon(MaterialIcons::icon(action.icon));
        button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
        button->setToolTip(action.label);
        button->setAccessibleName(action.label);
        // An action without a handler is shown disabled and gets no connection.
        button->setEnabled(bool(action.onPressed));
        if (action.onPressed) connect(button, &QToolButton::clicked, this, action.onPressed);
        layout_->addWidget(button);
    }

    if (visible.size() == actions_.size()) return;
    overflow_ = new QToolButton(this);
    overflow_->setObjectName(QStringLiteral("toolbarOverflow"));
    overflow_->setAutoRaise(true);
    overflow_->setFixedSize(slotWidth, slotWidth);
    overflow_->setIcon(MaterialIcons::icon(QStringLiteral("more_vert")));
    overflow_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
    overflow_->setToolTip(overflowTooltip_);
    overflow_->setPopupMode(QToolButton::InstantPopup);
    // The three dots say "menu" already.
    overflow_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(overflow_);
    menu->setObjectName(QStringLiteral("toolbarOverflowMenu"));
    // Parenting the style to the menu deletes it together with the menu.
    auto* style = new OverflowMenuStyle();
    style->setParent(menu);
    menu->setStyle(style);
    for (int i = 0; i < actions_.size(); ++i) {
        if (visible.contains(i)) continue;
        const ToolbarAction& action = actions_[i];
        QAction* entry = menu->addAction(MaterialIcons::icon(action.icon),
                                         QString(action.label).replace(u'&', QStringLiteral("&&")));
        entry->setObjectName(QStringLiteral("toolbarMenuAction%1").arg(i));
        entry->setEnabled(bool(action.onPressed));
        if (action.onPressed) connect(entry, &QAction::triggered, this, action.onPressed);
    }
    overflow_->setMenu(menu);
    // The overflow button is added last, so it always takes the rightmost slot.
    layout_->addWidget(overflow_);
}

}  // namespace zorvik
