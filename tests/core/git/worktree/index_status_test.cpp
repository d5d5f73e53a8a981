// The status read from the index file and the working tree directly must give
// libgit2's rows exactly (keys, order, bits), and git's; where it cannot, it must
// refuse, so that libgit2's status runs. After the status has written refreshed
// stat data, git must find the index sound and its stat data its own.
#include "core/git/worktree/index_status.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/status_scanner.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <git2/sys/repository.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zorvik;
using test::GitRepo;
using git::StatusMap;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

std::string describe(const StatusMap& map) {
    std::string text;
    for (const auto& entry : map.entries()) text += entry.key.toStdString() + " " + std::to_string(entry.bits) + "\n";
    return text;
}

git::Repository open(const GitRepo& repo) {
    git::ensureLibgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.path().toUtf8().constData()), 0);
    return git::Repository(raw);
}

// libgit2's own pass, one thread, nothing written: the rows as they always were.
StatusMap libgit2Rows(const GitRepo& repo) {
    const git::Repository handle = open(repo);
    return git::scanStatus(handle.get(), false, false, 1);
}

std::optional<StatusMap> ownRows(const GitRepo& repo) {
    const git::Repository handle = open(repo);
    auto own = git::indexStatus(handle.get());
    git_repository_set_index(handle.get(), nullptr);
    if (!own) return std::nullopt;
    return own->rows;
}

// git's rows as libgit2's bits, untracked folders as one key ending in "/".
std::string gitRows(const GitRepo& repo) {
    const QString out = repo.git({s("status"), s("--porcelain=v2"), s("--no-renames"), s("--untracked-files=normal"), s("-z")});
    std::map<std::string, unsigned> rows;
    auto staged = [](QChar c) -> unsigned {
        return c == u'A' ? GIT_STATUS_INDEX_NEW : c == u'M' ? GIT_STATUS_INDEX_MODIFIED
               : c == u'D' ? GIT_STATUS_INDEX_DELETED : c == u'T' ? GIT_STATUS_INDEX_TYPECHANGE : 0;
    };
    auto unstaged = [](QChar c) -> unsigned {
        return c == u'M' ? GIT_STATUS_WT_MODIFIED : c == u'D' ? GIT_STATUS_WT_DELETED
               : c == u'T' ? GIT_STATUS_WT_TYPECHANGE : 0;
    };
    for (const QString& record : out.split(QChar(0), Qt::SkipEmptyParts)) {
        if (record.startsWith(s("? "))) {
            rows[record.mid(2).toStdString()] |= GIT_STATUS_WT_NEW;
        } else if (record.startsWith(s("1 "))) {
            rows[record.section(u' ', 8).toStdString()] |= staged(record.at(2)) | unstaged(record.at(3));
        } else {
            ADD_FAILURE() << "unexpected status record " << record.toStdString();
        }
    }
    std::string text;
    for (const auto& [key, bits] : rows) text += key + " " + std::to_string(bits) + "\n";
    return text;
}

std::string sortedRows(const StatusMap& map) {
    std::map<std::string, unsigned> rows;
    for (const auto& entry : map.entries()) rows[entry.key.toStdString()] = entry.bits;
    std::string text;
    for (const auto& [key, bits] : rows) text += key + " " + std::to_string(bits) + "\n";
    return text;
}

// The tracked paths whose working file differs, as libgit2's rows say.
QString changedTracked(const StatusMap& map) {
    QStringList paths;
    for (const auto& entry : map.entries()) {
        if (entry.bits & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE)) paths.append(entry.key);
    }
    paths.sort();
    return paths.join(u'\n');
}

