// The ref tree: names split at "/" into folders and refs, their display order,
// counts and the search below a node.

#include "features/refs/ref_tree.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace zorvik {
namespace {

// Each input name gets a ref whose short name tells the pairs apart ("#1", "#2", ...).
RefTreeNode treeOf(const QStringList& names) {
    // Pairs each name with a local-branch ref named "#1", "#2", … in input order. The render then
    // shows which input a node kept.
    QList<std::pair<QString, CommitRef>> pairs;
    for (qsizetype i = 0; i < names.size(); ++i) {
        pairs.append({names[i], CommitRef{QStringLiteral("#%1").arg(i + 1), RefKind::localBranch, false}});
    }
    return buildRefTree(pairs);
}

// "path=ref" per child in display order, the children of a folder in brackets.
QString render(const RefTreeNode& node) {
    QStringList parts;
    for (const RefTreeNode* c : node.children()) {
        QString part = c->path;
        // Only nodes that carry a ref get "=name"; pure folders show just their path.
        if (c->ref) part += u'=' + c->ref->name;
        // A node can carry both a ref and children, which renders as "a=#2[a/b=#1]".
        if (c->hasChildren()) part += u'[' + render(*c) + u']';
        parts << part;
    }
    return parts.join(u' ');
}

struct TreeCase {
    const char* name;
    QStringList names;
    QString shape;
    int count;
    std::optional<QString> rootRef;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class RefTreeShape : public ::testing::TestWithParam<TreeCase> {};

// For every case the root has an empty name and path. The root's ref, when present, comes from a
// name without segments.
TEST_P(RefTreeShape, BuildsFoldersAndOrdersThem) {
    const TreeCase& c = GetParam();
    const RefTreeNode root = treeOf(c.names);
    EXPECT_EQ(render(root), c.shape);
    EXPECT_EQ(root.count(), c.count);
    EXPECT_EQ(root.name, QString());
    EXPECT_EQ(root.path, QString());
    EXPECT_EQ(root.ref ? std::optional<QString>(root.ref->name) : std::nullopt, c.rootRef);
}

// "a//b", "/a/b" and "a/b/" all reduce to a/b, and the last one, #3, wins with a count of 1. "//"
// has no segments, so its #2 goes to the root and still counts, which makes 2. A folder sorts
// before a leaf even when the leaf's name sorts first, and names equal after lower-casing keep
// their input order.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefTreeShape,
    ::testing::Values(
        TreeCase{"folder before leaf, children by name", {"main", "feature/b", "feature/a"},
                 "feature[feature/a=#3 feature/b=#2] main=#1", 3, std::nullopt},
        TreeCase{"names compared lower-cased", {"Zeta", "alpha"}, "alpha=#2 Zeta=#1", 2, std::nullopt},
        TreeCase{"empty segments are skipped, the later ref wins", {"a//b", "/a/b", "a/b/"}, "a[a/b=#3]", 1,
                 std::nullopt},
        TreeCase{"a folder precedes a leaf that sorts first", {"a", "z/x"}, "z[z/x=#2] a=#1", 2, std::nullopt},
        TreeCase{"an empty name attaches to the root", {""}, "", 1, QStringLiteral("#1")},
        TreeCase{"only slashes attach to the root too", {"main", "//"}, "main=#1", 2, QStringLiteral("#2")},
        TreeCase{"the same name twice keeps one node", {"topic", "topic"}, "topic=#2", 1, std::nullopt},
        TreeCase{"a ref that is also a folder", {"a/b", "a"}, "a=#2[a/b=#1]", 2, std::nullopt},
        TreeCase{"deep paths", {"x/y/z", "x/y/w", "x/v"}, "x[x/y[x/y/w=#2 x/y/z=#1] x/v=#3]", 3, std::nullopt},
        TreeCase{"equal names after lower-casing keep their order", {"main", "Main"}, "main=#1 Main=#2", 2,
                 std::nullopt},
        TreeCase{"no names", {}, "", 0, std::nullopt}));

// childMap holds the children in the order they were first met: zeta, alpha, beta. children()
// sorts them for display.
TEST(RefTree, ChildMapKeepsTheOrderOfFirstMeeting) {
    const RefTreeNode root = treeOf({"zeta/x", "alpha", "zeta/a", "beta"});
    QStringList met;
    for (const RefTreeNode& c : root.childMap()) met << c.name;
    EXPECT_EQ(met, (QStringList{"zeta", "alpha", "beta"}));
    // children() is a new list each time and leaves the map as it was.
    EXPECT_EQ(root.children().front()->name, QStringLiteral("zeta"));
    EXPECT_EQ(root.childMap().front().childMap().front().name, QStringLiteral("x"));
}

// contains applies the predicate to the node's own ref and to every ref below it.
TEST(RefTree, ContainsSearchesTheNodeAndEverythingBelow) {
    QList<std::pair<QString, CommitRef>> pairs{
        {"feature/login/form", CommitRef{"feature/login/form", RefKind::localBranch, true}},
        {"feature/other", CommitRef{"feature/other", RefKind::localBranch, false}},
        {"main", CommitRef{"main", RefKind::localBranch, false}},
    };
    const RefTreeNode root = buildRefTree(pairs);
    const auto isHead = [](const CommitRef& r) { return r.isHead; };
    const auto named = [](const char* n) { return [n](const CommitRef& r) { return r.name == QLatin1String(n); }; };
    const RefTreeNode* feature = root.children().front();
    ASSERT_EQ(feature->name, QStringLiteral("feature"));
    EXPECT_TRUE(root.contains(isHead));
    EXPECT_TRUE(feature->contains(isHead));
    EXPECT_TRUE(feature->contains(named("feature/other")));
    EXPECT_FALSE(feature->contains(named("main")));
    EXPECT_FALSE(root.children().back()->contains(isHead));  // main
    // count counts refs, not folders: feature holds login/form and other, so it is 2.
    EXPECT_EQ(feature->count(), 2);
}

}  // namespace
}  // namespace zorvik
