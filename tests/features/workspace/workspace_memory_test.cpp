// The workspace page kept open through many rounds of the same work (see
// refresh_rounds.h). Each round builds what it shows anew (the status, the branches,
// the history, the change lists), and what a round built must be gone by the end of
// the next one: the heap in use after the last round stands where it stood after the
// first twenty, give or take what the allocator and the toolkit's own caches wander.

#include "refresh_rounds.h"

#include <cstdio>

namespace zorvik {
namespace {

using namespace test;

TEST(WorkspaceMemoryTest, TheHeapStaysFlatOverRefreshRounds) {
    if (!heapInUse()) GTEST_SKIP() << "this C library does not tell the heap in use";
    RefreshRounds rounds;
    ASSERT_TRUE(rounds.open());
    const int last = 500;
    std::size_t after20 = 0;
    for (int n = 1; n <= last; ++n) {
        const QString stuck = rounds.round(n);
        ASSERT_TRUE(stuck.isEmpty()) << "round " << n << ": " << stuck.toStdString();
        if (n == 20) after20 = rounds.settledHeap();
    }
    const std::size_t end = rounds.settledHeap();
    std::fprintf(stderr, "after 20 rounds %zu bytes, after %d rounds %zu bytes (%+.0f bytes a round)\n", after20, last,
                 end, (double(end) - double(after20)) / (last - 20));
    // 2 MB for what the allocator and the toolkit keep without growing with rounds.
    EXPECT_LT(double(end), double(after20) + 2.0 * 1024 * 1024);
}

}  // namespace
}  // namespace zorvik
