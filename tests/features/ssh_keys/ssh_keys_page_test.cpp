// The SSH keys page over the real key service, an in-memory secure store and an
// OpenSSH folder that ssh-keygen fills.

#include "core/async/worker.h"
#include "core/theme/app_theme.h"
#include "core/ui/dialog_fit.h"
#include "core/ui/notice_overlay.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "features/ssh_keys/ssh_keys_page.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "ssh_fixtures.h"
#include "support/focus_walk.h"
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
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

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
              QStringLiteral("“work laptop” will be removed from this device. The public part on GitHub or GitLab "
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


// ---- keyboard, fitting dialogs and wrapping ------------------------------------------

bool insideDialog(QDialog* dialog, QWidget* w) {
    return w->isVisible() && dialog->rect().contains(QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()));
}

TEST_F(SshKeysPageTest, AddDialogGrowsToShowItsMessagesAndEnterSubmits) {
    open();
    QDialog* dialog = openAdd(SshKeysPage::Add::import);
    ASSERT_TRUE(dialog);
    const int before = dialog->height();
    auto* name = dialog->findChild<QLineEdit*>("sshKeyNameField");
    auto* text = dialog->findChild<QPlainTextEdit*>("sshPrivateKeyField");
    auto* passphrase = dialog->findChild<QLineEdit*>("sshPassphraseField");
    auto* scroll = dialog->findChild<FittingScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(dialog->findChild<QPushButton*>("sshAddKeyCancel")->isDefault());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("sshAddKeySubmit")->isDefault());

    // Enter in a field submits: both checks appear, the dialog grows, no field is cut.
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLabel*>("sshKeyNameCheck")->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return dialog->height() > before; }));
    for (QWidget* w : QList<QWidget*>{name, dialog->findChild<QLabel*>("sshKeyNameCheck"), text,
                                      dialog->findChild<QLabel*>("sshPrivateKeyCheck"), passphrase}) {
        EXPECT_TRUE(insideDialog(dialog, w)) << w->objectName().toStdString();
    }
    EXPECT_GE(passphrase->height(), passphrase->sizeHint().height()) << "the passphrase field whole";
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; })) << "nothing to scroll";

    // A failure from the service: its message inside the dialog, nothing to scroll.
    name->setText("imported");
    text->setPlainText("hello, I am not a key");
    QTest::keyClick(passphrase, Qt::Key_Return);
    auto* error = dialog->findChild<QLabel*>("sshAddKeyError");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible() && insideDialog(dialog, error); }));
    EXPECT_EQ(error->text(), QStringLiteral("That is not a valid private key."));
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; })) << "nothing to scroll";
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !visibleDialog("sshAddKeyDialog"); }));
}

TEST_F(SshKeysPageTest, AKeyFromAFileThenItsErrorStillGrowTheDialog) {
    // An encrypted key read through the file chooser, imported without its passphrase.
    TempDir keys;
    const QString folder = keys.path();
    ASSERT_EQ(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "secret", "-C", "file@example", "-f",
                                               folder + "/locked"}),
              0);
    open();
    QDialog* dialog = openAdd(SshKeysPage::Add::import);
    ASSERT_TRUE(dialog);
    const int before = dialog->height();
    auto* scroll = dialog->findChild<FittingScrollArea*>();
    dialog->findChild<QLineEdit*>("sshKeyNameField")->setText("locked");
    click(dialog, "sshChooseFile");
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (chooser = dialog->findChild<QFileDialog*>("sshKeyFileDialog")) && chooser->isVisible(); }));
    chooser->selectFile(folder + "/locked");
    static_cast<QDialog*>(chooser)->accept();
    auto* text = dialog->findChild<QPlainTextEdit*>("sshPrivateKeyField");
    ASSERT_TRUE(waitUntil([&] { return text->toPlainText().contains("PRIVATE KEY"); }));
    QTest::keyClick(dialog->findChild<QLineEdit*>("sshPassphraseField"), Qt::Key_Return);
    auto* error = dialog->findChild<QLabel*>("sshAddKeyError");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return dialog->height() > before && insideDialog(dialog, error); }))
        << dialog->height() << " was " << before;
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; })) << "nothing to scroll";
    QTest::keyClick(dialog->findChild<QLineEdit*>("sshKeyNameField"), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !visibleDialog("sshAddKeyDialog"); }));
}

