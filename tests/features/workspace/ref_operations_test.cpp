// The workspace's branch and tag operations end to end: a page on a clone made by the
// git program, "origin" a bare repository behind `git daemon`; each operation is
// started through the page's own wiring (sidebar callbacks, toolbar rows), its
// dialogs answered with QTest, and its outcome read back with git.

#include "features/workspace/workspace_fixture_refs.h"
#include "core/ui/adaptive_actions.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

using Fixture = RefOpsWorkspace;

// These build the refs the sidebar callbacks receive; only local branches can carry the head flag.
CommitRef local(const QString& name, bool head = false) { return {name, RefKind::localBranch, head}; }
CommitRef remote(const QString& name) { return {name, RefKind::remoteBranch, false}; }
CommitRef tag(const QString& name) { return {name, RefKind::tag, false}; }

// main: base; dev: a commit that changes a.txt; done: an ancestor of main; wip: a
// commit of its own; feature and team/x only on the server; tag v0 on base.
void seed(GitRepo& r) {
    r.git({u"tag"_s, u"v0"_s});
    r.git({u"branch"_s, u"done"_s});
    // This commit on main makes done, created at base, a strict ancestor of main.
    r.commitFile(u"b.txt"_s, "b\n", u"second"_s);
    r.git({u"checkout"_s, u"-qb"_s, u"dev"_s});
    r.commitFile(u"a.txt"_s, "a on dev\n", u"dev work"_s);
    // feature and team/x both branch from main, not from dev; the clone sees them only as
    // origin/feature and origin/team/x.
    r.git({u"checkout"_s, u"-qb"_s, u"feature"_s, u"main"_s});
    r.commitFile(u"f.txt"_s, "f\n", u"feature work"_s);
    r.git({u"checkout"_s, u"-qb"_s, u"team/x"_s, u"main"_s});
    r.commitFile(u"x.txt"_s, "x\n", u"team work"_s);
}

// Local branches the clone makes after cloning.
void localBranches(Fixture& f) {
    // dev and done are made from their origin counterparts. wip gets an unpushed commit, so
    // deleting it is refused. The checkout of main comes last, so the page opens on main. v-local
    // exists only in the clone and marks main's head.
    f.clone->git({u"branch"_s, u"dev"_s, u"origin/dev"_s});
    f.clone->git({u"branch"_s, u"done"_s, u"origin/done"_s});
    f.clone->git({u"branch"_s, u"wip"_s});
    f.clone->git({u"checkout"_s, u"-q"_s, u"wip"_s});
    f.clone->commitFile(u"w.txt"_s, "w\n", u"unpushed"_s);
    f.clone->git({u"checkout"_s, u"-q"_s, u"main"_s});
    f.clone->git({u"tag"_s, u"v-local"_s});
}

// Prints the checked-out branch name, e.g. "main" after localBranches.
QString branchOf(const GitRepo& r) { return r.git({u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}); }
bool hasRef(const GitRepo& r, const QString& ref) {
    // With --verify -q a missing ref gives a non-zero exit code and no message, so hasRef returns
    // false instead of failing the test.
    return r.tryGit({u"rev-parse"_s, u"--verify"_s, u"-q"_s, ref}).exitCode == 0;
}

// One table row. Its name also becomes the test name once the instantiation below replaces every
// non-alphanumeric character.
struct Operation {
    const char* name;
    std::function<void(Fixture&)> start;  // starts the operation and answers its dialogs
    QString notice;                       // the notice; "Error: …" the start of an error notice
    std::function<void(Fixture&)> check;  // reads the outcome back with git
};

void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }

// Actions are fetched anew on each call because they depend on the page's state; while busy they
// are empty (see the last test).
RefSidebarActions sidebar(Fixture& f) { return f.state()._sidebarActions(); }

void confirm() { ASSERT_TRUE(Fixture::answer(u"workspaceConfirm"_s, u"workspaceConfirmConfirm"_s)); }

