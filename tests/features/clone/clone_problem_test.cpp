// A clone that can no longer be used: the texts in three languages, the problem
// dialog and the problem page over real folders (one gone, one that is no longer a
// repository), the registry on the embedded cloud, driven with QTest.
#include "clone_fixture.h"

#include "core/async/task_future.h"
#include "core/ui/notice_overlay.h"
#include "features/clone/clone_problem.h"
#include "features/repositories/repo_providers.h"
#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace zorvik;
using namespace zorvik::test;
using namespace Qt::StringLiterals;

namespace {

// The one registry address every ProblemCase adds, so each test's harness holds a single entry
// built from it.
const QString kUrl = QStringLiteral("https://example.org/team/app.git");

// A clone document for this device and one for another, over the folder `stored`.
struct ProblemCase {
    // The entry is added first because both clone documents are keyed by its id. One is written
    // under this device and one under "other-device", both with the same stored path. Tests that
    // remove the assignment check that only the first goes away.
    explicit ProblemCase(CloneHarness& h, const QString& stored) : h(h), entry(h.add(kUrl)) {
        h.admin().setDocument(h.cloneDoc(entry.id()), {{fields::path, stored}});
        h.admin().setDocument(h.cloneDoc(entry.id(), QStringLiteral("other-device")), {{fields::path, stored}});
    }
    // Held by reference, so the harness must outlive the ProblemCase. In every test both live in
    // the same scope or fixture.
    CloneHarness& h;
    RepoEntry entry;
};

// Gives the label's text only when the label exists and is visible relative to `parent`, otherwise
// an empty string. isVisibleTo works even while the window itself is not on screen. An empty
// result therefore means "absent or hidden", and the tests use that to check collapsed details and
// an empty consequence.
QString labelOf(QWidget* parent, const char* name) {
    auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisibleTo(parent) ? label->text() : QString();
}

}  // namespace

// Checks the pure text functions without any widget. Three languages times three health values
// gives nine cases. The path is inserted verbatim inside each language's own quotation marks.
TEST(CloneProblemTexts, EveryHealthInEveryLanguage) {
    const QString path = QStringLiteral("/home/ada/Zorvik/app");
    struct Case {
        const char* language;
        CloneHealth health;
        QString explanation;
        QString consequence;
    };
    // For CloneHealth::ok the explanation is only a generic "cannot be read" and the consequence
    // is an empty QString. No folder-specific advice is given when the folder itself looks fine.
    const Case cases[] = {
        {"en", CloneHealth::notARepository,
         u"The folder “/home/ada/Zorvik/app” is no longer a valid Git repository. Its “.git” subfolder was probably deleted or damaged."_s,
         u"The files in the folder stay untouched. The new clone goes into a new folder next to it."_s},
        {"en", CloneHealth::missing,
         u"The folder “/home/ada/Zorvik/app” no longer exists. It was deleted or moved, or the drive is not connected."_s,
         u"Anything that was only local there and not pushed is gone. What is on the server is kept and can be cloned again."_s},
        {"en", CloneHealth::ok, u"The clone at “/home/ada/Zorvik/app” cannot be read."_s, QString()},
        {"de", CloneHealth::notARepository,
         u"Der Ordner „/home/ada/Zorvik/app“ ist kein gültiges Git-Repository mehr. Sein Unterordner „.git“ wurde wahrscheinlich gelöscht oder beschädigt."_s,
         u"Die Dateien im Ordner bleiben unberührt. Der neue Klon kommt in einen neuen Ordner daneben."_s},
        {"de", CloneHealth::missing,
         u"Der Ordner „/home/ada/Zorvik/app“ existiert nicht mehr. Er wurde gelöscht oder verschoben, oder das Laufwerk ist nicht verbunden."_s,
         u"Was dort nur lokal lag und nicht gepusht wurde, ist verloren. Was auf dem Server liegt, bleibt erhalten und kann neu geklont werden."_s},
        {"de", CloneHealth::ok, u"Der Klon unter „/home/ada/Zorvik/app“ lässt sich nicht lesen."_s, QString()},
        {"it", CloneHealth::notARepository,
         u"La cartella “/home/ada/Zorvik/app” non è più un repository Git valido. La sua sottocartella “.git” è stata probabilmente eliminata o danneggiata."_s,
         u"I file nella cartella restano intatti. Il nuovo clone va in una nuova cartella accanto."_s},
        {"it", CloneHealth::missing,
         u"La cartella “/home/ada/Zorvik/app” non esiste più. È stata eliminata o spostata, oppure l’unità non è collegata."_s,
         u"Ciò che era solo in locale e non è stato inviato con push è perso. Ciò che è sul server resta e può essere clonato di nuovo."_s},
        {"it", CloneHealth::ok, u"Il clone in “/home/ada/Zorvik/app” non può essere letto."_s, QString()},
    };
    for (const Case& c : cases) {
        // A failing EXPECT inside the loop would not say which row broke. The trace adds the
        // language code and the integer value of the health.
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(int(c.health)));
        // The result is dereferenced unchecked, so the lookup must yield texts for each of "en",
        // "de" and "it".
        const auto texts = lookupAppLocalizations(QLocale(QString::fromLatin1(c.language)));
        EXPECT_EQ(describeCloneProblem(c.health, path, *texts), c.explanation);
        EXPECT_EQ(cloneProblemConsequence(c.health, *texts), c.consequence);
    }
}