TEST_F(SshKeysPageTest, DeleteConfirmationAnswersEnterWithCancel) {
    // As the application runs: Enter on a focused button presses it.
    AppTheme::apply(*qApp, AppTheme::cached(false));
    await(service->generate("old laptop", ""));
    open();
    struct Case {
        const char* name;
        Qt::Key key;
        bool focusDelete;
        bool deleted;
    };
    const Case cases[] = {
        {"Enter in the dialog cancels", Qt::Key_Return, false, false},
        {"Escape cancels", Qt::Key_Escape, false, false},
        {"Enter on the focused Delete deletes", Qt::Key_Return, true, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(settle([&] { return card("old laptop") != nullptr; })) << c.name;
        // By keyboard: the focus, too, has to end up somewhere useful.
        auto* deleteKey = card("old laptop")->findChild<QPushButton*>("sshDeleteKey");
        deleteKey->setFocus(Qt::TabFocusReason);
        QTest::keyClick(deleteKey, Qt::Key_Return);
        QDialog* confirm = waitForDialog(QStringLiteral("sshDeleteDialog"));
        ASSERT_TRUE(confirm) << c.name;
        auto* remove = confirm->findChild<QPushButton*>("sshDeleteConfirm");
        EXPECT_FALSE(remove->isDefault()) << c.name;
        if (c.focusDelete) remove->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.focusDelete ? static_cast<QWidget*>(remove) : confirm, c.key);
        ASSERT_TRUE(waitUntil([&] { return !visibleDialog("sshDeleteDialog"); })) << c.name;
        if (c.deleted) ASSERT_TRUE(settle([&] { return cards().isEmpty(); })) << c.name;
        pump(20);
        EXPECT_EQ(await(service->keys()).isEmpty(), c.deleted) << c.name;
        // Kept: back on the card's Delete; gone with its card: on the list's control now
        // in its place (the agent's), never nowhere or on a Back button where the next
        // Enter leaves the page.
        const QWidget* focused = page->window()->focusWidget();
        const QString expected = c.deleted ? QStringLiteral("sshUseAsDefault") : QStringLiteral("sshDeleteKey");
        EXPECT_EQ(focused ? focused->objectName() : QString(), expected) << c.name;
    }
}

// The lines of a wrapped text box as it laid them out.
QStringList laidOutLines(QTextEdit* box) {
    QStringList lines;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text().mid(line.textStart(), line.textLength());
        }
    }
    return lines;
}

TEST_F(SshKeysPageTest, PublicKeyBreaksInsideTheKeyAndKeepsTheCommentWhole) {
    const QString comment = QStringLiteral("ada.lovelace@analytical-engine.example");
    keygen(home.path() + "/.ssh/id_rsa", "rsa", {}, comment);
    open();
    ASSERT_EQ(cards().size(), 1);
    for (int width : {900, 640, 480}) {
        ui.window->resize(width, 700);
        ui.navigator->resize(width, 700);
        pump(10);
        // The cards may be rebuilt while events run: the box is looked up anew, and
        // nothing runs between finding it and reading it.
        QTextEdit* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            box = cards().first()->findChild<QTextEdit*>("sshPublicKey");
            return box && box->document()->textWidth() == box->viewport()->width() && box->width() < width;
        }));
        const QStringList lines = laidOutLines(box);
        ASSERT_GT(lines.size(), 1) << width;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(comment); }))
            << width << ": " << lines.join(u'|').toStdString();
        EXPECT_GT(lines.first().size(), 30) << "the type shares its line with the key at " << width;
        // Filled: as many characters as fit side by side, or one fewer where the glyph
        // that would end the line reaches past its advance over the edge (Qt keeps such
        // a glyph for the next line). Which glyph ends a line depends on the generated
        // key, so line lengths may differ by one whenever the width leaves less than a
        // pixel to spare.
        const int fits = int(box->document()->textWidth() / QFontMetricsF(box->document()->defaultFont()).horizontalAdvance(u'A'));
        for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].size() == fits || lines[i].size() == fits - 1)
                << "the key fills its lines at " << width << ": " << lines[i].size() << " of " << fits;
        }
        EXPECT_GE(box->height(), int(box->document()->size().height())) << "every line shows at " << width;
        EXPECT_TRUE(box->toPlainText().startsWith(u"ssh-rsa AAAA"_s)) << "copied text keeps its ordinary space";
    }
}