void newBranchNamed(const QString& name) {
    ASSERT_TRUE(Fixture::answer(u"branchNameDialog"_s, u"branchNameConfirm"_s,
                                [&](QDialog* d) { Fixture::typeInto(d, u"branchName"_s, name); }));
}

void tagDialog(const QString& name, const QString& message, bool push) {
    ASSERT_TRUE(Fixture::answer(u"tagDialog"_s, u"tagCreate"_s, [&](QDialog* d) {
        Fixture::typeInto(d, u"tagName"_s, name);
        d->findChild<QPlainTextEdit*>(u"tagMessage"_s)->setPlainText(message);
        d->findChild<QCheckBox*>(u"tagPush"_s)->setChecked(push);
    }));
}

// The toolbar's row with that label.
void pressRow(Fixture& f, const QString& label) {
    for (const ToolbarAction& a : f.state()._toolbarActions()) {
        if (a.label == label) {
            ASSERT_TRUE(bool(a.onPressed)) << label.toStdString() << " is disabled";
            a.onPressed();
            return;
        }
    }
    FAIL() << "no row " << label.toStdString();
}

const std::vector<Operation> operations{
    {"switch to a local branch", [](Fixture& f) { sidebar(f).onCheckout(local(u"dev"_s)); }, u"Switched to “dev”"_s,
     [](Fixture& f) {
         EXPECT_EQ(branchOf(*f.clone), u"dev"_s);
         EXPECT_EQ(f.clone->read(u"a.txt"_s), "a on dev\n");
     }},
    {"switch to a remote branch", [](Fixture& f) { sidebar(f).onCheckout(remote(u"origin/feature"_s)); },
     u"Switched to “origin/feature”"_s,
     [](Fixture& f) {
         // Checking out origin/feature creates a local feature branch that tracks it.
         EXPECT_EQ(branchOf(*f.clone), u"feature"_s);
         EXPECT_EQ(f.clone->git({u"rev-parse"_s, u"--abbrev-ref"_s, u"feature@{upstream}"_s}), u"origin/feature"_s);
     }},
    {"switch blocked by local changes",
     [](Fixture& f) {
         // The edit is to a.txt, which dev also changes, so the switch is blocked and the edit
         // survives.
         f.clone->write(u"a.txt"_s, "edited\n");
         sidebar(f).onCheckout(local(u"dev"_s));
     },
     u"Error: Switching to “dev” is not possible because local changes are in the way."_s,
     [](Fixture& f) {
         EXPECT_EQ(branchOf(*f.clone), u"main"_s);
         EXPECT_EQ(f.clone->read(u"a.txt"_s), "edited\n");
     }},
    {"new branch at HEAD from the sidebar",
     [](Fixture& f) {
         sidebar(f).onNewBranch();
         newBranchNamed(u"topic"_s);
     },
     u"Created branch “topic” and switched to it."_s,
     [](Fixture& f) {
         EXPECT_EQ(branchOf(*f.clone), u"topic"_s);
         EXPECT_EQ(f.clone->revParse(u"topic"_s), f.clone->revParse(u"main"_s));
     }},
    {"new branch from the toolbar",
     [](Fixture& f) {
         pressRow(f, u"New branch"_s);
         newBranchNamed(u"from-bar"_s);
     },
     u"Created branch “from-bar” and switched to it."_s, [](Fixture& f) { EXPECT_EQ(branchOf(*f.clone), u"from-bar"_s); }},
    {"rename",
     [](Fixture& f) {
         sidebar(f).onRename(local(u"dev"_s));
         ASSERT_TRUE(Fixture::answer(u"branchNameDialog"_s, u"branchNameConfirm"_s,
                                     [](QDialog* d) { Fixture::typeInto(d, u"branchName"_s, u"dev2"_s); }));
     },
     u"Branch “dev” is now called “dev2”"_s,
     [](Fixture& f) {
         EXPECT_FALSE(hasRef(*f.clone, u"refs/heads/dev"_s));
         // dev was made from origin/dev, so the renamed branch must still point there.
         EXPECT_EQ(f.clone->revParse(u"dev2"_s), f.clone->revParse(u"origin/dev"_s));
     }},
    {"delete a merged branch",
     [](Fixture& f) {
         sidebar(f).onDelete(local(u"done"_s));
         confirm();
     },
     u"Branch “done” deleted"_s, [](Fixture& f) { EXPECT_FALSE(hasRef(*f.clone, u"refs/heads/done"_s)); }},
    {"delete an unmerged branch",
     [](Fixture& f) {
         sidebar(f).onDelete(local(u"wip"_s));
         confirm();
     },
     u"Error: “wip” has commits that are neither in the current branch nor on the server."_s,
     [](Fixture& f) { EXPECT_TRUE(hasRef(*f.clone, u"refs/heads/wip"_s)); }},
    {"delete the current branch",
     [](Fixture& f) {
         sidebar(f).onDelete(local(u"main"_s, true));
         confirm();
     },
     u"Error: “main” is checked out and cannot be deleted."_s,
     [](Fixture& f) { EXPECT_TRUE(hasRef(*f.clone, u"refs/heads/main"_s)); }},
    {"push another branch", [](Fixture& f) { sidebar(f).onPush(local(u"wip"_s)); }, u"“wip” pushed to the server"_s,
     [](Fixture& f) { EXPECT_EQ(f.origin->revParse(u"refs/heads/wip"_s), f.clone->revParse(u"wip"_s)); }},
    {"delete a nested remote branch on the server",
     [](Fixture& f) {
         // The title shows "team/x": only the leading remote name is removed, and the rest of the
         // nested path stays as the server branch.
         sidebar(f).onDeleteRemote(remote(u"origin/team/x"_s));
         QDialog* dialog = waitForDialog(u"workspaceConfirm"_s);
         ASSERT_NE(dialog, nullptr);
         EXPECT_EQ(labelText(dialog, u"workspaceConfirmTitle"_s), u"Delete “team/x” on the server?"_s);
         click(dialog, u"workspaceConfirmConfirm"_s);
     },
     u"“team/x” deleted on the server"_s,
     [](Fixture& f) {
         EXPECT_FALSE(hasRef(*f.origin, u"refs/heads/team/x"_s));
         // feature surviving shows that only the named branch was deleted on the server.
         EXPECT_TRUE(hasRef(*f.origin, u"refs/heads/feature"_s));
     }},
    {"delete a tag on the server",
     [](Fixture& f) {
         sidebar(f).onDeleteRemote(tag(u"v0"_s));
         confirm();
     },
     u"“v0” deleted on the server"_s,
     [](Fixture& f) {
         EXPECT_FALSE(hasRef(*f.origin, u"refs/tags/v0"_s));
         // Deleting the tag on the server leaves the clone's tag in place.
         EXPECT_TRUE(hasRef(*f.clone, u"refs/tags/v0"_s));
     }},
    {"lightweight tag from the toolbar",
     [](Fixture& f) {
         pressRow(f, u"Create tag"_s);
         tagDialog(u"v1"_s, {}, false);
     },
     u"Tag “v1” created"_s,
     [](Fixture& f) {
         // cat-file reports "commit" for a lightweight tag and "tag" for an annotated one.
         EXPECT_EQ(f.clone->git({u"cat-file"_s, u"-t"_s, u"refs/tags/v1"_s}), u"commit"_s);
         EXPECT_EQ(f.clone->revParse(u"v1"_s), f.clone->head());
         EXPECT_FALSE(hasRef(*f.origin, u"refs/tags/v1"_s));
     }},
    {"annotated tag, pushed",
     [](Fixture& f) {
         pressRow(f, u"Create tag"_s);
         tagDialog(u"v2"_s, u"Release two"_s, true);
     },
     u"Tag “v2” created and pushed to the server"_s,
     [](Fixture& f) {
         EXPECT_EQ(f.clone->git({u"cat-file"_s, u"-t"_s, u"refs/tags/v2"_s}), u"tag"_s);
         EXPECT_EQ(f.clone->git({u"tag"_s, u"-l"_s, u"--format=%(contents:subject)|%(taggername)"_s, u"v2"_s}),
                   u"Release two|Repo Person"_s);
         EXPECT_EQ(f.origin->revParse(u"refs/tags/v2"_s), f.clone->revParse(u"refs/tags/v2"_s));
     }},
    {"lightweight tag, pushed",
     [](Fixture& f) {
         pressRow(f, u"Create tag"_s);
         // A message of only spaces yields a lightweight tag, as an empty one does.
         tagDialog(u"v3"_s, u"   "_s, true);
     },
     u"Tag “v3” created and pushed to the server"_s,
     [](Fixture& f) {
         EXPECT_EQ(f.clone->git({u"cat-file"_s, u"-t"_s, u"refs/tags/v3"_s}), u"commit"_s);
         EXPECT_EQ(f.origin->revParse(u"refs/tags/v3"_s), f.clone->head());
     }},
    {"annotated tag, not pushed",
     [](Fixture& f) {
         pressRow(f, u"Create tag"_s);
         tagDialog(u"v4"_s, u"Four"_s, false);
     },
     u"Tag “v4” created"_s,
     [](Fixture& f) {
         EXPECT_EQ(f.clone->git({u"cat-file"_s, u"-t"_s, u"refs/tags/v4"_s}), u"tag"_s);
         EXPECT_FALSE(hasRef(*f.origin, u"refs/tags/v4"_s));
     }},
    {"push a tag", [](Fixture& f) { sidebar(f).onPushTag(tag(u"v-local"_s)); }, u"Tag “v-local” pushed to the server"_s,
     [](Fixture& f) { EXPECT_EQ(f.origin->revParse(u"refs/tags/v-local"_s), f.clone->head()); }},
    {"delete a local tag",
     [](Fixture& f) {
         sidebar(f).onDeleteTag(tag(u"v-local"_s));
         QDialog* dialog = waitForDialog(u"workspaceConfirm"_s);
         ASSERT_NE(dialog, nullptr);
         // Not destructive in colour: the tag may live on on the server.
         EXPECT_NE(dialog->findChild<QPushButton*>(u"workspaceConfirmConfirm"_s)->property("variant").toString(), u"danger"_s);
         EXPECT_EQ(labelText(dialog, u"workspaceConfirmTitle"_s), u"Delete tag “v-local”?"_s);
         click(dialog, u"workspaceConfirmConfirm"_s);
     },
     u"Tag “v-local” deleted"_s, [](Fixture& f) { EXPECT_FALSE(hasRef(*f.clone, u"refs/tags/v-local"_s)); }},
};

