// Git's credential helper through the real git program, configured per test in the
// isolated HOME: the "store" helper with its own file, or small shell helpers that
// answer in a given way.

#include "core/async/worker.h"
#include "core/platform/platform_errors.h"
#include "core/platform/system_credentials.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace zorvik;
using namespace std::chrono_literals;
using test::TempDir;

namespace {

// Each test gets its own TempDir for the store file. The credential helper is set through
// environment variables, which every git process started afterwards inherits.
class SystemCredentialsTest : public testing::Test {
protected:
    // Git reads these for every process started from here on.
    void useHelper(const QString& helper) {
        // Git reads GIT_CONFIG_COUNT and the numbered KEY/VALUE pairs as extra configuration. This
        // sets credential.helper for each git run until TearDown. A later call within the same
        // test overwrites the earlier helper.
        qputenv("GIT_CONFIG_COUNT", "1");
        qputenv("GIT_CONFIG_KEY_0", "credential.helper");
        qputenv("GIT_CONFIG_VALUE_0", helper.toUtf8());
    }
    // Points the "store" helper at a file in the temporary folder, so the logins a test approves
    // stay there.
    void useStore() { useHelper(QStringLiteral("store --file=") + storeFile()); }
    // Unsetting the variables keeps one test's helper from leaking into the next.
    void TearDown() override {
        qunsetenv("GIT_CONFIG_COUNT");
        qunsetenv("GIT_CONFIG_KEY_0");
        qunsetenv("GIT_CONFIG_VALUE_0");
    }

