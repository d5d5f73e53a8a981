// The clone dialog in a window, driven with QTest: which credentials it preselects,
// where the clone goes, and the clone run against git daemon (also behind a
// throttling relay, so a transfer is still under way when it is cancelled) and
// sshd, with the git program as the oracle and the registry on the embedded cloud.
#include "clone_fixture.h"

#include "core/ui/transfer_status.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "features/auth_profiles/profile_picker.h"
#include "features/clone/clone_dialog.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "support/loopback_servers.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Builds a host profile whose user name is derived from the id, so profile("p1", host) has the
// user "user-p1". The fourth field is left empty, unlike system().
AuthProfile profile(const QString& id, const QString& host) {
    return AuthProfile{id, host, QStringLiteral("user-") + id, std::nullopt};
}
// The profile that stands for Git's own login. It has the shared system id, no user name and "Git"
// in its last field, so candidate lists show it as "system".
AuthProfile system(const QString& host) {
    return AuthProfile{AuthProfile::systemId, host, QString(), QStringLiteral("Git")};
}

// Keeps the order of the profiles, so the list comparisons below check the order of the candidates
// as well as which ones are there.
QStringList ids(const QList<AuthProfile>& profiles) {
    QStringList result;
    for (const AuthProfile& p : profiles) result << p.id;
    return result;
}

// Relays TCP connections to a server on 127.0.0.1, passing what the server sends
// on in small portions at a steady pace, so that a transfer takes seconds.
class ThrottlingRelay : public QObject {
public:
    // Listens on an ephemeral loopback port. A failed listen is recorded as a test failure rather
    // than thrown, and port() would then return 0.
    explicit ThrottlingRelay(int targetPort) : target_(targetPort) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) relay(client);
        });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }
    int port() const { return server_.serverPort(); }

private:
    // Each accepted client gets its own upstream socket, buffer and timer. The socket and the
    // timer are children of the client, so they go when the client is deleted after it
    // disconnects. The heap buffer has no parent and is freed by the destroyed handler instead.
    void relay(QTcpSocket* client) {
        auto* upstream = new QTcpSocket(client);
        auto* pending = new QByteArray;
        auto* timer = new QTimer(client);
        connect(client, &QObject::destroyed, [pending] { delete pending; });
        upstream->connectToHost(QHostAddress::LocalHost, quint16(target_));
        // Bytes from the client go upstream at once. Only the server's answer is held back.
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client, [upstream, pending] { pending->append(upstream->readAll()); });
        // Each tick sends at most 2048 bytes. With the 20 ms interval that is about 100 KB/s: the
        // 1 MiB in "big.git" needs 512 ticks, roughly ten seconds, which is long enough to cancel
        // mid-transfer.
        connect(timer, &QTimer::timeout, client, [client, upstream, pending] {
            if (!pending->isEmpty()) {
                client->write(pending->left(2048));
                pending->remove(0, 2048);
            } else if (upstream->state() == QAbstractSocket::UnconnectedState) {
                client->disconnectFromHost();
            }
        });
        connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
        timer->start(20);
    }

    QTcpServer server_;
    int target_;
};

// "app.git" with two small commits, and "big.git" with one megabyte that does not
// compress, both on git daemon.
struct Served {
    TempDir root;
    QString head;
    std::unique_ptr<GitDaemon> daemon;
    // Both repositories are built from scratch and cloned bare under root, which the daemon then
    // serves. head keeps the last commit of "app.git" for expectWholeClone.
    Served() {
        GitRepo seed;
        seed.commitFile("README.md", "hello\n");
        head = seed.commitFile("src/main.c", "int main() { return 0; }\n");
        runGit(root.path(), {"clone", "-q", "--bare", seed.path(), root.file("app.git")});
        GitRepo big;
        // A fixed seed makes the megabyte the same on every run. Random bytes do not compress, so
        // the pack stays about 1 MiB on the wire.
        QByteArray noise(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(29);
        for (char& c : noise) c = char(generator.bounded(256));
        big.commitFile("noise.bin", noise);
        runGit(root.path(), {"clone", "-q", "--bare", big.path(), root.file("big.git")});
        daemon = std::make_unique<GitDaemon>(root.path());
    }
};

// Built on first use and kept for the whole test process, so every test shares one daemon and the
// same repositories.
const Served& served() {
    static Served instance;
    return instance;
}

class CloneDialogTest : public ::testing::Test {
protected:
    // A fresh harness for each test: its own user, its own settings and documents folders, and its
    // own window.
    CloneHarness h;
    CloneDialog* dialog = nullptr;
    QFuture<bool> answer;

