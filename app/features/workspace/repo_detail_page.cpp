#include "features/workspace/repo_detail_page.h"

#include "core/state/provider_container.h"
#include "core/ui/single_press.h"
#include "features/workspace/repo_detail_page_state.h"

#include <QApplication>
#include <QGuiApplication>
#include <QResizeEvent>

namespace zorvik {

RepoDetailPage::RepoDetailPage(RepoEntry entry, QString storedPath, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), storedPath_(std::move(storedPath)) {
    setObjectName(QStringLiteral("RepoDetailPage"));
    // The page is the scope of its shortcuts (keys its controls leave unhandled reach
    // it), but never a focus stop of its own: its first list takes the focus when the
    // content shows.
    setFocusPolicy(Qt::NoFocus);
    // Operations end within a double-click's time: its second press must not act
    // again, or on the control that took the first one's place.
    actOncePerDoubleClick(this);
}

RepoDetailPage::~RepoDetailPage() {
    // The widgets call into the state: they go first.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    state_.reset();
}

void RepoDetailPage::showEvent(QShowEvent* event) {
    // The container and the language are those of the window the page is shown in.
    if (!state_) {
        state_ = std::make_unique<RepoDetailPageState>(*this);
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, state_.get(),
                &RepoDetailPageState::didChangeAppLifecycleState);
    }
    QWidget::showEvent(event);
}

void RepoDetailPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout follows the width at once, within the same resize.
    if (!state_) return;
    if (state_->wide != (event->size().width() >= 1000)) {
        state_->rebuildNow();
    } else {
        state_->_layoutToolbar();
    }
}

bool RepoDetailPage::focusNextPrevChild(bool next) {
    // Controls made since the last build (a diff's hunk buttons) take their place first.
    if (state_) {
        state_->_orderTabs();
        if (state_->_focusNextStop(next)) return true;
    }
    return QWidget::focusNextPrevChild(next);
}

}  // namespace zorvik
