// The SSH keys page over the real key service, an in-memory secure store and an
// OpenSSH folder that ssh-keygen fills.

#include "core/async/worker.h"
#include "core/ui/notice_overlay.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "features/ssh_keys/ssh_keys_page.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "ssh_fixtures.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zorvik {
namespace {

using namespace test;

class SshKeysPageTest : public ::testing::Test {
protected:
    TempDir home;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    std::shared_ptr<SshKeyService> service = std::make_shared<SshKeyService>(storage, SystemSsh(home.path()));
    UiWindow ui{{sshKeyServiceProvider.overrideWithValue(service)}};
    SshKeysPage* page = nullptr;

    void open() {
        page = new SshKeysPage;
        ui.navigator->push(page);
        ASSERT_TRUE(waitUntil([this] { return page->findChild<QFrame*>("sshAgentCard") != nullptr; }));
    }
    QList<QFrame*> cards() {
        QList<QFrame*> found;
        for (QFrame* card : page->findChildren<QFrame*>("sshKeyCard")) found << card;
        return found;
    }
    QFrame* card(const QString& name) {
        for (QFrame* c : cards())
            if (labelText(c, "sshKeyName") == name) return c;
        return nullptr;
    }
    static bool isDefault(QWidget* card) { return card->findChild<QLabel*>("sshDefaultChip") != nullptr; }
    // Waits for the page's next rebuild to show what `condition` wants.
    bool settle(const std::function<bool()>& condition) { return waitUntil(condition, 10000); }
    QDialog* openAdd(SshKeysPage::Add what) {
        auto* menu = page->findChild<QMenu*>("sshKeysAddMenu");
        menu->findChild<QAction*>(what == SshKeysPage::Add::import ? "sshKeysImport" : "sshKeysGenerate")->trigger();
        return waitForDialog(QStringLiteral("sshAddKeyDialog"));
    }
};

TEST_F(SshKeysPageTest, NoKeysShowsTheAgentNotMarkedDefault) {
    open();
    auto* agent = page->findChild<QFrame*>("sshAgentCard");
    EXPECT_EQ(labelText(agent, "sshAgentTitle"), QStringLiteral("System SSH agent")) << "in the window's language";
    EXPECT_FALSE(isDefault(agent));
    EXPECT_TRUE(page->findChild<QLabel*>("sshKeysEmpty"));
    EXPECT_TRUE(cards().isEmpty());

    click(agent, "sshUseAsDefault");
    ASSERT_TRUE(settle([&] {
        auto* a = page->findChild<QFrame*>("sshAgentCard");
        return a && isDefault(a);
    }));
    EXPECT_EQ(storage->entries().value("ssh_default_key"), QStringLiteral("agent"));
    EXPECT_FALSE(page->findChild<QFrame*>("sshAgentCard")->findChild<QPushButton*>("sshUseAsDefault"));
}

TEST_F(SshKeysPageTest, DeletedDefaultFallsBackToTheFirstKey) {
    const SshKey alpha = await(service->generate("alpha", ""));
    const SshKey beta = await(service->generate("beta", ""));
    await(service->setDefault(beta.id()));
    await(service->deleteKey(beta.id()));
    open();
    ASSERT_EQ(cards().size(), 1);
    EXPECT_TRUE(isDefault(card("alpha")));
    EXPECT_FALSE(isDefault(page->findChild<QFrame*>("sshAgentCard")));
    EXPECT_FALSE(card("alpha")->findChild<QPushButton*>("sshUseAsDefault")) << "the default offers no switch to itself";
}

TEST_F(SshKeysPageTest, EncryptedSystemKeyWithoutPublicHalf) {
    keygen(home.path() + "/.ssh/id_ed25519", "ed25519", "secret words");
    QFile::remove(home.path() + "/.ssh/id_ed25519.pub");
    open();
    ASSERT_EQ(cards().size(), 1);
    QFrame* key = cards().first();
    EXPECT_EQ(labelText(key, "sshKeyName"), QStringLiteral("~/.ssh/id_ed25519"));
    EXPECT_TRUE(key->findChild<QLabel*>("sshSystemChip"));
    EXPECT_TRUE(key->findChild<QLabel*>("sshSystemKeyText"));
    EXPECT_TRUE(key->findChild<QLabel*>("sshSystemKeyEncrypted"));
    EXPECT_TRUE(key->findChild<QLabel*>("sshNoPublicFile"));
    EXPECT_FALSE(key->findChild<QLabel*>("sshKeyFingerprint"));
    EXPECT_FALSE(key->findChild<QPushButton*>("sshCopyPublicKey")->isEnabled());
    EXPECT_FALSE(key->findChild<QPushButton*>("sshDeleteKey")) << "system keys are not deleted here";
}

TEST_F(SshKeysPageTest, StoredKeyShowsItsPublicHalfCopiesItAndIsDeletedAfterConfirmation) {
    keygen(home.path() + "/.ssh/id_ecdsa", "ecdsa");
    const SshKey stored = await(service->generate("work laptop", ""));
    open();
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(labelText(cards()[0], "sshKeyName"), QStringLiteral("work laptop")) << "stored keys first";
    QFrame* key = card("work laptop");
    EXPECT_TRUE(isDefault(key));
    EXPECT_FALSE(isDefault(card("~/.ssh/id_ecdsa")));
    EXPECT_FALSE(key->findChild<QLabel*>("sshSystemChip"));
    EXPECT_EQ(labelText(key, "sshKeyFingerprint"), stored.type() + "  " + stored.fingerprint());
    EXPECT_EQ(key->findChild<QTextEdit*>("sshPublicKey")->toPlainText(), stored.publicKey());
    EXPECT_TRUE(key->findChild<QTextEdit*>("sshPublicKey")->isReadOnly());

    click(key, "sshCopyPublicKey");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), stored.publicKey());
    ASSERT_TRUE(NoticeOverlay::current(ui.window.get()));
    EXPECT_EQ(NoticeOverlay::current(ui.window.get())->text(), QStringLiteral("Public key copied"));

    click(key, "sshDeleteKey");
    QDialog* confirm = waitForDialog(QStringLiteral("sshDeleteDialog"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(labelText(confirm, "sshDeleteText"),
              QStringLiteral("\"work laptop\" will be removed from this device. The public part on GitHub or GitLab "
                             "stays until you delete it there."));
    click(confirm, "sshDeleteCancel");
    pump(50);
    EXPECT_EQ(await(service->keys()).size(), 1) << "nothing happens after a cancel";

    click(card("work laptop"), "sshDeleteKey");
    confirm = waitForDialog(QStringLiteral("sshDeleteDialog"));
    ASSERT_TRUE(confirm);
    click(confirm, "sshDeleteConfirm");
    ASSERT_TRUE(settle([&] { return cards().size() == 1; }));
    EXPECT_TRUE(await(service->keys()).isEmpty());
    EXPECT_TRUE(isDefault(card("~/.ssh/id_ecdsa")));
}

TEST_F(SshKeysPageTest, ImportChecksItsFieldsAndReportsBothFormatErrors) {
    open();
    QDialog* dialog = openAdd(SshKeysPage::Add::import);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labelText(dialog, "dialogTitle"), QStringLiteral("Import existing key"));
    auto* name = dialog->findChild<QLineEdit*>("sshKeyNameField");
    auto* text = dialog->findChild<QPlainTextEdit*>("sshPrivateKeyField");
    auto* passphrase = dialog->findChild<QLineEdit*>("sshPassphraseField");
    QTest::keyClicks(name, "   ");
    click(dialog, "sshAddKeySubmit");
    EXPECT_EQ(labelText(dialog, "sshKeyNameCheck"), QStringLiteral("Please enter a name"));
    EXPECT_EQ(labelText(dialog, "sshPrivateKeyCheck"), QStringLiteral("That is not a valid private key."));
    EXPECT_TRUE(dialog->findChild<QLabel*>("sshKeyNameCheck")->isVisible());

    name->setText("imported");
    text->setPlainText("hello, I am not a key");
    click(dialog, "sshAddKeySubmit");
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLabel*>("sshAddKeyError")->isVisible(); }));
    EXPECT_EQ(labelText(dialog, "sshAddKeyError"), QStringLiteral("That is not a valid private key."));
    EXPECT_FALSE(dialog->findChild<QLabel*>("sshKeyNameCheck")->isVisible());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("sshAddKeySubmit")->isEnabled());

    keygen(home.path() + "/elsewhere/locked", "ed25519", "the passphrase");
    text->setPlainText(QString::fromUtf8(readFile(home.path() + "/elsewhere/locked")));
    click(dialog, "sshAddKeySubmit");
    ASSERT_TRUE(waitUntil([&] {
        return labelText(dialog, "sshAddKeyError") == QStringLiteral("The key is encrypted: the passphrase is missing or wrong.");
    }));
    EXPECT_TRUE(visibleDialog("sshAddKeyDialog"));
    EXPECT_TRUE(await(service->keys()).isEmpty()) << "nothing stored after a failure";

    QTest::keyClicks(passphrase, "the passphrase");
    click(dialog, "sshAddKeySubmit");
    ASSERT_TRUE(settle([&] { return card("imported") != nullptr; }));
    EXPECT_FALSE(visibleDialog("sshAddKeyDialog"));
    ASSERT_EQ(await(service->keys()).size(), 1);
}