class RefOperations : public ::testing::TestWithParam<Operation> {};

// Each row gets a freshly seeded fixture, so rows never see each other's changes; for example,
// "push a tag" and "delete a local tag" both start from the same v-local.
TEST_P(RefOperations, ReadBackWithGit) {
    const Operation& op = GetParam();
    Fixture f(seed);
    localBranches(f);
    f.open();
    ASSERT_NE(f.page->state(), nullptr);
    // runs performs the start step and returns the notice the operation logged.
    const LogEntry notice = f.runs([&] { op.start(f); });
    if (op.notice.startsWith(u"Error: "_s)) {
        EXPECT_TRUE(notice.isError) << notice.text.toStdString();
        EXPECT_TRUE(notice.text.startsWith(op.notice)) << notice.text.toStdString();
    } else {
        EXPECT_FALSE(notice.isError);
        EXPECT_EQ(notice.text, op.notice);
    }
    op.check(f);
}

INSTANTIATE_TEST_SUITE_P(Table, RefOperations, ::testing::ValuesIn(operations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             QString name = QString::fromUtf8(info.param.name);
                             // gtest names allow only letters, digits and underscores, e.g.
                             // "switch to a local branch" becomes "switch_to_a_local_branch";
                             // table names must stay distinct after this.
                             name.replace(QRegularExpression(u"[^A-Za-z0-9]"_s), u"_"_s);
                             return name.toStdString();
                         });