TEST_F(SshKeysPageTest, AddMenuOpensInsideTheWindowAndTheFileChooserInTheSshFolder) {
    open();
    auto* add = page->findChild<QPushButton*>("sshKeysAdd");
    QTest::mouseClick(add, Qt::LeftButton);
    auto* menu = page->findChild<QMenu*>("sshKeysAddMenu");
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    const QRect area(ui.window->mapToGlobal(QPoint(0, 0)), ui.window->size());
    EXPECT_TRUE(area.contains(menu->geometry())) << menu->geometry() << " in " << area;
    menu->close();

    struct Case {
        bool sshFolder;
        QString expected;
    };
    TempDir fakeHome;
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", fakeHome.path().toUtf8());
    const Case cases[] = {{false, QDir(fakeHome.path()).absolutePath()},
                          {true, QDir(fakeHome.path()).absoluteFilePath(".ssh")}};
    for (const Case& c : cases) {
        if (c.sshFolder) QDir(fakeHome.path()).mkdir(".ssh");
        EXPECT_EQ(QDir(AddKeyDialog::keyFileFolder()).absolutePath(), c.expected);
    }
    qputenv("HOME", realHome);
}

// German has the longest action labels: at every width the actions wrap instead of
// being cut or making the page scroll sideways.
TEST(SshKeysPageGerman, KeyActionsWrapInsteadOfClipping) {
    TempDir home;
    auto storage = std::make_shared<MemorySecureStorage>();
    auto service = std::make_shared<SshKeyService>(storage, SystemSsh(home.path()));
    await(service->generate("Arbeitsrechner im Büro", ""));
    await(service->generate("Laptop", ""));
    UiWindow ui({sshKeyServiceProvider.overrideWithValue(service)}, "de");
    auto* page = new SshKeysPage;
    ui.navigator->push(page);
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<QFrame*>("sshKeyCard").size() == 2; }));
    auto* scroll = page->findChild<QScrollArea*>("sshKeysList");
    for (int width : {1280, 900, 640}) {
        ui.window->resize(width, 700);
        ui.navigator->resize(width, 700);
        ASSERT_TRUE(waitUntil([&] { return page->width() == width; }));
        pump(20);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << width;
        for (QFrame* card : page->findChildren<QFrame*>("sshKeyCard")) {
            for (QPushButton* button : card->findChildren<QPushButton*>()) {
                const QRect placed(button->mapTo(card, QPoint(0, 0)), button->size());
                EXPECT_TRUE(card->rect().contains(placed)) << button->objectName().toStdString() << " at " << width;
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << button->text().toStdString() << " cut at " << width;
            }
        }
    }
}

TEST(SshKeysPageKeyboard, TabReachesEveryControlAndEachShowsItsFocus) {
    for (bool dark : {false, true}) {
        AppTheme::apply(*qApp, AppTheme::cached(dark));
        TempDir home;
        keygen(home.path() + "/.ssh/id_ed25519", "ed25519");
        auto storage = std::make_shared<MemorySecureStorage>();
        auto service = std::make_shared<SshKeyService>(storage, SystemSsh(home.path()));
        await(service->generate("laptop", ""));
        UiWindow ui({sshKeyServiceProvider.overrideWithValue(service)});
        auto* page = new SshKeysPage;
        ui.navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<QFrame*>("sshKeyCard").size() == 2; }));
        ui.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ui.window.get()));
        ASSERT_TRUE(waitUntil([&] { return page->isAncestorOf(QApplication::focusWidget()); })) << "focus at the start";
        // The default key's id arrives after the list: the cards are built once more.
        pump(200);
        const QList<QWidget*> walked = tabWalk();
        QList<QWidget*> controls;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) controls << w;
        }
        for (QWidget* control : controls) {
            EXPECT_TRUE(walked.contains(control)) << "Tab reaches " << control->objectName().toStdString();
        }
        for (const QPointer<QWidget>& control : QList<QPointer<QWidget>>(walked.begin(), walked.end())) {
            if (!control || !page->isAncestorOf(control)) continue;
            control->setFocus(Qt::TabFocusReason);
            page->findChild<QScrollArea*>("sshKeysList")->ensureWidgetVisible(control);
            pump(5);
            QString why;
            EXPECT_TRUE(showsFocus(control, AppTheme::cached(dark).scheme.primary, &why))
                << control->objectName().toStdString() << (dark ? " dark: " : " light: ") << why.toStdString();
        }
    }
    AppTheme::apply(*qApp, AppTheme::cached(false));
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