    // Calling served() here also builds the repositories and starts the daemon before the first
    // test needs them.
    void SetUp() override { ASSERT_TRUE(served().daemon->isRunning()); }

    // ask returns at once. Its future stays unfinished until the dialog closes, so tests check
    // answer.isFinished() or await it once they have clicked.
    CloneDialog* open(const RepoEntry& entry) {
        answer = CloneDialog::ask(h.window(), entry);
        dialog = qobject_cast<CloneDialog*>(waitForDialog(QStringLiteral("CloneDialog")));
        EXPECT_TRUE(dialog);
        return dialog;
    }
    // Looks a child up by object name; the result is null when no child has that name or it is of
    // another type.
    template <typename T = QPushButton>
    T* control(const char* name) { return dialog->findChild<T*>(QString::fromLatin1(name)); }
    QString folderShown() { return control<QLabel>("clone-folder")->text(); }
    // The default root is loaded asynchronously. Tests wait on this before reading the folder
    // label or submitting.
    bool folderLoaded() { return dialog->state().defaultRoot.has_value(); }
};

// ---- which credentials ---------------------------------------------------------------

TEST_F(CloneDialogTest, ThePreselectedProfile) {
    // The same https address is used throughout, so only the stored choice, the user's pick and
    // the candidate list vary from case to case.
    const QString url = QStringLiteral("https://git.example.org/team/app.git");
    const QList<AuthProfile> candidates{profile("p1", "git.example.org"), profile("p2", "git.example.org"),
                                        system("git.example.org")};
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::optional<QString> picked;  // none: the user has not picked
        QList<AuthProfile> candidates;
        // nullopt means nothing is preselected. An empty string means "no sign-in", either picked
        // or kept.
        std::optional<QString> expected;
    };
    // In the "another host" case the stored "elsewhere" is not among the candidates. The choice
    // therefore falls to the first candidate that is not system, which is p1.
    const Case cases[] = {
        {"the user's pick wins over the stored profile", "p1", "p2", candidates, "p2"},
        {"picking no sign-in is a pick", "p1", "", candidates, ""},
        {"a pick that matches no candidate stays", std::nullopt, "gone", candidates, "gone"},
        {"the stored profile among the candidates", "p2", std::nullopt, candidates, "p2"},
        {"system only when it is stored", "system", std::nullopt, candidates, "system"},
        {"a stored profile of another host: the first real one", "elsewhere", std::nullopt, candidates, "p1"},
        {"no stored profile: the first that is not system", std::nullopt, std::nullopt,
         {system("git.example.org"), profile("p2", "git.example.org")}, "p2"},
        {"only system: none", std::nullopt, std::nullopt, {system("git.example.org")}, std::nullopt},
        {"no candidates at all", "p1", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is built directly rather than registered, because _selectedId only looks at
        // the dialog's state and the list it is given.
        const RepoEntry entry(RepoEntry::idFor(url), "app", url, GitProvider::other, std::nullopt, c.stored);
        auto* d = new CloneDialog(entry, h.window());
        // An empty picked string stands for choosing "no sign-in", which reaches the state as an
        // empty pick. A missing picked string means no pick call at all.
        if (c.picked) d->state().pick(*c.picked == QString() ? std::nullopt : std::optional<QString>(*c.picked));
        EXPECT_EQ(d->state()._selectedId(c.candidates), c.expected);
        delete d;
    }
    // A plain "http" address preselects nothing, not even a stored choice; only the
    // user's own pick stands.
    const QString plain = QStringLiteral("http://git.example.org/team/app.git");
    // Every stored value is tried, including system and none. Each one yields no preselection, yet
    // the pick that follows still counts.
    for (const std::optional<QString>& stored : {std::optional<QString>("p1"), std::optional<QString>("system"),
                                                 std::optional<QString>()}) {
        const RepoEntry entry(RepoEntry::idFor(plain), "app", plain, GitProvider::other, std::nullopt, stored);
        auto* d = new CloneDialog(entry, h.window());
        EXPECT_EQ(d->state()._selectedId(candidates), std::nullopt) << stored.value_or("-").toStdString();
        d->state().pick(QStringLiteral("p2"));
        EXPECT_EQ(d->state()._selectedId(candidates), QStringLiteral("p2"));
        delete d;
    }
}

// "other" shows that a shorter suffix of the host never matches, and "ip" shows that an address
// that is not HTTPS-capable gets only system.
TEST_F(CloneDialogTest, TheCandidatesAreTheProfilesOfExactlyThatServer) {
    const QList<AuthProfile> all{profile("plain", "git.example.org"), profile("port", "git.example.org:8443"),
                                 profile("other", "example.org"), profile("ip", "127.0.0.1"),
                                 system("git.example.org")};
    struct Case {
        QString url;
        QStringList expected;
    };
    // The default port 443 is dropped and the host is compared without case, so the first, second
    // and fourth addresses match the portless "plain". Port 8443 matches only "port".
    const Case cases[] = {
        {"https://git.example.org/team/app.git", {"plain", "system"}},
        {"https://git.example.org:443/team/app.git", {"plain", "system"}},
        {"https://git.example.org:8443/team/app.git", {"port", "system"}},
        {"https://GIT.example.org/team/app.git", {"plain", "system"}},
        // SSH addresses get SSH credentials: the host's profiles are offered for the
        // record, whatever the port.
        {"git@git.example.org:team/app.git", {"plain", "system"}},
        {"ssh://git@git.example.org:2222/team/app.git", {"plain", "system"}},
        // A token goes only over HTTPS: plain "http" lists the host's profiles so
        // that picking one can say why it is refused; git:// carries no login.
        {"http://git.example.org/team/app.git", {"plain", "system"}},
        {"http://git.example.org:8443/team/app.git", {"port", "system"}},
        {"git://127.0.0.1/app.git", {"system"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const RepoEntry entry(RepoEntry::idFor(c.url), "app", c.url, GitProvider::other);
        auto* d = new CloneDialog(entry, h.window());
        EXPECT_EQ(ids(d->state()._candidates(all)), c.expected);
        delete d;
    }
}

TEST_F(CloneDialogTest, ThePickerOffersTheServersProfilesAndGitsLogin) {
    const QString url = QStringLiteral("https://git.example.org:8443/team/app.git");
    // store->create adds a profile without a token. That is enough here, because only the listing
    // and preselection are checked.
    auto store = h.container().read(authProfileStoreProvider);
    const AuthProfile mine = run(store->create(h.uid, "git.example.org:8443", "ada"));
    run(store->create(h.uid, "git.example.org", "elsewhere"));
    open(h.add(url));
    auto* picker = dialog->findChild<ProfilePicker*>();
    ASSERT_TRUE(picker);
    // The picker fills its list asynchronously; two entries means the server's one profile plus
    // system.
    ASSERT_TRUE(waitUntil([&] { return picker->hostProfiles().size() == 2; }));
    EXPECT_EQ(ids(picker->hostProfiles()), (QStringList{mine.id, "system"}));
    EXPECT_EQ(picker->value(), mine.id) << "the first real profile of the server";
    // In the combo box index 0 is "no sign-in" (see setCurrentIndex(0) further down), index 1 is
    // the server's profile and index 2 is Git's login.
    EXPECT_EQ(picker->field()->itemText(2), QStringLiteral("Use the login from Git"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Clone app"));
    // Cancelling closes the dialog and resolves the answer with false.
    click(dialog, QStringLiteral("cloneCancel"));
    EXPECT_FALSE(await(answer));
}

// ---- where the clone goes ------------------------------------------------------------

TEST_F(CloneDialogTest, TheFolderSectionShowsTheStoredRootUntilUseDefault) {
    TempDir stored;
    // A stored clone root differs from the default one, so the label and the "use default" button
    // can be told apart.
    await(h.container().read(localSettingsProvider)->setCloneRoot(stored.path()));
    open(h.add(served().daemon->url("app.git")));
    ASSERT_TRUE(waitUntil([&] { return folderLoaded(); }));
    EXPECT_EQ(folderShown(), stored.path());
    EXPECT_TRUE(control("cloneUseDefault")->isVisible());
    // Going back to the default shows the documents folder's "Zorvik" subfolder and hides the
    // button, since there is nothing left to reset.
    clickLaidOut(control("cloneUseDefault"));
    EXPECT_EQ(folderShown(), h.cloneFolder());
    EXPECT_FALSE(control("cloneUseDefault")->isVisible());

    // The folder chooser starts at the default root and its choice is the new root.
    QDir().mkpath(h.cloneFolder());
    TempDir chosen;
    clickLaidOut(control("cloneChooseFolder"));
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (chooser = qobject_cast<QFileDialog*>(visibleDialog(QStringLiteral("directoryPickerDialog"))));
    })) << "the folder chooser opens";
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Speicherort für Klone wählen"));
    EXPECT_EQ(QDir(chooser->directory()).absolutePath(), h.cloneFolder());
    // The dialog is driven through selectFile and accept rather than by typing, which works the
    // same whether or not a native dialog is used.
    chooser->selectFile(chosen.path());
    QMetaObject::invokeMethod(chooser, "accept");
    // The choice is applied asynchronously; the trailing message tells whether the chooser was
    // still open when the wait timed out.
    ASSERT_TRUE(waitUntil([&] { return folderShown() == chosen.path(); }))
        << folderShown().toStdString() << (visibleDialog(QStringLiteral("directoryPickerDialog")) ? " (chooser open)" : "");
    EXPECT_TRUE(control("cloneUseDefault")->isVisible());

    clickLaidOut(control("cloneSubmit"));
    EXPECT_TRUE(await(answer)) << "a successful clone closes with true";
    // The clone lands in a subfolder named after the repository, under the chosen root.
    expectWholeClone(QDir(chosen.path()).filePath("app"), served().head);
    // Cloning with a chosen root also saves it as the new stored root.
    EXPECT_EQ(h.cloneRoot(), chosen.path());
}

// ---- the run -------------------------------------------------------------------------

TEST_F(CloneDialogTest, CancellingDuringTheTransferRemovesTheFolderAndKeepsTheDialogOpenWithoutError) {
    ThrottlingRelay relay(served().daemon->port());
    const RepoEntry entry = h.add(QStringLiteral("git://127.0.0.1:%1/big.git").arg(relay.port()));
    open(entry);
    ASSERT_TRUE(waitUntil([&] { return folderLoaded(); }));
    clickLaidOut(control("cloneSubmit"));
    // Progress appears once the transfer reports. The 60 s bound covers slow machines.
    ASSERT_TRUE(waitUntil([&] { return dialog->state().progress.has_value(); }, 60000));
    // Because the folder exists mid-transfer, the later check shows that cancelling removed it.
    ASSERT_TRUE(QFileInfo(h.cloneFolder("big")).isDir()) << "the transfer is under way";

    // While busy nothing but the transfer's cancel button acts.
    for (const char* name : {"cloneSubmit", "cloneCancel", "cloneChooseFolder"}) EXPECT_FALSE(control(name)->isEnabled()) << name;
    EXPECT_FALSE(dialog->findChild<ProfilePicker*>()->field()->isEnabled());
    // Escape does not close the dialog while it is busy; only the transfer's own cancel button
    // acts.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    auto* status = dialog->findChild<TransferStatus*>();
    ASSERT_TRUE(status && status->isVisible());
    auto* cancel = status->findChild<QToolButton*>(QStringLiteral("transferCancel"));
    ASSERT_TRUE(cancel && cancel->isVisible());
    clickLaidOut(cancel);

    ASSERT_TRUE(waitUntil([&] { return !dialog->state().busy; }, 60000));
    EXPECT_TRUE(dialog->isVisible());
    // Cancelling the transfer is not closing the dialog: the answer stays unfinished and no error
    // is set.
    EXPECT_FALSE(answer.isFinished());
    EXPECT_EQ(dialog->state().error, std::nullopt);
    EXPECT_FALSE(control<QLabel>("cloneError")->isVisible());
    EXPECT_FALSE(status->isVisible());
    EXPECT_FALSE(QFileInfo::exists(h.cloneFolder("big")));
    // Only the repository folder is removed; the default root it was created in stays.
    EXPECT_TRUE(QFileInfo(h.cloneFolder()).isDir()) << "the parent folder stays";
    EXPECT_EQ(h.storedClone(entry.id()), std::nullopt);
    for (const char* name : {"cloneSubmit", "cloneCancel", "cloneChooseFolder"}) EXPECT_TRUE(control(name)->isEnabled()) << name;
    click(dialog, QStringLiteral("cloneCancel"));
    EXPECT_FALSE(await(answer));
}

TEST_F(CloneDialogTest, AFailureIsShownInTheDialogAndTheNextAttemptClearsIt) {
    const RepoEntry entry = h.add(served().daemon->url("app.git"));
    // The write of this device's clone document is made to fail as unavailable. The retry further
    // down succeeds, so only the first attempt hits the failure.
    h.admin().injectFailure(QStringLiteral("set"), h.cloneDoc(entry.id()), QStringLiteral("unavailable"),
                            QStringLiteral("the store is away"), 1);
    open(entry);
    ASSERT_TRUE(waitUntil([&] { return folderLoaded(); }));
    clickLaidOut(control("cloneSubmit"));
    ASSERT_TRUE(waitUntil([&] { return dialog->state().error.has_value(); }, 60000));
    auto* error = control<QLabel>("cloneError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(error->text().isEmpty());
    // Plain text keeps any markup in an error message from being rendered.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(control("cloneSubmit")->isEnabled());
    // The git clone itself succeeded; only recording it failed, so the folder is whole but no
    // clone document exists.
    expectWholeClone(h.cloneFolder("app"), served().head);
    EXPECT_EQ(h.storedClone(entry.id()), std::nullopt);

    // The error is cleared synchronously when submit is clicked, before the clone runs.
    clickLaidOut(control("cloneSubmit"));
    EXPECT_EQ(dialog->state().error, std::nullopt) << "cleared when the next clone starts";
    EXPECT_TRUE(await(answer));
    // The first attempt left "Zorvik/app" on disk, so the retry goes to "Zorvik/app-2". The stored
    // path is relative to the documents folder.
    EXPECT_EQ(h.storedClone(entry.id()), QStringLiteral("Zorvik/app-2"));
}

TEST_F(CloneDialogTest, AProfileWithoutItsTokenShowsWhyAndCreatesNothing) {
    // Never contacted: the missing token stops the clone before any transfer.
    const QString url = QStringLiteral("https://git.example.org/team/app.git");
    // Created through the store alone with a user name and no token, unlike the service's add in
    // the next test, which is given one.
    const AuthProfile elsewhere = run(h.container().read(authProfileStoreProvider)
                                          ->create(h.uid, QStringLiteral("git.example.org"), QStringLiteral("bob")));
    const RepoEntry entry = h.add(url, elsewhere.id);
    open(entry);
    // The stored profile must be the picker's value before submitting, or the clone would run
    // without it.
    ASSERT_TRUE(waitUntil([&] { return folderLoaded() && dialog->findChild<ProfilePicker*>()->value() == elsewhere.id; }));
    clickLaidOut(control("cloneSubmit"));
    ASSERT_TRUE(waitUntil([&] { return dialog->state().error.has_value(); }));
    // The message names the profile's user so that the user can tell which sign-in lacks its
    // token.
    EXPECT_TRUE(dialog->state().error->contains(QStringLiteral("bob"))) << dialog->state().error->toStdString();
    EXPECT_FALSE(QFileInfo::exists(h.cloneFolder()));
    // The recorder shows that no clone was attempted, so the check happens before any transfer.
    EXPECT_EQ(h.git->calls(QStringLiteral("clone")), 0);
}

// A plain "http" address: the stored profile is not preselected, and picking one
// says at once why it will not be used; cloning with it stops with the same text.
TEST_F(CloneDialogTest, PickingAProfileForPlainHttpSaysWhyAndClonesNothing) {
    const QString url = QStringLiteral("http://git.example.org/team/app.git");
    // The service's add stores the profile together with its token, so the refusal below comes
    // from plain HTTP and not from a missing token.
    const AuthProfile mine = run(h.container().read(authProfileServiceProvider)
                                     ->add(h.uid, QStringLiteral("git.example.org"), QStringLiteral("bob"),
                                           QStringLiteral("tok")));
    open(h.add(url, mine.id));
    auto* picker = dialog->findChild<ProfilePicker*>();
    // Two host profiles means this profile plus system, so the preselection below is checked on a
    // full list.
    ASSERT_TRUE(waitUntil([&] { return folderLoaded() && picker->hostProfiles().size() == 2; }));
    EXPECT_EQ(picker->value(), QString()) << "no sign-in by default";
    EXPECT_EQ(dialog->state().error, std::nullopt);

    // Picking sets the note synchronously, with no wait in between.
    dialog->state().pick(mine.id);
    ASSERT_TRUE(dialog->state().error.has_value());
    const QString why = *dialog->state().error;
    EXPECT_TRUE(why.contains(QStringLiteral("plain HTTP")) && why.contains(QStringLiteral("bob@git.example.org")))
        << why.toStdString();
    EXPECT_TRUE(control<QLabel>("cloneError")->isVisible());
    clickLaidOut(control("cloneSubmit"));
    // The submit attempt ends without a clone and leaves the very text the pick produced.
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().busy && dialog->state().error.has_value(); }));
    EXPECT_EQ(*dialog->state().error, why);
    EXPECT_EQ(h.git->calls(QStringLiteral("clone")), 0);

    // Back to no sign-in: the note goes.
    dialog->state().pick(std::nullopt);
    EXPECT_EQ(dialog->state().error, std::nullopt);
}

// "No sign-in" picked for an entry that stores a profile: an anonymous clone, and
// the entry keeps its profile.
TEST_F(CloneDialogTest, NoSignInClonesAnonymouslyAndKeepsTheStoredProfile) {
    // Over HTTPS, the only addresses a profile is offered for; the site is public.
    static TestCa ca;
    ca.trustInLibgit2();
    HttpsGitServer https(served().root.path(), ca);
    ASSERT_TRUE(https.isRunning());
    const QString url = https.url("app.git");
    // The profile's host carries the server's port, because a non-default https port takes part in
    // matching.
    const AuthProfile stored = run(h.container().read(authProfileStoreProvider)
                                       ->create(h.uid, QStringLiteral("localhost:%1").arg(https.port()),
                                                QStringLiteral("bob")));
    const RepoEntry entry = h.add(url, stored.id);
    open(entry);
    auto* picker = dialog->findChild<ProfilePicker*>();
    ASSERT_TRUE(waitUntil([&] { return folderLoaded() && picker->value() == stored.id; }));
    // setCurrentIndex alone does not emit activated, so the signal is sent by hand, as a user's
    // choice would send it.
    picker->field()->setCurrentIndex(0);
    emit picker->field()->activated(0);
    EXPECT_EQ(dialog->state().chosenProfileId, QString());
    // Lets any pending rebuild of the profile list run before checking that the pick survived it.
    pump(50);  // a rebuild of the profiles keeps the pick
    EXPECT_EQ(picker->value(), QString());
    clickLaidOut(control("cloneSubmit"));
    EXPECT_TRUE(await(answer));
    expectWholeClone(h.cloneFolder("app"), served().head);
    // An anonymous clone leaves the entry's stored profile as it was.
    EXPECT_EQ(h.storedProfile(entry.id()), stored.id);
}

