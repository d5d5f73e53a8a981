// Switching branches on the workspace page where the branch brings large files: the
// in-process LFS server serves them (or refuses the login), `git daemon` the git data;
// the switch stays a success either way and its notice tells what the large-file step
// did.

#include "core/git/lfs/lfs_support.h"
#include "features/workspace/workspace_fixture_refs.h"
#include "support/lfs_server.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

const QByteArray kFiles[] = {QByteArray(70000, 'x') + "one\n", "second large file\n", "third\n"};

QByteArray pointerText(const QByteArray& content) {
    const LfsPointer p = pointerOf(content);
    return "version https://git-lfs.github.com/spec/v1\noid sha256:" + p.oid.toLatin1() + "\nsize " +
           QByteArray::number(p.size) + "\n";
}

// Branch "big" holds three pointer files (committed as they are: no filter is set up
// for the git program here); its objects live only on the LFS server.
void bigBranch(GitRepo& r) {
    r.git({u"checkout"_s, u"-qb"_s, u"big"_s});
    r.write(u".gitattributes"_s, "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    for (int i = 0; i < 3; ++i) r.write(u"f%1.bin"_s.arg(i), pointerText(kFiles[i]));
    r.git({u"add"_s, u"."_s});
    r.git({u"commit"_s, u"-qm"_s, u"large files"_s});
}

struct Case {
    const char* name;
    bool refuse;
};

class SwitchWithLargeFiles : public ::testing::TestWithParam<Case> {};

TEST_P(SwitchWithLargeFiles, NoticeHasTwoLinesAndTheSwitchStays) {
    LfsServer lfs(lfsTestCa());
    ASSERT_TRUE(lfs.isRunning());
    for (const QByteArray& content : kFiles) lfs.addObject(content);
    if (GetParam().refuse) lfs.setBehaviour(LfsServer::Behaviour{.requiredAuthorization = u"Basic bm9ib2R5Om5vcGU="_s});

    RefOpsWorkspace f(bigBranch);
    f.clone->git({u"branch"_s, u"big"_s, u"origin/big"_s});
    // "origin" names the HTTPS address where the large files live; git data goes to the daemon.
    f.clone->git({u"remote"_s, u"set-url"_s, u"origin"_s, lfs.base() + u"/repo.git"_s});
    f.clone->git({u"remote"_s, u"set-url"_s, u"--push"_s, u"origin"_s, f.url()});
    f.open();

    const LogEntry notice = f.runs([&] { f.state()._sidebarActions().onCheckout({u"big"_s, RefKind::localBranch, false}); });
    EXPECT_FALSE(notice.isError) << "the switch itself succeeded";
    const QStringList lines = notice.text.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << notice.text.toStdString();
    EXPECT_EQ(lines[0], u"Switched to “big”"_s);
    EXPECT_EQ(f.clone->git({u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}), u"big"_s);
    if (GetParam().refuse) {
        EXPECT_TRUE(lines[1].startsWith(u"Error: "_s)) << lines[1].toStdString();
        EXPECT_GT(lines[1].size(), 7);
        EXPECT_EQ(f.clone->read(u"f0.bin"_s), pointerText(kFiles[0])) << "nothing written";
    } else {
        EXPECT_EQ(lines[1], u"3 LFS files loaded"_s);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.clone->read(u"f%1.bin"_s.arg(i)), kFiles[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchWithLargeFiles,
                         ::testing::Values(Case{"served", false}, Case{"refused", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvik
