// The commit form and the commit dialog on repositories made with the git program,
// which also reads back what the form wrote; the global author on the embedded
// cloud; driven with QTest in an English window.

#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/git/git_errors.h"
#include "core/git/git_service_provider.h"
#include "core/storage/clone_locations.h"
#include "features/error_text/describe_error.h"
#include "features/repositories/author_store.h"
#include "features/workspace/commit_dialog.h"
#include "features/workspace/commit_form.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }

// Test names from the cases' own names.
const auto caseName = [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
};

// The store of the global author whose save never answers. The embedded cloud
// answers every write, so this stand-in is the only way to show that the form does
// not wait for it.
class SilentAuthorStore : public AuthorStore {
public:
    explicit SilentAuthorStore(cloud::CloudStore* store) : AuthorStore(store) { promise_.start(); }
    QFuture<void> save(const QString&, const GitAuthor&) const override {
        ++saves;
        return promise_.future();
    }
    mutable int saves = 0;

private:
    mutable QPromise<void> promise_;
};

class CommitFormTest : public ::testing::Test {
protected:
    CloudSandbox sandbox;
    std::unique_ptr<cloud::CloudApp> cloud = sandbox.app();
    std::shared_ptr<RecordingGitService> git = std::make_shared<RecordingGitService>();
    std::unique_ptr<UiWindow> ui;
    GitRepo repo;
    QString uid;
    QStringList committed;
    QStringList amended;
    QPointer<CommitForm> form;

    void SetUp() override {
        CloudSandbox::waitUntilRestored(*cloud);
        repo.commitFile("a.txt", "a\n", "First\n\nThe body of the first commit.");
    }

    void signIn(std::optional<GitAuthor> stored = {}) {
        uid = sandbox.createUser(s("ada@example.com"));
        if (stored) {
            sandbox.admin().setDocument(authorPath(), {{"name", stored->name}, {"email", stored->email}});
        }
        CloudSandbox::signIn(*cloud, s("ada@example.com"));
    }
    QString authorPath() const { return "users/" + uid + "/settings/git_author"; }

    void startUi(std::vector<Override> extra = {}) {
        extra.push_back(cloudAppProvider.overrideWithValue(cloud.get()));
        extra.push_back(gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(git)));
        ui = std::make_unique<UiWindow>(std::move(extra));
    }

    CommitFormConfig config() {
        CommitFormConfig c;
        c.storedPath = repo.path();
        c.canCommit = true;
        c.canAmend = true;
        c.onCommitted = [this](const QString& id) { committed.append(id); };
        c.onAmended = [this](const QString& id) { amended.append(id); };
        return c;
    }

    // Shows a form in the window and waits for its author prefill.
    CommitForm* open(CommitFormConfig c) {
        if (!ui) startUi();
        form = new CommitForm(std::move(c), ui->navigator->top());
        form->resize(420, 500);
        QSignalSpy prefilled(form, &CommitForm::prefilled);
        form->show();
        EXPECT_TRUE(waitUntil([&] { return prefilled.count() > 0; }));
        return form;
    }
    CommitForm* open() { return open(config()); }

    QPushButton* button() { return form->findChild<QPushButton*>(s("commitFormButton")); }
    QCheckBox* amendBox() { return form->findChild<QCheckBox*>(s("commitFormAmend")); }
    QString shown(const char* objectName) {
        auto* label = form->findChild<QLabel*>(s(objectName));
        return label && label->isVisibleTo(form) ? label->text() : QString();
    }
    void type(QWidget* field, const QString& text) {
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->clear();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) edit->clear();
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClicks(field, lines[i]);
        }
    }
    void setIdentity(const QString& name, const QString& email) {
        form->nameField()->setText(name);
        form->emailField()->setText(email);
    }
    // Shortcuts follow the focus: the key goes to the field that has it.
    void pressCtrlEnter(QWidget* where) {
        QApplication::setActiveWindow(where->window());
        where->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(where, Qt::Key_Return, Qt::ControlModifier);
    }
    bool waitIdle() { return waitUntil([&] { return !form->isBusy(); }); }

    // The commit's fields as the git program reads them.
    QString show(const QString& format, const QString& rev = s("HEAD")) {
        return repo.git({"log", "-1", "--format=" + format, rev});
    }
};

// ---- what a commit writes -----------------------------------------------------------