// A file's times set to `when` (seconds since the epoch), content unchanged.
void touchAt(const GitRepo& repo, const QString& file, time_t when, long nanoseconds = 123456789) {
    const timespec at = {when, nanoseconds};
    const timespec times[2] = {at, at};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(repo.file(file)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

time_t now() { return QDateTime::currentSecsSinceEpoch(); }

void link(const GitRepo& repo, const char* target, const char* name) {
    QFile::remove(repo.file(s(name)));
    ASSERT_TRUE(QFile::link(s(target), repo.file(s(name))));
}

void setExecutable(const GitRepo& repo, const char* name, bool on) {
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (on) p |= QFile::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(repo.file(s(name)), p));
}

// The same file content written again with a time in the past and the index
// written after it: only its stat data differs from the index.
void base(const GitRepo& repo, int version) {
    repo.write(s(".gitignore"), "*.log\nbuild/\n");
    repo.write(s(".gitattributes"), "*.txt text=auto\n");
    repo.write(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "bbbb\n");
    repo.write(s("dir/c.txt"), "c\n");
    repo.write(s("dir/sub/d.txt"), "d\n");
    repo.write(s("dir-x/e.txt"), "e\n");
    repo.write(s("tool.sh"), "#!/bin/sh\n");
    setExecutable(repo, "tool.sh", true);
    link(repo, "a.txt", "link");
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.git({s("update-index"), s("--index-version"), QString::number(version)});
    // Files older than the index, so that they are not racily clean.
    for (const char* f : {".gitignore", ".gitattributes", "a.txt", "b.txt", "dir/c.txt", "dir/sub/d.txt", "dir-x/e.txt",
                          "tool.sh", "link"}) {
        touchAt(repo, s(f), now() - 100);
    }
    repo.git({s("update-index"), s("-q"), s("--really-refresh")});
}

// No attributes file in the tree any more, and a.txt committed as `content`
// under `setUp`, then touched: only its stat data differs.
void withoutAttributesFile(const GitRepo& r, const std::function<void()>& setUp, const QByteArray& content) {
    r.git({s("rm"), s("-q"), s(".gitattributes")});
    setUp();
    r.write(s("a.txt"), content);
    r.git({s("add"), s("a.txt")});
    r.git({s("commit"), s("-q"), s("-m"), s("no attributes")});
    touchAt(r, s("a.txt"), now() - 5);
}

struct Case {
    const char* name;
    std::function<void(const GitRepo&)> arrange;
    bool own = true;          // read without libgit2; else refused
    bool gitAgrees = true;    // git reports the same rows (libgit2's rules differ in places)
    bool gitRefreshesNothing = true;  // git's refresh afterwards keeps every entry's stat data
    // libgit2 reports the same rows; where not, the direct reading gives git's, and
    // libgit2 finds them too once the status has written the index.
    bool libgit2Agrees = true;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"clean", [](const GitRepo&) {}},
        {"touched five seconds ago", [](const GitRepo& r) {
             touchAt(r, s("a.txt"), now() - 5);
             touchAt(r, s("dir/sub/d.txt"), now() - 5);
             touchAt(r, s("link"), now() - 5);
         }},
        {"touched with a time in the future", [](const GitRepo& r) { touchAt(r, s("b.txt"), now() + 3600); },
         true, true, false},
        {"modified, other size", [](const GitRepo& r) { r.write(s("dir/c.txt"), "c changed\n"); }},
        {"modified, same size", [](const GitRepo& r) {
             r.write(s("b.txt"), "BBBB\n");
             touchAt(r, s("b.txt"), now() - 50);
         }},
        {"racily clean, changed within the index's instant", [](const GitRepo& r) {
             r.git({s("config"), s("core.trustctime"), s("false")});
             // The entry records the file's time; the index is written in that instant.
             touchAt(r, s("b.txt"), now() - 30, 0);
             r.git({s("update-index"), s("-q"), s("--really-refresh")});
             touchAt(r, s(".git/index"), now() - 30, 0);
             r.write(s("b.txt"), "BBBB\n");
             touchAt(r, s("b.txt"), now() - 30, 0);
         }, true, true, false},
        // libgit2, comparing to the nanosecond, takes the file for older than the
        // index; git, comparing to the second, reads it.
        {"racily clean to the second, changed before the index's instant", [](const GitRepo& r) {
             r.git({s("config"), s("core.trustctime"), s("false")});
             const time_t second = now() - 30;  // one second for all three, however slow the steps
             touchAt(r, s("b.txt"), second, 100000000);
             r.git({s("update-index"), s("-q"), s("--really-refresh")});
             touchAt(r, s(".git/index"), second, 900000000);
             r.write(s("b.txt"), "BBBB\n");
             touchAt(r, s("b.txt"), second, 100000000);
         }, true, true, false, false},
        {"racily clean, unchanged", [](const GitRepo& r) {
             r.git({s("config"), s("core.trustctime"), s("false")});
             touchAt(r, s("b.txt"), now() - 30, 0);
             r.git({s("update-index"), s("-q"), s("--really-refresh")});
             touchAt(r, s(".git/index"), now() - 30, 0);
         }},
        {"deleted file and deleted folder", [](const GitRepo& r) {
             r.remove(s("a.txt"));
             QDir(r.file(s("dir/sub"))).removeRecursively();
         }},
        {"new files and folders", [](const GitRepo& r) {
             r.write(s("new.txt"), "n\n");
             r.write(s("dir/new.txt"), "n\n");
             r.write(s("fresh/one.txt"), "1\n");
             r.write(s("fresh/deeper/two.txt"), "2\n");
             r.write(s("dir/sub/fresh/three.txt"), "3\n");
             r.write(s("dir0"), "sorts after dir/\n");
         }},
        {"ignored files, ignored and empty folders", [](const GitRepo& r) {
             r.write(s("run.log"), "log\n");
             r.write(s("dir/run.log"), "log\n");
             r.write(s("build/out.bin"), "o\n");
             r.write(s("logs/only.log"), "log\n");
             QDir(r.path()).mkpath(s("empty/inner"));
             r.write(s("mixed/x.log"), "log\n");
             r.write(s("mixed/deep/y.txt"), "y\n");
         }},
        {"renamed-looking change", [](const GitRepo& r) {
             QFile::rename(r.file(s("b.txt")), r.file(s("renamed.txt")));
             QFile::rename(r.file(s("dir/sub")), r.file(s("dir/moved")));
         }},
        {"executable bit gone", [](const GitRepo& r) { setExecutable(r, "tool.sh", false); }},
        {"executable bit gone with core.filemode off", [](const GitRepo& r) {
             r.git({s("config"), s("core.filemode"), s("false")});
             setExecutable(r, "tool.sh", false);
         }},
        {"file turned into a link", [](const GitRepo& r) { link(r, "b.txt", "a.txt"); }},
        {"link turned into a file", [](const GitRepo& r) {
             QFile::remove(r.file(s("link")));
             r.write(s("link"), "a.txt");
         }},
        {"link pointing elsewhere", [](const GitRepo& r) { link(r, "b.txt", "link"); }},
        {"link made again with the same target", [](const GitRepo& r) { link(r, "a.txt", "link"); }},
        {"untracked link to a folder", [](const GitRepo& r) { link(r, "dir", "dirlink"); }},
        {"line endings converted, same content once cleaned",
         [](const GitRepo& r) {
             r.write(s("a.txt"), "a\r\n");
             touchAt(r, s("a.txt"), now() - 50);
         },
         true, false},
        {"no attributes anywhere, touched", [](const GitRepo& r) {
             withoutAttributesFile(r, [] {}, "a\r\n");
         }},
        {"line endings from core.autocrlf alone, touched", [](const GitRepo& r) {
             withoutAttributesFile(r, [&r] { r.git({s("config"), s("core.autocrlf"), s("true")}); }, "a\r\n");
         }},
        {"line endings from info/attributes, touched", [](const GitRepo& r) {
             withoutAttributesFile(r, [&r] { r.write(s(".git/info/attributes"), "*.txt text\n"); }, "a\r\n");
         }},
        {"line endings from the user's attributes file, touched", [](const GitRepo& r) {
             withoutAttributesFile(r, [&r] {
                 r.write(s("user-attributes"), "*.txt text\n");
                 r.write(s(".git/info/exclude"), "user-attributes\n");
                 r.git({s("config"), s("core.attributesFile"), r.file(s("user-attributes"))});
             }, "a\r\n");
         }},
        {"file turned into a folder", [](const GitRepo& r) {
             r.remove(s("a.txt"));
             r.write(s("a.txt/inner.txt"), "i\n");
         }, false, false},
        {"folder turned into a file", [](const GitRepo& r) {
             QDir(r.file(s("dir/sub"))).removeRecursively();
             r.write(s("dir/sub"), "now a file\n");
         }, false},
        {"tracked folder behind a link", [](const GitRepo& r) {
             QFile::rename(r.file(s("dir/sub")), r.file(s("elsewhere")));
             link(r, "../elsewhere", "dir/sub");
         }, false},
        {"nested repository", [](const GitRepo& r) {
             r.write(s("nested/file.txt"), "n\n");
             test::runGit(r.file(s("nested")), {s("init"), s("-q")});
         }, false},
        {"staged change: cached trees partly invalid", [](const GitRepo& r) {
             r.write(s("dir/sub/d.txt"), "staged\n");
             r.git({s("add"), s("dir/sub/d.txt")});
             r.write(s("dir/c.txt"), "c changed\n");
         }, false},
        {"cached trees absent", [](const GitRepo& r) {
             const QString entries = r.git({s("ls-files"), s("-s")}) + u'\n';
             r.remove(s(".git/index"));
             r.git({s("update-index"), s("--index-info")}, entries.toUtf8());
             r.git({s("update-index"), s("-q"), s("--refresh")});
         }, false},
        {"cached trees valid but not HEAD's", [](const GitRepo& r) {
             r.git({s("rm"), s("-q"), s("--cached"), s("b.txt")});
             r.git({s("write-tree")});
         }, false},
        {"assumed unchanged", [](const GitRepo& r) {
             r.git({s("update-index"), s("--assume-unchanged"), s("a.txt")});
             r.write(s("b.txt"), "changed\n");
         }, false},
        {"outside the sparse checkout", [](const GitRepo& r) {
             r.git({s("update-index"), s("--skip-worktree"), s("a.txt")});
             r.remove(s("a.txt"));
         }, false},
        {"case ignored", [](const GitRepo& r) { r.git({s("config"), s("core.ignorecase"), s("true")}); }, false},
        // The untracked cache only spares git the walk that the direct reading makes.
        {"untracked cache", [](const GitRepo& r) {
             r.git({s("update-index"), s("--untracked-cache")});
             r.git({s("status"), s("--porcelain")});
         }, true},
    };
    return all;
}

}  // namespace

