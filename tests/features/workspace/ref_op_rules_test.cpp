// Which name "Delete on the server" deletes and on which remote, and the plan that
// rewords one commit of a range.

#include "features/workspace/ref_op_rules.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zorvik {

void PrintTo(const ServerRefTarget& t, std::ostream* os) {
    *os << t.name.toStdString() << " foreign " << (t.foreignRemote ? t.foreignRemote->toStdString() : "-");
}

namespace {

using namespace Qt::StringLiterals;

TEST(ServerRefTarget, RemoteOfTheRef) {
    const QList<RemoteInfo> remotes{{u"origin"_s, {}, {}}, {u"upstream"_s, {}, {}}, {u"origin/mirror"_s, {}, {}}};
    const struct {
        CommitRef ref;
        QList<RemoteInfo> remotes;
        ServerRefTarget target;
    } cases[] = {
        {{u"origin/feature"_s, RefKind::remoteBranch}, remotes, {u"feature"_s, std::nullopt}},
        {{u"origin/team/x"_s, RefKind::remoteBranch}, remotes, {u"team/x"_s, std::nullopt}},
        // Another server's branch is not deleted on origin.
        {{u"upstream/x"_s, RefKind::remoteBranch}, remotes, {u"x"_s, u"upstream"_s}},
        // The longest remote name that starts the ref wins.
        {{u"origin/mirror/x"_s, RefKind::remoteBranch}, remotes, {u"x"_s, u"origin/mirror"_s}},
        {{u"originals/x"_s, RefKind::remoteBranch}, remotes, {u"x"_s, u"originals"_s}},
        // A tracking ref whose remote is gone: its first segment names it.
        {{u"origin/y"_s, RefKind::remoteBranch}, {}, {u"y"_s, std::nullopt}},
        {{u"gone/y/z"_s, RefKind::remoteBranch}, {}, {u"y/z"_s, u"gone"_s}},
        // A tag keeps its whole name, slashes included.
        {{u"origin/v1"_s, RefKind::tag}, remotes, {u"origin/v1"_s, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(serverRefTarget(c.ref, c.remotes), c.target) << c.ref.name.toStdString();
}

TEST(RewordPlan, OneRewordTheRestPicked) {
    const auto commit = [](const QString& id) {
        CommitNode c;
        c.id = id;
        return c;
    };
    const QList<CommitNode> range{commit(u"a"_s), commit(u"b"_s), commit(u"c"_s)};
    EXPECT_EQ(rewordPlan(range, u"a"_s, u"new"_s),
              (QList<RebaseStep>{{u"a"_s, RebaseAction::reword, u"new"_s}, {u"b"_s, RebaseAction::pick, std::nullopt},
                                 {u"c"_s, RebaseAction::pick, std::nullopt}}));
    EXPECT_EQ(rewordPlan({commit(u"c"_s)}, u"c"_s, u"m"_s), (QList<RebaseStep>{{u"c"_s, RebaseAction::reword, u"m"_s}}));
}

}  // namespace
}  // namespace zorvik