struct WriteCase {
    const char* name;
    // Prepares the repository (git program); answers the form's merge message.
    std::function<std::optional<QString>(GitRepo&)> prepare;
    bool amend;
    QString typed;          // the message as typed
    QString message;        // what the commit carries, read with git
    QString button;         // the button's label before it is pressed
    int parents;
    QString author;         // "name <email>" of the new commit's author
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class CommitWrites : public CommitFormTest, public ::testing::WithParamInterface<WriteCase> {};

// The identity lands as committer (and, except for an amend, as author); the message
// is trimmed and ends in one line end; a finished merge has both parents and its
// state is gone. The owner gets git's short id.
TEST_P(CommitWrites, GitReadsBackIdentityMessageAndParents) {
    const WriteCase& c = GetParam();
    const std::optional<QString> mergeMessage = c.prepare(repo);
    CommitFormConfig cfg = config();
    cfg.mergeMessage = mergeMessage;
    cfg.merging = mergeMessage.has_value();
    cfg.canAmend = !mergeMessage;
    open(std::move(cfg));
    setIdentity(s("Grace Hopper"), s("grace@example.com"));
    if (c.amend) {
        amendBox()->click();
        ASSERT_TRUE(waitUntil([&] { return !form->messageField()->toPlainText().isEmpty(); }));
    }
    if (!c.typed.isNull()) type(form->messageField(), c.typed);
    EXPECT_EQ(button()->text(), c.button);
    EXPECT_TRUE(button()->isEnabled());
    pressCtrlEnter(form->messageField());
    QStringList& receiver = c.amend ? amended : committed;
    ASSERT_TRUE(waitUntil([&] { return !receiver.isEmpty(); }));

    EXPECT_EQ(receiver, QStringList{repo.git({"rev-parse", "--short=7", "HEAD"})});
    EXPECT_EQ(show(s("%cn <%ce>")), s("Grace Hopper <grace@example.com>"));
    EXPECT_EQ(show(s("%an <%ae>")), c.author);
    EXPECT_EQ(show(s("%B|")), c.message + s("\n|"));
    EXPECT_EQ(show(s("%P")).split(u' ', Qt::SkipEmptyParts).size(), c.parents);
    EXPECT_EQ(repo.tryGit({"rev-parse", "-q", "--verify", "MERGE_HEAD"}).exitCode, 1);
    EXPECT_TRUE(repo.git({"status", "--porcelain"}).isEmpty());
    // The form is ready for the next commit, with the identity kept.
    EXPECT_TRUE(form->messageField()->toPlainText().isEmpty());
    EXPECT_FALSE(form->isAmend());
    EXPECT_FALSE(amendBox()->isChecked());
    EXPECT_EQ(form->nameField()->text(), s("Grace Hopper"));
    EXPECT_EQ(form->emailField()->text(), s("grace@example.com"));
    EXPECT_FALSE(form->findChild<QProgressBar*>(s("commitFormProgress"))->isVisibleTo(form));
}

std::optional<QString> stageChange(GitRepo& r) {
    r.write("b.txt", "b\n");
    r.git({"add", "b.txt"});
    return std::nullopt;
}

std::optional<QString> mergeWithoutCommit(GitRepo& r) {
    r.git({"checkout", "-q", "-b", "topic"});
    r.commitFile("topic.txt", "t\n", "On topic");
    r.git({"checkout", "-q", "main"});
    r.commitFile("main.txt", "m\n", "On main");
    r.git({"merge", "--no-ff", "--no-commit", "topic"});
    return s("Merge branch 'topic'");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitWrites,
    ::testing::Values(
        WriteCase{"commit", stageChange, false, s("  Add b\n\nWith a body.  \n\n"), s("Add b\n\nWith a body."),
                  s("Commit"), 1, s("Grace Hopper <grace@example.com>")},
        WriteCase{"amend keeps the author", stageChange, true, s("First, amended"), s("First, amended"),
                  s("Amend commit"), 0, s("Ada Author <ada@example.com>")},
        WriteCase{"amend with HEAD's message", stageChange, true, QString(),
                  s("First\n\nThe body of the first commit."), s("Amend commit"), 0,
                  s("Ada Author <ada@example.com>")},
        WriteCase{"finish a merge", mergeWithoutCommit, false, QString(), s("Merge branch 'topic'"),
                  s("Finish merge"), 2, s("Grace Hopper <grace@example.com>")}),
    caseName);

// Nothing staged and no merge: neither the button nor Ctrl+Enter commits; ticking
// amend offers "Amend commit" instead.
TEST_F(CommitFormTest, NothingToCommitDisablesUntilAmendIsTicked) {
    CommitFormConfig cfg = config();
    cfg.canCommit = false;
    open(std::move(cfg));
    setIdentity(s("Grace Hopper"), s("grace@example.com"));
    type(form->messageField(), s("Nothing to say"));
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_EQ(button()->text(), s("Commit"));
    const QString head = repo.head();
    pressCtrlEnter(form->messageField());
    pump(50);
    EXPECT_EQ(git->calls(s("commit")), 0);
    EXPECT_EQ(repo.head(), head);

    amendBox()->click();
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(button()->text(), s("Amend commit"));
    pressCtrlEnter(amendBox());
    ASSERT_TRUE(waitUntil([&] { return !amended.isEmpty(); }));
    EXPECT_EQ(show(s("%s")), s("Nothing to say"));
    EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), s("1"));
}

