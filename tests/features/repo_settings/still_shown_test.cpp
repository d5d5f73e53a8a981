// Whether a page that awaited something is still shown, for pages on a navigator's
// stack, a screen inside such a page, and pages popped meanwhile.
#include "core/ui/navigator.h"
#include "features/repo_settings/still_shown.h"
#include "support/async_helpers.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace zorvik {
namespace {

TEST(StillShown, PagesAndTheScreensInsideThem) {
    QWidget window;
    auto* navigator = new Navigator(&window);
    auto* root = new QWidget;
    // A screen inside the root page, as the repository list sits inside the sign-in gate.
    auto* inner = new QWidget(root);
    (new QVBoxLayout(root))->addWidget(inner);
    navigator->push(root);
    auto* top = new QWidget;
    navigator->push(top);
    EXPECT_TRUE(stillShown(root));
    EXPECT_TRUE(stillShown(inner));
    EXPECT_TRUE(stillShown(top));

    QPointer<QWidget> popped(top);
    navigator->pop();
    EXPECT_TRUE(!popped || !stillShown(popped)) << "a popped page lingering until deleted";
    EXPECT_FALSE(stillShown(nullptr));
    QWidget loose;
    EXPECT_TRUE(stillShown(&loose)) << "outside a navigator";
}

}  // namespace
}  // namespace zorvik
