// File names whose bytes are not UTF-8. Paths cross the engine's interface as
// text, where such bytes become U+FFFD and no longer name the file; the engine
// refuses to change such a file by name, acts on the exact bytes where it finds
// the file itself (inside a staged folder), and never answers success for a change
// that did not happen.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace zorvik;
using test::GitRepo;
using test::await;
using test::expectFsckClean;
using test::expectOperationError;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

std::filesystem::path rawPath(const GitRepo& repo, const QByteArray& relative) {
    return std::filesystem::path((repo.path().toUtf8() + '/' + relative).toStdString());
}

// QFile only takes text names; these bytes have no text form.
void writeRaw(const GitRepo& repo, const QByteArray& relative, const QByteArray& content) {
    const auto path = rawPath(repo, relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content.toStdString();
}

QByteArray readRaw(const GitRepo& repo, const QByteArray& relative) {
    std::ifstream in(rawPath(repo, relative), std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// git quotes bytes outside ASCII as octal escapes, so its answer is exact.
QString porcelain(const GitRepo& repo) {
    return repo.git({s("-c"), s("core.quotePath=true"), s("status"), s("--porcelain"), s("--untracked-files=all")});
}

const QString kShown = s("caf\uFFFD.txt");  // what the status row carries for caf\xe9.txt

// A repository whose names Qt cannot spell, so its temporary folder cannot remove
// them: they go first, by their bytes.
struct RawRepo : GitRepo {
    ~RawRepo() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(rawPath(*this, ""), ec)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
};

}  // namespace

TEST(UndecodableNames, ChangesByNameAreRefusedAndNothingHappens) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        QString porcelain;  // before and after every refused call
    };
    const std::vector<Case> cases = {
        {"untracked", [](const GitRepo&) {}, s("?? \"caf\\351.txt\"")},
        {"tracked and modified",
         [](const GitRepo& r) {
             r.git({s("add"), s("-A")});
             r.git({s("commit"), s("-q"), s("-m"), s("latin-1 name")});
             writeRaw(r, "caf\xe9.txt", "changed\n");
         },
         s(" M \"caf\\351.txt\"")},
        {"staged as new", [](const GitRepo& r) { r.git({s("add"), s("-A")}); }, s("A  \"caf\\351.txt\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawRepo repo;
        repo.commitFile(s("base.txt"), "base\n");
        writeRaw(repo, "caf\xe9.txt", "content\n");
        c.arrange(repo);
        ASSERT_EQ(porcelain(repo), c.porcelain);
        const QByteArray content = readRaw(repo, "caf\xe9.txt");

        QStringList rows;
        for (const FileChange& change : await(service.status(repo.path())).changes) rows << change.path;
        ASSERT_TRUE(rows.contains(kShown)) << rows.join(u',').toStdString();

        for (const auto& [operation, future] :
             {std::pair{"stage", service.stage(repo.path(), {kShown})},
              std::pair{"unstage", service.unstage(repo.path(), {kShown})},
              std::pair{"discard", service.discard(repo.path(), {kShown})},
              std::pair{"stage with another file", service.stage(repo.path(), {s("base.txt"), kShown})}}) {
            SCOPED_TRACE(operation);
            const GitOperationException e = expectOperationError(future);
            EXPECT_EQ(e.kind(), GitErrorKind::undecodablePath) << e.message().toStdString();
            EXPECT_EQ(e.args(), QStringList{kShown});
        }
        EXPECT_EQ(porcelain(repo), c.porcelain);
        EXPECT_EQ(readRaw(repo, "caf\xe9.txt"), content);
        expectFsckClean(repo);
    }
}

TEST(UndecodableNames, TwoNamesThatLookAlikeAreBothLeftAlone) {
    // caf\xe9 and caf\xe8 read alike once decoded: the one row must not act on either.
    RawRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    writeRaw(repo, "caf\xe9.txt", "e acute\n");
    writeRaw(repo, "caf\xe8.txt", "e grave\n");
    const QString before = porcelain(repo);
    EXPECT_EQ(expectOperationError(service.discard(repo.path(), {kShown})).kind(), GitErrorKind::undecodablePath);
    EXPECT_EQ(readRaw(repo, "caf\xe9.txt"), QByteArray("e acute\n"));
    EXPECT_EQ(readRaw(repo, "caf\xe8.txt"), QByteArray("e grave\n"));
    EXPECT_EQ(porcelain(repo), before);
}

TEST(UndecodableNames, AFolderIsStagedWithTheExactBytesOfItsFiles) {
    RawRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    writeRaw(repo, "dir/caf\xe9.txt", "inside\n");
    writeRaw(repo, "dir/plain.txt", "plain\n");
    await(service.stage(repo.path(), {s("dir/")}));
    EXPECT_EQ(porcelain(repo), s("A  \"dir/caf\\351.txt\"\nA  dir/plain.txt"));
    EXPECT_EQ(repo.git({s("show"), s(":dir/plain.txt")}), s("plain"));
    expectFsckClean(repo);
}

TEST(UndecodableNames, AValidNameWithTheReplacementCharacterIsAnOrdinaryFile) {
    RawRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    repo.write(kShown, "a real U+FFFD in the name\n");
    await(service.stage(repo.path(), {kShown}));
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-only"), s("-z")}).remove(QChar(0)), kShown);
    await(service.unstage(repo.path(), {kShown}));
    await(service.discard(repo.path(), {kShown}));
    EXPECT_FALSE(QFile::exists(repo.file(kShown)));
    EXPECT_EQ(porcelain(repo), QString());
}