// ---- validation ---------------------------------------------------------------------

struct ValidationCase {
    const char* name;
    QString message;
    QString authorName;
    QString email;
    bool amend;
    QString messageCheck;   // empty: none shown
    QString nameCheck;
    QString emailCheck;
    bool engineRefuses;     // the engine's own text shows under the form
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class Validation : public CommitFormTest, public ::testing::WithParamInterface<ValidationCase> {};

// Each field shows its own text; nothing is written; every value and the checkbox
// stay for the retry.
TEST_P(Validation, RefusesWithTheFieldsTextAndKeepsEverything) {
    const ValidationCase& c = GetParam();
    stageChange(repo);
    open();
    if (c.amend) {
        amendBox()->click();
        ASSERT_TRUE(waitUntil([&] { return !form->messageField()->toPlainText().isEmpty(); }));
    }
    form->messageField()->setPlainText(c.message);
    setIdentity(c.authorName, c.email);
    const QString head = repo.head();
    button()->click();
    if (c.engineRefuses) {
        ASSERT_TRUE(waitUntil([&] { return !shown("commitFormError").isEmpty(); }));
        ASSERT_TRUE(waitIdle());
        // The engine's own refusal, described as everywhere else.
        std::exception_ptr refusal;
        try {
            await(git->commit(repo.path(), c.email.trimmed(), c.authorName.trimmed(), c.message));
        } catch (...) {
            refusal = std::current_exception();
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(shown("commitFormError"), describeError(l10n(form), refusal));
    } else {
        pump(30);
        EXPECT_EQ(git->calls(s("commit")) + git->calls(s("amend")), 0);
        EXPECT_EQ(shown("commitFormError"), QString());
    }
    EXPECT_EQ(shown("commitFormMessageCheck"), c.messageCheck);
    EXPECT_EQ(shown("commitFormNameCheck"), c.nameCheck);
    EXPECT_EQ(shown("commitFormEmailCheck"), c.emailCheck);
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(form->messageField()->toPlainText(), c.message);
    EXPECT_EQ(form->nameField()->text(), c.authorName);
    EXPECT_EQ(form->emailField()->text(), c.email);
    EXPECT_EQ(amendBox()->isChecked(), c.amend);
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_TRUE(committed.isEmpty());
    EXPECT_TRUE(amended.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(
        ValidationCase{"blank message", s(" \n  "), s("Grace"), s("g@example.com"), false,
                       s("Please enter a message"), {}, {}, false},
        ValidationCase{"blank name", s("Msg"), s("   "), s("g@example.com"), false, {}, s("Please enter a name"), {},
                       false},
        ValidationCase{"email without at sign", s("Msg"), s("Grace"), s("grace.example.com"), true, {}, {},
                       s("Please enter an email address"), false},
        ValidationCase{"all three at once", s(""), s(""), s(""), false, s("Please enter a message"),
                       s("Please enter a name"), s("Please enter an email address"), false},
        ValidationCase{"name with angle bracket", s("Msg"), s("Grace <G>"), s("g@example.com"), false, {}, {}, {},
                       true}),
    caseName);

// ---- the amend checkbox ----------------------------------------------------------------

struct AmendCase {
    const char* name;
    QString typedBefore;   // typed before ticking (null: nothing)
    QString typedAfter;    // replaces the field after ticking (null: nothing)
    QString whileTicked;   // the field while ticked
    QString afterUntick;   // the field after unticking
};

void PrintTo(const AmendCase& c, std::ostream* os) { *os << c.name; }

class AmendBox : public CommitFormTest, public ::testing::WithParamInterface<AmendCase> {};

TEST_P(AmendBox, FillsAndClearsOnlyWhatItPutThere) {
    const AmendCase& c = GetParam();
    open();
    if (!c.typedBefore.isNull()) type(form->messageField(), c.typedBefore);
    amendBox()->click();
    ASSERT_TRUE(waitUntil([&] { return git->calls(s("history")) > 0 || !c.typedBefore.isNull(); }));
    ASSERT_TRUE(waitUntil([&] { return form->messageField()->toPlainText() == c.whileTicked; }))
        << form->messageField()->toPlainText().toStdString();
    if (!c.typedAfter.isNull()) type(form->messageField(), c.typedAfter);
    amendBox()->click();
    pump(30);
    EXPECT_EQ(form->messageField()->toPlainText(), c.afterUntick);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmendBox,
    ::testing::Values(
        AmendCase{"empty message takes HEAD's and loses it again", QString(), QString(),
                  s("First\n\nThe body of the first commit."), s("")},
        AmendCase{"an edited message stays", QString(), s("Reworded"), s("First\n\nThe body of the first commit."),
                  s("Reworded")},
        AmendCase{"a typed message is left alone", s("Mine"), QString(), s("Mine"), s("Mine")}),
    caseName);

// HEAD's commit on the server: ticking amend warns that the push will need force.
TEST_F(CommitFormTest, AmendOfAPushedCommitWarns) {
    for (bool pushed : {false, true}) {
        SCOPED_TRACE(pushed);
        CommitFormConfig cfg = config();
        cfg.lastCommitPushed = pushed;
        open(std::move(cfg));
        EXPECT_EQ(shown("commitFormAmendWarning"), QString());
        amendBox()->click();
        EXPECT_EQ(shown("commitFormAmendWarning"),
                  pushed ? s("The commit is already on the server. After amending, the push needs “Force push”.")
                         : QString());
        delete form;
    }
}

// While a merge runs the message starts as the merge message and no amend is offered;
// a later merge message replaces only a blank field.
TEST_F(CommitFormTest, MergeMessageFollowsTheOwnerOnlyIntoABlankField) {
    CommitFormConfig cfg = config();
    cfg.mergeMessage = s("Merge");
    cfg.merging = true;
    open(cfg);
    EXPECT_EQ(form->messageField()->toPlainText(), s("Merge"));
    EXPECT_FALSE(amendBox()->isVisibleTo(form));
    EXPECT_EQ(button()->text(), s("Finish merge"));

    form->messageField()->clear();
    cfg.mergeMessage = s("Merge branch 'x'");
    form->setConfig(cfg);
    EXPECT_EQ(form->messageField()->toPlainText(), s("Merge branch 'x'"));

    type(form->messageField(), s("My words"));
    cfg.mergeMessage = s("Merge branch 'y'");
    form->setConfig(cfg);
    EXPECT_EQ(form->messageField()->toPlainText(), s("My words"));

    form->messageField()->setPlainText(s("  "));
    cfg.mergeMessage.reset();
    cfg.merging = false;
    form->setConfig(cfg);
    EXPECT_EQ(form->messageField()->toPlainText(), QString());
    EXPECT_TRUE(amendBox()->isVisibleTo(form));
    EXPECT_EQ(button()->text(), s("Commit"));
}

// ---- the author ---------------------------------------------------------------------

struct AuthorCase {
    const char* name;
    bool repoIdentity;                  // user.name and user.email in the repository
    bool signedIn;
    std::optional<GitAuthor> stored;    // the global author document
    QString prefilledName;
    QString prefilledEmail;
    bool stores;                        // the typed identity lands in the document
};

void PrintTo(const AuthorCase& c, std::ostream* os) { *os << c.name; }

class AuthorPrefill : public CommitFormTest, public ::testing::WithParamInterface<AuthorCase> {};

TEST_P(AuthorPrefill, PrefillsAndStoresOnlyAnIdentityNotFromTheRepository) {
    const AuthorCase& c = GetParam();
    if (c.repoIdentity) {
        repo.git({"config", "user.name", "Repo Person"});
        repo.git({"config", "user.email", "repo@example.com"});
    }
    if (c.signedIn) signIn(c.stored);
    stageChange(repo);
    open();
    EXPECT_EQ(form->nameField()->text(), c.prefilledName);
    EXPECT_EQ(form->emailField()->text(), c.prefilledEmail);
    EXPECT_EQ(form->authorFromRepo(), c.repoIdentity);
    EXPECT_EQ(shown("commitFormAuthorLine"),
              c.prefilledName.isEmpty() ? QString() : c.prefilledName + " <" + c.prefilledEmail + ">");

    setIdentity(s(" Typed Name "), s(" typed@example.com "));
    EXPECT_EQ(shown("commitFormAuthorLine"), s("Typed Name <typed@example.com>"));
    type(form->messageField(), s("Add b"));
    button()->click();
    ASSERT_TRUE(waitUntil([&] { return !committed.isEmpty(); }));
    EXPECT_EQ(show(s("%an <%ae>")), s("Typed Name <typed@example.com>"));
    if (!c.signedIn) return;
    const cloud::CloudMap expected{{"name", "Typed Name"}, {"email", "typed@example.com"}};
    if (c.stores) {
        EXPECT_TRUE(waitUntil([&] { return sandbox.admin().document(authorPath()) == expected; }));
    } else {
        pump(100);
        std::optional<cloud::CloudMap> after = sandbox.admin().document(authorPath());
        if (c.stored) {
            EXPECT_EQ(after, (cloud::CloudMap{{"name", c.stored->name}, {"email", c.stored->email}}));
        } else {
            EXPECT_FALSE(after.has_value());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorPrefill,
    ::testing::Values(
        AuthorCase{"repository identity, signed in", true, true, GitAuthor{s("Stored"), s("stored@example.com")},
                   s("Repo Person"), s("repo@example.com"), false},
        AuthorCase{"global author", false, true, GitAuthor{s("Stored"), s("stored@example.com")}, s("Stored"),
                   s("stored@example.com"), true},
        AuthorCase{"account without a stored author", false, true, std::nullopt, s("ada"), s("ada@example.com"),
                   true},
        AuthorCase{"nobody signed in", false, false, std::nullopt, QString(), QString(), false}),
    caseName);

// The identity store never answers: the owner still hears of the commit and the
// form is ready again at once.
TEST_F(CommitFormTest, SilentAuthorStoreDelaysNothing) {
    auto store = std::make_shared<SilentAuthorStore>(cloud->store());
    signIn();
    startUi({authorStoreProvider.overrideWithValue(std::shared_ptr<AuthorStore>(store))});
    stageChange(repo);
    open();
    type(form->messageField(), s("Add b"));
    button()->click();
    ASSERT_TRUE(waitUntil([&] { return !committed.isEmpty(); }));
    EXPECT_FALSE(form->isBusy());
    EXPECT_TRUE(form->messageField()->toPlainText().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return store->saves == 1; }));
}

// ---- lifetime and busy --------------------------------------------------------------

// A commit whose form went still lands, but nobody is told and nothing is touched;
// the owner counts as busy until the engine has answered.
TEST_F(CommitFormTest, ResultAfterTheFormWentIsDropped) {
    stageChange(repo);
    std::weak_ptr<void> held;
    CommitFormConfig cfg = config();
    cfg.holdBusy = [&held]() -> std::shared_ptr<void> {
        if (!held.expired()) return {};
        auto hold = std::make_shared<int>(0);
        held = hold;
        return hold;
    };
    open(std::move(cfg));
    setIdentity(s("Grace"), s("g@example.com"));
    type(form->messageField(), s("Add b"));
    QSignalSpy busy(form, &CommitForm::busyChanged);
    git->hold(s("commit"));
    button()->click();
    ASSERT_TRUE(waitUntil([&] { return git->parked(s("commit")) == 1; }));
    EXPECT_EQ(busy.count(), 1);
    EXPECT_FALSE(held.expired());
    EXPECT_TRUE(form->isBusy());
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_FALSE(amendBox()->isEnabled());
    EXPECT_FALSE(form->messageField()->isEnabled());
    EXPECT_TRUE(form->findChild<QProgressBar*>(s("commitFormProgress"))->isVisibleTo(form));
    delete form;
    EXPECT_FALSE(held.expired());
    git->release(s("commit"));
    ASSERT_TRUE(waitUntil([&] { return held.expired(); }));
    EXPECT_EQ(show(s("%s")), s("Add b"));
    pump(30);
    EXPECT_TRUE(committed.isEmpty());
}

// The owner is busy with an operation of its own: the seam hands out nothing and the
// form starts nothing.
TEST_F(CommitFormTest, EmptyHoldStartsNothing) {
    stageChange(repo);
    CommitFormConfig cfg = config();
    cfg.holdBusy = [] { return std::shared_ptr<void>(); };
    open(std::move(cfg));
    setIdentity(s("Grace"), s("g@example.com"));
    type(form->messageField(), s("Add b"));
    button()->click();
    pump(30);
    EXPECT_EQ(git->calls(s("commit")), 0);
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(form->messageField()->toPlainText(), s("Add b"));
}

// The owner runs an operation: neither a commit nor an amend may start.
TEST_F(CommitFormTest, OwnerBusyDisablesButtonAndAmend) {
    stageChange(repo);
    CommitFormConfig cfg = config();
    open(cfg);
    amendBox()->click();
    cfg.ownerBusy = true;
    cfg.canCommit = false;
    form->setConfig(cfg);
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_FALSE(amendBox()->isEnabled());
    pressCtrlEnter(form->messageField());
    pump(30);
    EXPECT_EQ(git->calls(s("amend")), 0);
    cfg.ownerBusy = false;
    form->setConfig(cfg);
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_TRUE(amendBox()->isEnabled());
}

// Inline, the author sits in a closed row whose fields are still checked; a failing
// check opens it.
TEST_F(CommitFormTest, ClosedAuthorRowStillValidates) {
    open();
    auto* row = form->findChild<QToolButton*>(s("commitFormAuthorRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(form->nameField()->isVisibleTo(form));
    row->click();
    EXPECT_TRUE(form->nameField()->isVisibleTo(form));
    row->click();
    EXPECT_FALSE(form->nameField()->isVisibleTo(form));
    type(form->messageField(), s("Msg"));
    setIdentity(s("Grace"), s("nobody"));
    pressCtrlEnter(form->messageField());
    EXPECT_TRUE(form->nameField()->isVisibleTo(form));
    EXPECT_EQ(shown("commitFormEmailCheck"), s("Please enter an email address"));
}

// ---- the dialog ---------------------------------------------------------------------

struct DialogCase {
    const char* name;
    std::function<std::optional<QString>(GitRepo&)> prepare;
    QString title;
    bool cancel;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class Dialog : public CommitFormTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(Dialog, CommitsAndAnswersTheIdOrNothing) {
    const DialogCase& c = GetParam();
    const std::optional<QString> mergeMessage = c.prepare(repo);
    repo.git({"config", "user.name", "Repo Person"});
    repo.git({"config", "user.email", "repo@example.com"});
    startUi();
    QFuture<std::optional<QString>> answer = showCommitDialog(ui->navigator, repo.path(), mergeMessage);
    QDialog* dialog = waitForDialog(s("CommitDialog"));
    ASSERT_NE(dialog, nullptr);
    form = dialog->findChild<CommitForm*>();
    EXPECT_EQ(dialog->windowTitle(), c.title);
    EXPECT_EQ(labelText(dialog, s("commitDialogTitle")), c.title);
    EXPECT_EQ(button()->text(), s("Commit"));
    EXPECT_FALSE(amendBox()->isVisibleTo(dialog));
    EXPECT_EQ(form->findChild<QToolButton*>(s("commitFormAuthorRow")), nullptr);
    EXPECT_TRUE(form->nameField()->isVisibleTo(dialog));
    EXPECT_TRUE(waitUntil([&] { return form->messageField()->hasFocus(); }));
    EXPECT_EQ(form->messageField()->toPlainText(), mergeMessage.value_or(QString()));
    ASSERT_TRUE(waitUntil([&] { return form->nameField()->text() == s("Repo Person"); }));
    const QString head = repo.head();
    if (c.cancel) {
        click(dialog, s("commitFormCancel"));
        EXPECT_EQ(await(answer), std::nullopt);
        EXPECT_EQ(repo.head(), head);
        return;
    }
    if (!mergeMessage) QTest::keyClicks(form->messageField(), s("Add b"));
    pressCtrlEnter(form->messageField());
    const std::optional<QString> id = await(answer);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, repo.git({"rev-parse", "--short=7", "HEAD"}));
    EXPECT_EQ(show(s("%s")), mergeMessage.value_or(s("Add b")));
    EXPECT_EQ(show(s("%an")), s("Repo Person"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Dialog,
                         ::testing::Values(DialogCase{"commit", stageChange, s("Commit"), false},
                                           DialogCase{"finish merge", mergeWithoutCommit, s("Finish merge"), false},
                                           DialogCase{"cancelled", stageChange, s("Commit"), true}),
                         caseName);


// The check under the message goes as soon as a message is there, typed or filled in
// by a merge, and the field loses its error look; it comes back only with the next
// attempt to commit.
TEST_F(CommitFormTest, TheMessageCheckGoesOnceAMessageIsThere) {
    stageChange(repo);
    open();
    setIdentity(s("Grace"), s("g@example.com"));
    const QString check = s("Please enter a message");
    QPlainTextEdit* message = form->messageField();
    const struct {
        const char* name;
        std::function<void()> fill;
    } fills[] = {
        {"typed", [&] { QTest::keyClicks(message, s("F")); }},
        {"a merge's message", [&] {
             CommitFormConfig c = form->config();
             c.mergeMessage = s("Merge branch 'topic'");
             c.merging = true;
             form->setConfig(c);
         }},
    };
    for (const auto& fill : fills) {
        SCOPED_TRACE(fill.name);
        message->clear();
        button()->click();
        ASSERT_EQ(shown("commitFormMessageCheck"), check);
        EXPECT_TRUE(message->property("error").toBool());
        QTest::keyClicks(message, s("  "));
        EXPECT_EQ(shown("commitFormMessageCheck"), check) << "blanks are no message";
        fill.fill();
        EXPECT_FALSE(message->toPlainText().trimmed().isEmpty());
        EXPECT_EQ(shown("commitFormMessageCheck"), QString());
        EXPECT_FALSE(message->property("error").toBool());
        message->clear();
        EXPECT_EQ(shown("commitFormMessageCheck"), QString()) << "not before the next attempt";
    }
    EXPECT_EQ(git->calls(s("commit")), 0);
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// Right after a commit, before the owner's status says that nothing is staged any
// more, the button is not ready for a second press: that press would only meet the
// emptied message and call for one in red. A new message, or the owner's next word
// that there is something to commit, makes it ready again.
TEST_F(CommitFormTest, ASecondPressAfterTheCommitAsksForNothing) {
    stageChange(repo);
    open();
    setIdentity(s("Grace"), s("g@example.com"));
    type(form->messageField(), s("Add b"));
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return committed.size() == 1; }));
    ASSERT_TRUE(waitIdle());
    // The owner has not reloaded: its configuration still says "can commit".
    EXPECT_TRUE(form->config().canCommit);
    EXPECT_FALSE(button()->isEnabled());
    QTest::mouseClick(button(), Qt::LeftButton);
    pressCtrlEnter(form->messageField());
    pump(20);
    EXPECT_EQ(shown("commitFormMessageCheck"), QString());
    EXPECT_FALSE(form->messageField()->property("error").toBool());
    EXPECT_EQ(git->calls(s("commit")), 1);

    struct Case {
        const char* name;
        std::function<void()> ready;
    };
    const Case cases[] = {
        {"the owner's status: nothing staged, then something", [&] {
             CommitFormConfig c = form->config();
             c.canCommit = false;
             form->setConfig(c);
             EXPECT_FALSE(button()->isEnabled());
             c.canCommit = true;
             form->setConfig(c);
         }},
        {"a new message", [&] { QTest::keyClicks(form->messageField(), s("Next")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As after a commit.
        form->messageField()->clear();
        stageChange(repo);
        repo.write("b.txt", QByteArray("b ") + c.name + "\n");
        repo.git({"add", "b.txt"});
        type(form->messageField(), s("Another"));
        QTest::mouseClick(button(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !form->isBusy() && form->messageField()->toPlainText().isEmpty(); }));
        ASSERT_FALSE(button()->isEnabled());
        c.ready();
        EXPECT_TRUE(button()->isEnabled());
    }
}

}  // namespace
}  // namespace zorvik