TEST(RefOperationsRefused, ABranchOfAnotherRemoteIsNotDeletedOnOrigin) {
    Fixture f(seed);
    // A second remote whose branch x has a namesake on origin.
    TempDir other;
    // The second remote is a bare copy of origin, so upstream/team/x has a namesake on origin that
    // a wrong target would delete.
    runGit(other.path(), {u"clone"_s, u"-q"_s, u"--bare"_s, f.origin->path(), other.file(u"up.git"_s)});
    f.clone->git({u"remote"_s, u"add"_s, u"upstream"_s, other.file(u"up.git"_s)});
    f.clone->git({u"fetch"_s, u"-q"_s, u"upstream"_s});
    f.open();
    const LogEntry notice = f.runs([&] { sidebar(f).onDeleteRemote(remote(u"upstream/team/x"_s)); });
    EXPECT_TRUE(notice.isError);
    EXPECT_EQ(notice.text, u"“upstream/team/x” belongs to the remote “upstream”. Only branches of “origin” can be deleted here."_s);
    // The refusal comes before any confirmation, so no dialog is shown.
    EXPECT_EQ(visibleDialog(u"workspaceConfirm"_s), nullptr);
    EXPECT_TRUE(hasRef(*f.origin, u"refs/heads/team/x"_s));
}