class IndexStatus : public testing::TestWithParam<int> {};

// Every case in index versions 2, 3 and 4: the rows of the direct reading are
// libgit2's and git's; the index the status leaves is sound and holds git's stat
// data; a second status on it gives the same rows.
TEST_P(IndexStatus, RowsAreLibgit2sAndGits) {
    const int version = GetParam();
    {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + ", index version " + std::to_string(version));
            GitRepo repo;
            base(repo, version);
            c.arrange(repo);

            StatusMap expected = libgit2Rows(repo);
            const auto own = ownRows(repo);
            ASSERT_EQ(own.has_value(), c.own);
            if (!c.libgit2Agrees) {
                ASSERT_TRUE(own.has_value());
                EXPECT_NE(describe(*own), describe(expected));
                expected = *own;
            }
            if (own) {
                EXPECT_EQ(describe(*own), describe(expected));
            }
            if (c.gitAgrees) {
                EXPECT_EQ(sortedRows(expected), gitRows(repo));
            }

            // The status, which writes refreshed stat data back.
            const RepoStatus status = test::await(service.status(repo.path()));
            EXPECT_TRUE(status.branch.has_value());
            if (c.own) {
                // Without refreshing, git finds exactly the real changes stale.
                EXPECT_EQ(repo.git({s("diff-files"), s("--name-only")}), changedTracked(expected));
            }
            EXPECT_EQ(repo.tryGit({s("fsck"), s("--strict"), s("--no-dangling")}).exitCode, 0);
            const QString stat = repo.git({s("ls-files"), s("--debug")});
            const auto again = ownRows(repo);
            if (again) {
                EXPECT_EQ(describe(*again), describe(expected));
            }
            EXPECT_EQ(describe(libgit2Rows(repo)), describe(expected));
            if (c.gitRefreshesNothing && c.own) {
                repo.git({s("update-index"), s("-q"), s("--refresh")});
                EXPECT_EQ(repo.git({s("ls-files"), s("--debug")}), stat);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IndexVersions, IndexStatus, testing::Values(2, 3, 4),
                         [](const testing::TestParamInfo<int>& info) { return "v" + std::to_string(info.param); });