    QString storeFile() const { return dir.file(QStringLiteral("credentials")); }
    // Reads the whole store file. If the file cannot be opened, readAll yields empty bytes.
    QByteArray storeContent() const {
        QFile f(storeFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Stores a login the way git itself does after a successful push.
    void approve(const QString& host, const QString& user, const QString& password) {
        // Pipes a request block, ending with a blank line, to `git credential approve` in the
        // temporary folder. Git passes it on to whichever helper is configured.
        const auto r = test::runGit(dir.path(), {QStringLiteral("credential"), QStringLiteral("approve")},
                                    QStringLiteral("protocol=https\nhost=%1\nusername=%2\npassword=%3\n\n")
                                        .arg(host, user, password)
                                        .toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Returns the thrown SystemCredentialsException so the test can inspect it. If nothing is
    // thrown, it records a failure and returns a placeholder so the caller can continue.
    template <typename F>
    static SystemCredentialsException failureOf(F&& call) {
        try {
            call();
        } catch (const SystemCredentialsException& e) {
            return e;
        }
        ADD_FAILURE() << "no SystemCredentialsException";
        return SystemCredentialsException(QStringLiteral("-"), false);
    }

    TempDir dir;
};

}  // namespace

// Two hosts are stored, so fill must pick the entry for the host asked for. The password
// "pa=ss=word" comes back whole, which shows that only the first '=' splits a line.
TEST_F(SystemCredentialsTest, FillFromTheStoreHelper) {
    useStore();
    approve(QStringLiteral("git.example.com"), QStringLiteral("ada"), QStringLiteral("pa=ss=word"));
    approve(QStringLiteral("other.example.com"), QStringLiteral("bob"), QStringLiteral("x"));
    SystemCredentials credentials;
    EXPECT_EQ(credentials.platformName(), QStringLiteral("linux"));
    const TokenCredentials c = test::await(credentials.fill(QStringLiteral("git.example.com")));
    EXPECT_EQ(c.username(), QStringLiteral("ada"));
    EXPECT_EQ(c.token(), QStringLiteral("pa=ss=word"));
}

TEST_F(SystemCredentialsTest, HelperAnswersThroughGit) {
    struct Row {
        const char* name;
        // The helper passes this text to printf as its format, so the \\n sequences become real
        // line breaks.
        const char* helperOutput;  // printf format text of the helper
        std::optional<std::pair<QString, QString>> credentials;
        QString failureDetail;
    };
    const std::vector<Row> rows = {
        {"unicode", "username=jürgen\\npassword=päss\\n", std::pair{QStringLiteral("jürgen"), QStringLiteral("päss")}, {}},
        {"empty user name", "username=\\npassword=p\\n", std::pair{QString(), QStringLiteral("p")}, {}},
        {"empty password", "username=u\\npassword=\\n", std::nullopt, QStringLiteral("kein Passwort")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The leading '!' makes git run the rest as a shell command. The function answers only
        // when git calls it with "get", and %1 receives the row's printf text.
        useHelper(QStringLiteral("!f() { test \"$1\" = get && printf '%1'; }; f").arg(QString::fromUtf8(row.helperOutput)));
        SystemCredentials credentials;
        if (row.credentials) {
            const TokenCredentials c = test::await(credentials.fill(QStringLiteral("h.example")));
            EXPECT_EQ(c.username(), row.credentials->first);
            EXPECT_EQ(c.token(), row.credentials->second);
        } else {
            const auto e = failureOf([&] { test::await(credentials.fill(QStringLiteral("h.example"))); });
            EXPECT_EQ(e.detail(), row.failureDetail);
            EXPECT_FALSE(e.unavailable());
            EXPECT_EQ(e.toString(), QStringLiteral("Git lieferte keine Anmeldedaten: ") + row.failureDetail);
        }
    }
}

// Output shapes that git itself does not print (it asks for a missing user name, and
// prints each field once); the reader has to cope with them all the same, so a runner
// hands them over directly here.
TEST_F(SystemCredentialsTest, OutputShapes) {
    // Each row holds raw output fed straight to the parser and the user name and password expected
    // from it.
    struct Row {
        const char* name;
        QString output;
        QString username;
        QString password;
    };
    // A missing username line gives an empty name, and later lines replace earlier ones. "\r\n"
    // and a lone "\r" both end a line, so "junk" becomes a line without '=' and is skipped, like
    // "garbage" and the empty line.
    const std::vector<Row> rows = {
        {"no username line", QStringLiteral("protocol=https\nhost=h\npassword=only\n"), QString(), QStringLiteral("only")},
        {"later lines override", QStringLiteral("username=a\npassword=1\nusername=b\npassword=2\n"),
         QStringLiteral("b"), QStringLiteral("2")},
        {"CR LF and CR line ends", QStringLiteral("username=u\r\npassword=p\rjunk\n"), QStringLiteral("u"),
         QStringLiteral("p")},
        {"lines without =", QStringLiteral("garbage\n\npassword=a=b\n"), QString(), QStringLiteral("a=b")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The injected runner ignores its arguments and input and reports exit code 0, no error
        // text, and the row's output.
        SystemCredentials credentials(QStringLiteral("linux"), [&](const QStringList&, const QString&) {
            return readyFuture(SystemCredentials::GitRun{0, {}, row.output});
        });
        const TokenCredentials c = test::await(credentials.fill(QStringLiteral("h")));
        EXPECT_EQ(c.username(), row.username);
        EXPECT_EQ(c.token(), row.password);
    }
}

// The helper writes to stderr and exits with 3.
TEST_F(SystemCredentialsTest, HelperThatFailsWithAMessage) {
    useHelper(QStringLiteral("!f() { echo 'helper is broken' >&2; exit 3; }; f"));
    SystemCredentials credentials;
    const auto e = failureOf([&] { test::await(credentials.fill(QStringLiteral("h.example"))); });
    EXPECT_FALSE(e.unavailable());
    // Git goes on without an answer and may not prompt: it exits non-zero.
    EXPECT_TRUE(e.detail().contains(QStringLiteral("helper is broken"))) << e.detail().toStdString();
    // The detail holds git's error text with surrounding whitespace, such as echo's trailing
    // newline, trimmed off.
    EXPECT_EQ(e.detail(), e.detail().trimmed());
}

// The third constructor argument is the time limit. At 300 ms, the helper sleeping 3 s is killed,
// and the failure has an empty detail and is not marked unavailable.
TEST_F(SystemCredentialsTest, HelperThatSleepsPastTheLimitIsKilled) {
    useHelper(QStringLiteral("!f() { sleep 3; }; f"));
    SystemCredentials credentials(QStringLiteral("linux"), {}, 300ms);
    const auto e = failureOf([&] { test::await(credentials.fill(QStringLiteral("h.example"))); });
    EXPECT_FALSE(e.unavailable());
    EXPECT_EQ(e.detail(), QString());
}

TEST_F(SystemCredentialsTest, GitMissing) {
    // The fourth constructor argument is the git program's path. A path with no program there
    // makes the failure unavailable, with a fixed message.
    SystemCredentials credentials(QStringLiteral("linux"), {}, 300s, dir.file(QStringLiteral("no-git-here")));
    const auto e = failureOf([&] { test::await(credentials.fill(QStringLiteral("h.example"))); });
    EXPECT_TRUE(e.unavailable());
    EXPECT_EQ(e.toString(), QStringLiteral("Die Anmeldung von Git ist hier nicht verfügbar."));
}

// The password bytes \377\376 are not valid UTF-8, so decoding the output fails with a
// std::runtime_error or a subclass.
TEST_F(SystemCredentialsTest, UndecodableOutputIsAnError) {
    useHelper(QStringLiteral("!f() { printf 'username=u\\npassword=\\377\\376\\n'; }; f"));
    SystemCredentials credentials;
    EXPECT_THROW(test::await(credentials.fill(QStringLiteral("h.example"))), std::runtime_error);
}

// After a fill, reject hands that answer back, and the store helper then removes only that host's
// entry. The other host's login stays.
TEST_F(SystemCredentialsTest, RejectRemovesTheStoredLogin) {
    useStore();
    approve(QStringLiteral("git.example.com"), QStringLiteral("ada"), QStringLiteral("secret"));
    approve(QStringLiteral("other.example.com"), QStringLiteral("bob"), QStringLiteral("x"));
    ASSERT_TRUE(storeContent().contains("git.example.com"));
    SystemCredentials credentials;
    test::await(credentials.fill(QStringLiteral("git.example.com")));
    test::await(credentials.reject(QStringLiteral("git.example.com")));
    EXPECT_FALSE(storeContent().contains("git.example.com"));
    EXPECT_TRUE(storeContent().contains("other.example.com"));
    // The answer was handed back once; a second reject has nothing to hand back.
    test::await(credentials.reject(QStringLiteral("git.example.com")));
}

// The wrapper counts git runs and forwards each one to a real instance's _runGit.
TEST_F(SystemCredentialsTest, RejectWithoutFillStartsNothing) {
    useStore();
    approve(QStringLiteral("git.example.com"), QStringLiteral("ada"), QStringLiteral("secret"));
    int runs = 0;
    SystemCredentials real;
    SystemCredentials credentials(QStringLiteral("linux"), [&](const QStringList& args, const QString& input) {
        ++runs;
        return real._runGit(args, input);
    });
    // A reject with no earlier fill for the host starts no git run and leaves the store untouched.
    test::await(credentials.reject(QStringLiteral("git.example.com")));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(storeContent().contains("git.example.com"));
    // A failed fill leaves nothing to reject either.
    useHelper(QStringLiteral("!f() { exit 0; }; f"));
    EXPECT_THROW(test::await(credentials.fill(QStringLiteral("nobody.example"))), SystemCredentialsException);
    EXPECT_EQ(runs, 1);
    // The failed fill left no answer to hand back, so the count stays at 1.
    test::await(credentials.reject(QStringLiteral("nobody.example")));
    EXPECT_EQ(runs, 1);
}

TEST_F(SystemCredentialsTest, RejectSwallowsFailures) {
    // Fill calls get an answer. Every other call, such as the one reject makes, fails as
    // unavailable, and reject must swallow that failure.
    SystemCredentials credentials(QStringLiteral("linux"), [](const QStringList& args, const QString&) {
        if (args.contains(QStringLiteral("fill"))) {
            return readyFuture(SystemCredentials::GitRun{0, {}, QStringLiteral("username=u\npassword=p\n")});
        }
        return failedFuture<SystemCredentials::GitRun>(
            std::make_exception_ptr(SystemCredentialsException(QString(), true)));
    });
    test::await(credentials.fill(QStringLiteral("h")));
    EXPECT_NO_THROW(test::await(credentials.reject(QStringLiteral("h"))));
}

// A crafted host must not add a line of its own to the request: git would then
// answer for the other host.
TEST_F(SystemCredentialsTest, LineBreaksInValuesAreRefusedBeforeGitStarts) {
    // A real login for victim.example is stored, so an injected line that reached git could return
    // it.
    useStore();
    approve(QStringLiteral("victim.example"), QStringLiteral("ada"), QStringLiteral("secret"));
    int runs = 0;
    SystemCredentials real;
    SystemCredentials credentials(QStringLiteral("linux"), [&](const QStringList& args, const QString& input) {
        ++runs;
        return real._runGit(args, input);
    });
    // A host containing "\n", "\r" or NUL is refused with ArgumentException before any git run, as
    // the zero count shows.
    for (const QString& host : {QStringLiteral("evil.example\nhost=victim.example"),
                                QStringLiteral("evil.example\rhost=victim.example"),
                                QStringLiteral("evil.example") + QChar(0) + QStringLiteral("x")}) {
        EXPECT_THROW(test::await(credentials.fill(host)), ArgumentException);
    }
    EXPECT_EQ(runs, 0);
    // _input applies the same check to the user name and password.
    EXPECT_THROW(SystemCredentials::_input(QStringLiteral("h"), QStringLiteral("u\n"), std::nullopt), ArgumentException);
    EXPECT_THROW(SystemCredentials::_input(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("p\nq")),
                 ArgumentException);
}

// The request block holds protocol=https and the host, then username and password only when given.
// It ends with a blank line, and a '=' inside a value is written unchanged.
TEST(SystemCredentialsInput, RequestBlock) {
    EXPECT_EQ(SystemCredentials::_input(QStringLiteral("h.example")),
              QStringLiteral("protocol=https\nhost=h.example\n\n"));
    EXPECT_EQ(SystemCredentials::_input(QStringLiteral("h.example"), QStringLiteral("u"), QStringLiteral("p=1")),
              QStringLiteral("protocol=https\nhost=h.example\nusername=u\npassword=p=1\n\n"));
}