TEST_F(SshKeysPageTest, GenerateListsTheNewKeyInNameOrder) {
    await(service->generate("zeta", ""));
    open();
    QDialog* dialog = openAdd(SshKeysPage::Add::generate);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labelText(dialog, "dialogTitle"), QStringLiteral("Generate new key"));
    EXPECT_FALSE(dialog->findChild<QPlainTextEdit*>("sshPrivateKeyField"));
    QTest::keyClicks(dialog->findChild<QLineEdit*>("sshKeyNameField"), "  alpha  ");
    click(dialog, "sshAddKeySubmit");
    ASSERT_TRUE(settle([&] { return cards().size() == 2; }));
    EXPECT_EQ(labelText(cards()[0], "sshKeyName"), QStringLiteral("alpha"));
    EXPECT_EQ(labelText(cards()[1], "sshKeyName"), QStringLiteral("zeta"));
    const QList<SshKey> keys = await(service->keys());
    ASSERT_EQ(keys.size(), 2);
    EXPECT_TRUE(keys[0].publicKey().startsWith("ssh-ed25519 "));

    // Cancel gives no key and no refresh.
    dialog = openAdd(SshKeysPage::Add::generate);
    ASSERT_TRUE(dialog);
    click(dialog, "sshAddKeyCancel");
    pump(50);
    EXPECT_EQ(await(service->keys()).size(), 2);
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

TEST(SshKeysPageFailure, FailingKeyListShowsOnlyTheErrorLine) {
    test::TempDir home;
    auto service = std::make_shared<SshKeyService>(std::make_shared<MemorySecureStorage>(), SystemSsh(home.path()));
    test::UiWindow ui{{sshKeyServiceProvider.overrideWithValue(service),
                       sshKeysProvider.overrideWith([](Ref) {
                           return failedFuture<QList<SshKey>>(std::make_exception_ptr(std::runtime_error("store locked")));
                       })}};
    auto* page = new SshKeysPage;
    ui.navigator->push(page);
    ASSERT_TRUE(test::waitUntil([&] { return page->findChild<QLabel*>("sshKeysError") != nullptr; }));
    EXPECT_EQ(page->findChild<QLabel*>("sshKeysError")->text(), QStringLiteral("Error: store locked"));
    EXPECT_FALSE(page->findChild<QFrame*>("sshAgentCard"));
    EXPECT_FALSE(page->findChild<QLabel*>("sshKeysEmpty"));
}

}  // namespace
}  // namespace zorvik