TEST(RefOperationsRefused, CancelledDialogsChangeNothing) {
    Fixture f(seed);
    localBranches(f);
    f.open();
    const QString refsBefore = f.clone->git({u"for-each-ref"_s});
    const qsizetype logBefore = f.log().size();
    struct Case {
        const char* name;
        std::function<void()> start;
        QString dialog, cancel;
    } cases[] = {
        {"new branch", [&] { sidebar(f).onNewBranch(); }, u"branchNameDialog"_s, u"branchNameCancel"_s},
        {"rename", [&] { sidebar(f).onRename(local(u"dev"_s)); }, u"branchNameDialog"_s, u"branchNameCancel"_s},
        {"delete", [&] { sidebar(f).onDelete(local(u"done"_s)); }, u"workspaceConfirm"_s, u"workspaceConfirmCancel"_s},
        {"delete on the server", [&] { sidebar(f).onDeleteRemote(remote(u"origin/feature"_s)); }, u"workspaceConfirm"_s,
         u"workspaceConfirmCancel"_s},
        {"delete tag", [&] { sidebar(f).onDeleteTag(tag(u"v0"_s)); }, u"workspaceConfirm"_s, u"workspaceConfirmCancel"_s},
        {"create tag", [&] { pressRow(f, u"Create tag"_s); }, u"tagDialog"_s, u"tagCancel"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each cancel must leave the page idle before the next case starts. The pump lets the
        // dialog's close and its handlers run first.
        c.start();
        ASSERT_TRUE(Fixture::answer(c.dialog, c.cancel));
        pump(100);
        EXPECT_FALSE(f.state().busy);
    }
    // Over all cancelled cases no notice was logged and no ref in the clone changed.
    EXPECT_EQ(f.log().size(), logBefore);
    EXPECT_EQ(f.clone->git({u"for-each-ref"_s}), refsBefore);
}

TEST(RefOperationsWhileBusy, SidebarAndToolbarOfferNothing) {
    Fixture f(seed);
    f.open();
    // busy is set through setState so the page refreshes its actions before they are read.
    f.state().setState([&] { f.state().busy = true; });
    const RefSidebarActions actions = sidebar(f);
    EXPECT_FALSE(actions.onCheckout || actions.onNewBranch || actions.onRename || actions.onDelete || actions.onDeleteTag ||
                 actions.onPush || actions.onDeleteRemote || actions.onPushTag);
    // Compare stays offered while busy.
    EXPECT_TRUE(bool(actions.onCompare));
    for (const ToolbarAction& a : f.state()._toolbarActions()) {
        if (a.label == u"New branch"_s || a.label == u"Create tag"_s) EXPECT_FALSE(bool(a.onPressed)) << a.label.toStdString();
    }
    // busy is reset before the fixture is destroyed.
    f.state().setState([&] { f.state().busy = false; });
}

}  // namespace
}  // namespace zorvik