class CloneProblemDialogTest : public ::testing::Test {
protected:
    // Default-constructed harness; the dialog tests compare against English window titles and
    // texts.
    CloneHarness h;

    // Converts the dialog's task into a QFuture<bool> without waiting. The test can then find and
    // click the dialog while it is still open and await the answer afterwards. The stored path is
    // passed alongside the entry, apart from what the registry holds.
    QFuture<bool> open(const ProblemCase& p, const QString& stored, CloneHealth health) {
        return toFuture(showCloneProblemDialog(h.window(), h.container(), stored, p.entry, health));
    }
};

// The stored path is relative ("Zorvik/app") and the folder was never created, so the health is
// missing. Closing must answer false and keep both devices' clone documents.
TEST_F(CloneProblemDialogTest, ShowsTheWorkingFolderAndCloseChangesNothing) {
    const QString stored = QStringLiteral("Zorvik/app");
    ProblemCase p(h, stored);
    QFuture<bool> answer = open(p, stored, CloneHealth::missing);
    // Dialogs are found by object name once they appear, because the dialog opens asynchronously
    // after open() returns.
    QDialog* dialog = waitForDialog(QStringLiteral("cloneProblemDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Local clone unavailable"));
    // The absolute folder, not the stored path.
    EXPECT_EQ(labelOf(dialog, "cloneProblemText"),
              u"The folder “"_s + h.cloneFolder("app") + u"” no longer exists. It was deleted or moved, or the drive is not connected."_s);
    EXPECT_TRUE(labelOf(dialog, "cloneProblemConsequence").startsWith(u"Anything that was only local"_s));
    auto* main = dialog->findChild<QPushButton*>(QStringLiteral("cloneProblemReclone"));
    ASSERT_TRUE(main);
    // Cloning again is the default button, so Enter in the dialog chooses it rather than removal.
    EXPECT_TRUE(main->isDefault());
    click(dialog, QStringLiteral("cloneProblemClose"));
    EXPECT_FALSE(await(answer));
    // Close has no effect on the registry: this device's stored clone is still readable.
    EXPECT_TRUE(h.storedClone(p.entry.id()));
    EXPECT_TRUE(h.admin().document(h.cloneDoc(p.entry.id(), QStringLiteral("other-device"))));
}