// An SSH address with a token profile picked: the clone logs in with the SSH key,
// the profile is still recorded, and the unknown server key is asked about once,
// after which the whole clone runs again.
TEST_F(CloneDialogTest, AnSshAddressClonesWithTheSshKeyAfterTheTrustQuestionAndStoresTheProfile) {
    SshServer sshd;
    ASSERT_TRUE(sshd.isRunning());
    auto keys = h.container().read(sshKeyServiceProvider);
    // A new key made the default, so the clone's SSH login uses it; sshd accepts only keys it was
    // told about.
    const SshKey key = await(keys->generate("clone key", ""));
    sshd.authorize(key.publicKey());
    await(keys->setDefault(key.id()));
    // A token profile for the loopback host is preselected because the host matches whatever the
    // port; the token itself is not used over SSH.
    const AuthProfile token = run(h.container().read(authProfileServiceProvider)
                                      ->add(h.uid, QStringLiteral("127.0.0.1"), QStringLiteral("ada"),
                                            QStringLiteral("not-for-ssh")));
    const RepoEntry entry = h.add(sshd.url(served().root.file("app.git")));
    open(entry);
    ASSERT_TRUE(waitUntil([&] { return folderLoaded() && dialog->findChild<ProfilePicker*>()->value() == token.id; }));
    clickLaidOut(control("cloneSubmit"));
    // The server's key is unknown, so the first attempt stops and asks. It leaves no folder
    // behind.
    QDialog* trust = waitForDialog(QStringLiteral("hostTrustDialog"));
    ASSERT_TRUE(trust);
    EXPECT_FALSE(QFileInfo::exists(h.cloneFolder("app.git"))) << "the refused attempt left nothing";
    click(trust, QStringLiteral("hostTrustTrust"));
    EXPECT_TRUE(await(answer));
    // Two clone calls: the refused attempt and the full rerun after trusting.
    EXPECT_EQ(h.git->calls(QStringLiteral("clone")), 2);
    const std::optional<QString> stored = h.storedClone(entry.id());
    ASSERT_TRUE(stored);
    // The stored path is relative to the documents folder, so it is resolved there before
    // checking.
    expectWholeClone(h.documents.file(*stored), served().head);
    EXPECT_EQ(h.storedProfile(entry.id()), token.id);
}

}  // namespace
