/*
 * Builds one throwaway home for the whole test process and points git, libgit2 and the XDG folders
 * at it. setUpProcess must run before any test touches git, because the search paths are set right
 * after libgit2 starts. tearDownProcess deletes the folder, and home() reads it in between.
 */
#include "support/test_environment.h"

#include <git2.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace zorvik::test {

namespace {
// A function-local static keeps the folder alive until tearDownProcess resets it. It is null
// before setup and after teardown, which is why home() checks it.
std::unique_ptr<QTemporaryDir>& root() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
}  // namespace

void TestEnvironment::setUpProcess() {
    // QTemporaryDir swaps the XXXXXX for random characters and removes the whole tree when it is
    // destroyed.
    root() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zorvik-test-XXXXXX"));
    const QString base = root()->path();
    const QString home = base + QStringLiteral("/home");
    QDir().mkpath(home);
    QDir().mkpath(base + QStringLiteral("/xdg-config"));
    QDir().mkpath(base + QStringLiteral("/xdg-data"));
    QDir().mkpath(base + QStringLiteral("/xdg-cache"));
    const QString gitconfig = home + QStringLiteral("/.gitconfig");
    {
        QFile f(gitconfig);
        f.open(QIODevice::WriteOnly);
        // Every repository gets the same identity and starts on main, and git may use local paths
        // as remotes in every context.
        f.write("[user]\n\tname = Zorvik Test\n\temail = test@zorvik.invalid\n"
                "[init]\n\tdefaultBranch = main\n"
                "[protocol \"file\"]\n\tallow = always\n");
    }
    qputenv("HOME", home.toUtf8());
    qputenv("USERPROFILE", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/xdg-config")).toUtf8());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/xdg-data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (base + QStringLiteral("/xdg-cache")).toUtf8());
    // The system file is skipped and the global file is named directly, so neither one depends on
    // what the machine has.
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_CONFIG_GLOBAL", gitconfig.toUtf8());
    // A credential request then fails at once instead of waiting for input that never comes.
    qputenv("GIT_TERMINAL_PROMPT", "0");
    qputenv("GIT_ASKPASS", "");
    qputenv("SSH_ASKPASS", "");
    // Leftover GIT_DIR or GIT_WORK_TREE from the calling shell would send every git command to
    // another repository.
    qunsetenv("GIT_DIR");
    qunsetenv("GIT_WORK_TREE");
    qunsetenv("SSH_AUTH_SOCK");
    QStandardPaths::setTestModeEnabled(true);

    git_libgit2_init();
    const QByteArray h = home.toUtf8();
    // This "/none" folder is never created, so the XDG, system and program-data levels find no
    // file.
    const QByteArray empty = (base + QStringLiteral("/none")).toUtf8();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, h.constData());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, empty.constData());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, empty.constData());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_PROGRAMDATA, empty.constData());
}

void TestEnvironment::tearDownProcess() {
    root().reset();
}

QString TestEnvironment::home() {
    return root() ? root()->path() + QStringLiteral("/home") : QString();
}

}  // namespace zorvik::test