// A real, empty temporary folder exists but has no repository, giving the notARepository case over
// an absolute stored path.
TEST_F(CloneProblemDialogTest, RemoveAssignmentDropsOnlyThisDevicesCloneDocument) {
    TempDir folder;  // exists, but holds no repository
    ProblemCase p(h, folder.path());
    QFuture<bool> answer = open(p, folder.path(), CloneHealth::notARepository);
    QDialog* dialog = waitForDialog(QStringLiteral("cloneProblemDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(labelOf(dialog, "cloneProblemText").contains(u"is no longer a valid Git repository"_s));
    // Removing the assignment answers true and deletes only this device's clone document. The
    // other device's document, the repository document and the folder on disk all stay.
    click(dialog, QStringLiteral("cloneProblemForget"));
    EXPECT_TRUE(await(answer));
    EXPECT_FALSE(h.storedClone(p.entry.id()));
    EXPECT_TRUE(h.admin().document(h.cloneDoc(p.entry.id(), QStringLiteral("other-device"))));
    EXPECT_TRUE(h.admin().document(h.repoDoc(p.entry.id())));
    EXPECT_TRUE(QFileInfo(folder.path()).isDir()) << "the folder stays untouched";
}

// Clone again hands over to the regular clone dialog. Cancelling there makes the problem dialog's
// answer false, and nothing was removed.
TEST_F(CloneProblemDialogTest, CloneAgainOpensTheCloneDialogAndLeavingItAnswersFalse) {
    const QString stored = QStringLiteral("Zorvik/app");
    ProblemCase p(h, stored);
    QFuture<bool> answer = open(p, stored, CloneHealth::missing);
    QDialog* dialog = waitForDialog(QStringLiteral("cloneProblemDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, QStringLiteral("cloneProblemReclone"));
    QDialog* clone = waitForDialog(QStringLiteral("CloneDialog"));
    ASSERT_TRUE(clone);
    click(clone, QStringLiteral("cloneCancel"));
    EXPECT_FALSE(await(answer));
    EXPECT_TRUE(h.storedClone(p.entry.id()));
}

// The injected failure targets the delete of this device's clone document. The exception is not
// swallowed by the dialog but rethrown when the caller awaits the answer, and the document is
// still there.
TEST_F(CloneProblemDialogTest, AFailingRemovalReachesTheCaller) {
    const QString stored = QStringLiteral("Zorvik/app");
    ProblemCase p(h, stored);
    h.admin().injectFailure(QStringLiteral("delete"), h.cloneDoc(p.entry.id()), QStringLiteral("unavailable"),
                            QStringLiteral("the store is away"));
    QFuture<bool> answer = open(p, stored, CloneHealth::missing);
    QDialog* dialog = waitForDialog(QStringLiteral("cloneProblemDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, QStringLiteral("cloneProblemForget"));
    EXPECT_ANY_THROW(await(answer));
    EXPECT_TRUE(h.storedClone(p.entry.id()));
}

// ---- the page ------------------------------------------------------------------------

class CloneProblemPageTest : public ::testing::Test {
protected:
    // Explicitly English, since the page tests compare exact English titles and button texts.
    CloneHarness h{"en"};
    // Counts calls of the view's first callback (check again).
    int retries = 0;
    // Counts calls of the view's second callback, run after a successful removal.
    int done = 0;
    CloneProblemView* view = nullptr;

    // Builds the page with a fixed error whose what() text is what the details section must show.
    // The two callbacks only bump the fixture counters. Making the view the navigator root is what
    // shows it.
    CloneProblemView* show(const RepoEntry& entry, const QString& stored) {
        view = new CloneProblemView(entry, stored, std::make_exception_ptr(std::runtime_error("status: no such folder")),
                                    [this] { ++retries; }, [this] { ++done; });
        h.ui->navigator->setRoot(view);
        return view;
    }
    // Returns null when no such button exists; the tests dereference it directly, so every named
    // button must be present even when hidden.
    QPushButton* button(const char* name) { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }
};

TEST_F(CloneProblemPageTest, AMissingFolderOffersBothWaysOutAndCheckAgainRetries) {
    const QString stored = QStringLiteral("Zorvik/app");
    ProblemCase p(h, stored);
    show(p.entry, stored);
    // The view decides whether there is a problem only after examining the stored folder, which
    // completes later, so the test waits rather than asserting at once.
    ASSERT_TRUE(waitUntil([&] { return view->hasProblem(); }));
    EXPECT_EQ(labelOf(view, "cloneProblemPageTitle"), QStringLiteral("The local clone cannot be reached"));
    EXPECT_EQ(labelOf(view, "cloneProblemPageText"),
              u"The folder “"_s + h.cloneFolder("app") + u"” no longer exists. It was deleted or moved, or the drive is not connected."_s);
    EXPECT_TRUE(labelOf(view, "cloneProblemPageConsequence").startsWith(u"Anything that was only local"_s));
    EXPECT_TRUE(button("cloneProblemPageReclone")->isVisible());
    EXPECT_TRUE(button("cloneProblemPageForget")->isVisible());
    // Check again calls the retry callback directly, so the counter is 1 right after the click.
    // The done callback is untouched.
    QTest::mouseClick(button("cloneProblemCheckAgain"), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(done, 0);

    // Technical details start collapsed and show the error's own text.
    auto* toggle = view->findChild<QToolButton*>(QStringLiteral("cloneProblemDetailsToggle"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Technical details"));
    // Collapsed details mean a hidden label, which labelOf reports as empty. After the toggle the
    // label shows the exception's message unchanged.
    EXPECT_TRUE(labelOf(view, "cloneProblemDetails").isEmpty());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(labelOf(view, "cloneProblemDetails"), QStringLiteral("status: no such folder"));
}

// A real repository with one commit behind the stored path: the page still shows, but as an
// unreadable clone with no problem, so only Check again remains.
TEST_F(CloneProblemPageTest, AReadableCloneOnlyOffersCheckAgain) {
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    ProblemCase p(h, repo.path());
    show(p.entry, repo.path());
    // hasProblem stays false here, so the test waits for the page text to mention the path
    // instead.
    ASSERT_TRUE(waitUntil([&] { return labelOf(view, "cloneProblemPageText").contains(repo.path()); }));
    EXPECT_FALSE(view->hasProblem());
    EXPECT_EQ(labelOf(view, "cloneProblemPageTitle"), QStringLiteral("The clone cannot be read"));
    EXPECT_EQ(labelOf(view, "cloneProblemPageText"), u"The clone at “"_s + repo.path() + u"” cannot be read."_s);
    EXPECT_TRUE(labelOf(view, "cloneProblemPageConsequence").isEmpty());
    EXPECT_FALSE(button("cloneProblemPageReclone")->isVisible());
    EXPECT_FALSE(button("cloneProblemPageForget")->isVisible());
    EXPECT_TRUE(button("cloneProblemCheckAgain")->isVisible());
}

// The first removal fails and becomes an "Error: " notice, with no done callback and the document
// kept. Once the button is usable again, a second removal succeeds, runs the callback once and
// leaves the other device's document.
TEST_F(CloneProblemPageTest, RemoveAssignmentRunsTheAfterCallbackAndAFailureIsANotice) {
    TempDir folder;
    ProblemCase p(h, folder.path());
    show(p.entry, folder.path());
    ASSERT_TRUE(waitUntil([&] { return view->hasProblem(); }));
    EXPECT_TRUE(labelOf(view, "cloneProblemPageText").contains(u"is no longer a valid Git repository"_s));

    // The trailing 1 goes with the expectation below that the second click succeeds: only the
    // first delete is meant to fail.
    h.admin().injectFailure(QStringLiteral("delete"), h.cloneDoc(p.entry.id()), QStringLiteral("unavailable"),
                            QStringLiteral("the store is away"), 1);
    QTest::mouseClick(button("cloneProblemPageForget"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return NoticeOverlay::current(view) != nullptr; }));
    EXPECT_TRUE(NoticeOverlay::current(view)->text().startsWith(QStringLiteral("Error: ")))
        << NoticeOverlay::current(view)->text().toStdString();
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(h.storedClone(p.entry.id()));

    // Clicking a disabled button does nothing, so the test waits until the failed attempt has
    // re-enabled it.
    ASSERT_TRUE(waitUntil([&] { return button("cloneProblemPageForget")->isEnabled(); }));
    QTest::mouseClick(button("cloneProblemPageForget"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_FALSE(h.storedClone(p.entry.id()));
    EXPECT_TRUE(h.admin().document(h.cloneDoc(p.entry.id(), QStringLiteral("other-device"))));
}

// Uses its own German harness; the fixture's English one stays unused here.
TEST_F(CloneProblemPageTest, FollowsTheLanguage) {
    CloneHarness german("de");
    const QString stored = QStringLiteral("Zorvik/app");
    ProblemCase p(german, stored);
    // An empty error and empty callbacks are accepted because this test never expands details or
    // clicks a button.
    view = new CloneProblemView(p.entry, stored, {}, {}, {});
    german.ui->navigator->setRoot(view);
    ASSERT_TRUE(waitUntil([&] { return view->hasProblem(); }));
    EXPECT_EQ(labelOf(view, "cloneProblemPageTitle"), QStringLiteral("Der lokale Klon ist nicht erreichbar"));
    EXPECT_EQ(button("cloneProblemPageForget")->text(), QStringLiteral("Zuordnung entfernen"));
    EXPECT_EQ(button("cloneProblemPageReclone")->text(), QStringLiteral("Erneut klonen"));
    EXPECT_EQ(button("cloneProblemCheckAgain")->text(), QStringLiteral("Erneut prüfen"));
}
