// The suggestion button of the commit form against the loopback fake of Gemini, on
// repositories made with the git program; consent in the settings file of a
// temporary folder, the key in the in-memory secure store. German window.

#include "core/async/guarded.h"
#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/net/http_client.h"
#include "core/storage/clone_locations.h"
#include "core/storage/local_settings.h"
#include "core/storage/secure_storage_provider.h"
#include "features/ai/api_key_gemini_suggester.h"
#include "features/ai/gemini_key.h"
#include "features/workspace/commit_dialog.h"
#include "features/workspace/commit_form.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/gemini_fake.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/silent_server.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace zorvik {
namespace {

using namespace test;

// Turns UTF-8 literals into QString; the German texts compared below depend on this decoding.
QString s(const char* text) { return QString::fromUtf8(text); }

// The real suggester, counting the requests it was asked for and those that ended
// (answered or failed), so that a test sees when a request is over.
class ProbedSuggester : public CommitMessageSuggester {
public:
    ProbedSuggester(std::shared_ptr<CommitMessageSuggester> inner, int* asked, int* ended)
        : inner_(std::move(inner)), asked_(asked), ended_(ended) {}
    QCoro::Task<QString> suggest(QString prompt, QPointer<QObject> askedBy) override {
        ++*asked_;
        // The pointer is copied into the coroutine frame, so the count after the await does not
        // read through `this` and does not depend on the suggester still existing when the request
        // ends.
        int* ended = ended_;
        QString message;
        try {
            // The inner task is created and then awaited, so `asked` already counts the request
            // while it waits.
            QCoro::Task<QString> asking = inner_->suggest(std::move(prompt), askedBy);
            QString answer = co_await asking;
            message = std::move(answer);
        } catch (...) {
            ++*ended;
            throw;
        }
        ++*ended;
        co_return message;
    }

private:
    std::shared_ptr<CommitMessageSuggester> inner_;
    int* asked_;
    int* ended_;
};

class CommitFormSuggestionTest : public ::testing::Test {
protected:
    CloudSandbox sandbox;
    std::unique_ptr<cloud::CloudApp> cloud = sandbox.app();
    FakeGemini fake;
    std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>(fake.clientConfiguration());
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    TempDir support;
    std::shared_ptr<LocalSettings> settings =
        std::make_shared<LocalSettings>([this] { return readyFuture(support.path()); });
    GitRepo repo;
    // The documents folder, below which a relative stored path lies; while `documents`
    // holds a promise, resolving such a path waits for it.
    std::shared_ptr<QPromise<QString>> documents;
    // Stored clone paths are resolved against the repository's parent folder, unless a test has
    // set `documents`, in which case resolution waits on that promise.
    std::shared_ptr<CloneLocations> locations = std::make_shared<CloneLocations>([this] {
        return documents ? documents->future() : readyFuture(QFileInfo(repo.path()).path());
    });
    std::unique_ptr<UiWindow> ui;
    QPointer<CommitForm> form;
    // Where the suggester sends and how long it waits (the fake and the service's
    // limit unless a test says otherwise before the first suggestion).
    QString host;
    // Both values are read only when the provider creates a suggester, so a later change needs the
    // provider to be invalidated, as the silent-server test does.
    int timeoutMs = ApiKeyGeminiSuggester::defaultTimeoutMs;
    int asked = 0;     // requests handed to the suggester
    int answered = 0;  // of those, ended (with an answer or a failure)

    void SetUp() override {
        CloudSandbox::waitUntilRestored(*cloud);
        // The repository has a commit plus a staged change to a.txt, so the diff sent for a
        // suggestion contains the added line "b".
        repo.commitFile("a.txt", "a\n", "First");
        repo.write("a.txt", "a\nb\n");
        repo.git({"add", "a.txt"});
        ui = std::make_unique<UiWindow>(
            std::vector<Override>{
                cloudAppProvider.overrideWithValue(cloud.get()),
                secureStorageProvider.overrideWithValue(std::shared_ptr<SecureStorage>(storage)),
                localSettingsProvider.overrideWithValue(settings),
                cloneLocationsProvider.overrideWithValue(locations),
                commitMessageSuggesterProvider.overrideWith([this](Ref ref) -> std::shared_ptr<CommitMessageSuggester> {
                    // Each suggester the provider makes is the API-key suggester wrapped in a
                    // counter. An empty `host` means the Gemini fake; the window runs in German.
                    return std::make_shared<ProbedSuggester>(
                        std::make_shared<ApiKeyGeminiSuggester>(ref.watch(geminiKeyStoreProvider), client,
                                                                host.isEmpty() ? fake.host() : host, timeoutMs),
                        &asked, &answered);
                })},
            "de");
    }

    CommitForm* open(bool canCommit = true, std::optional<QString> mergeMessage = std::nullopt,
                     std::optional<QString> storedPath = std::nullopt) {
        CommitFormConfig c;
        c.storedPath = storedPath.value_or(repo.path());
        c.canCommit = canCommit;
        c.mergeMessage = mergeMessage;
        // `merging` is set exactly when a merge message is given, matching what a real merge state
        // would pass.
        c.merging = mergeMessage.has_value();
        c.onCommitted = [](const QString&) {};
        form = new CommitForm(std::move(c), ui->navigator->top());
        form->resize(420, 500);
        // The spy is created before show() so a prefill emitted during showing is not missed;
        // open() returns only after the form has prefilled.
        QSignalSpy prefilled(form, &CommitForm::prefilled);
        form->show();
        EXPECT_TRUE(waitUntil([&] { return prefilled.count() > 0; }));
        return form;
    }
    QPushButton* suggestButton() { return form->findChild<QPushButton*>(s("commitFormSuggest")); }
    QString shown(const char* objectName) {
        auto* label = form->findChild<QLabel*>(s(objectName));
        // An empty result means the label is missing, hidden within the form, or blank; tests use
        // isEmpty for "not shown".
        return label && label->isVisibleTo(form) ? label->text() : QString();
    }
    void agreeBeforehand() { await(settings->setAiConsent()); }
    void storeKey() { await(storage->write(geminiApiKeyEntry, s("AIza-key"))); }
    bool consentStored() { return await(settings->aiConsent()); }
    void waitIdle() { ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); })); }
};

TEST_F(CommitFormSuggestionTest, TheButtonIsAbsentDuringAMergeAndFollowsCanCommit) {
    open();
    ASSERT_TRUE(suggestButton());
    EXPECT_TRUE(suggestButton()->isVisibleTo(form));
    EXPECT_TRUE(suggestButton()->isEnabled());
    EXPECT_EQ(suggestButton()->text(), s("Vorschlagen (Gemini)"));

    CommitFormConfig c = form->config();
    c.canCommit = false;
    // Turning off canCommit disables the button without hiding it; only a merge hides it, checked
    // both by a changed config and by a form opened with a merge message.
    form->setConfig(c);
    EXPECT_FALSE(suggestButton()->isEnabled());
    c.canCommit = true;
    c.mergeMessage = s("Merge branch 'x'");
    c.merging = true;
    form->setConfig(c);
    EXPECT_FALSE(suggestButton()->isVisibleTo(form));

    delete form;
    open(true, s("Merge"));
    EXPECT_FALSE(suggestButton()->isVisibleTo(form));
}

TEST_F(CommitFormSuggestionTest, TheFirstSuggestionAsksForConsentCancelSendsAndStoresNothing) {
    storeKey();
    open();
    suggestButton()->click();
    QDialog* consent = waitForDialog(s("aiConsentDialog"));
    ASSERT_TRUE(consent);
    EXPECT_EQ(labelText(consent, s("aiConsentTitle")), s("Vorschlag von Gemini?"));
    // Cancelling consent must send nothing, store nothing and leave the form idle; the fake's
    // request list being empty proves nothing was sent.
    click(consent, s("aiConsentCancel"));
    ASSERT_TRUE(waitUntil([] { return !visibleDialog(s("aiConsentDialog")); }));
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_FALSE(consentStored());
    EXPECT_FALSE(form->isBusy());

    fake.answer(FakeGemini::success({s("Zeile b ergänzen")}));
    suggestButton()->click();
    consent = waitForDialog(s("aiConsentDialog"));
    ASSERT_TRUE(consent);
    click(consent, s("aiConsentConfirm"));
    ASSERT_TRUE(waitUntil([&] { return form->messageField()->toPlainText() == s("Zeile b ergänzen"); }));
    waitIdle();
    EXPECT_TRUE(consentStored());
    ASSERT_EQ(fake.prompts().size(), 1);
    // The prompt carries the German language line and the staged diff line "+b".
    EXPECT_TRUE(fake.prompts().first().contains(s("Sprache: Deutsch.")));
    EXPECT_TRUE(fake.prompts().first().contains(s("+b\n")));

    // Asked once: the next suggestion goes straight out and replaces the message.
    fake.answer(FakeGemini::success({s("Noch einmal")}));
    suggestButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fake.requests().size() == 2; }));
    EXPECT_FALSE(visibleDialog(s("aiConsentDialog")));
    ASSERT_TRUE(waitUntil([&] { return form->messageField()->toPlainText() == s("Noch einmal"); }));
}

TEST_F(CommitFormSuggestionTest, AMissingKeyOpensTheKeyDialogAndAfterSaveRunsOnceMore) {
    agreeBeforehand();
    open();
    suggestButton()->click();
    QDialog* dialog = waitForDialog(s("geminiKeyDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(fake.requests().isEmpty()) << "no key, nothing sent";
    EXPECT_FALSE(dialog->findChild<QPushButton*>(s("geminiKeyRemove"))) << "opened without the flag";
    // The key is typed with surrounding spaces; the header check below shows it is stored and sent
    // trimmed.
    QTest::keyClicks(dialog->findChild<QLineEdit*>(s("geminiKeyField")), s(" AIza-new "));
    click(dialog, s("geminiKeySave"));
    // The fake was given no answer in this test, so "Fix it" is the suggestion it returns here;
    // the suggestion arriving shows the request was retried after saving.
    ASSERT_TRUE(waitUntil([&] { return form->messageField()->toPlainText() == s("Fix it"); }));
    waitIdle();
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests().first().header("x-goog-api-key"), QByteArray("AIza-new"));
    EXPECT_TRUE(shown("commitFormError").isEmpty());
}

TEST_F(CommitFormSuggestionTest, ARejectedKeyIsRetriedOnlyOnceAndCancelShowsTheFirstFailure) {
    agreeBeforehand();
    storeKey();
    // Every request gets this rejection, including the one made with the newly typed key.
    fake.answer(FakeGemini::error(400, s("API key not valid. Please pass a valid API key."), s("INVALID_ARGUMENT"),
                                  s("API_KEY_INVALID")));
    open();
    form->messageField()->setPlainText(s("mein Text"));
    suggestButton()->click();
    QDialog* dialog = waitForDialog(s("geminiKeyDialog"));
    ASSERT_TRUE(dialog);
    QTest::keyClicks(dialog->findChild<QLineEdit*>(s("geminiKeyField")), s("AIza-still-bad"));
    click(dialog, s("geminiKeySave"));
    waitIdle();
    ASSERT_TRUE(waitUntil([&] { return !shown("commitFormError").isEmpty(); }));
    EXPECT_EQ(shown("commitFormError"), s("Es fehlt ein gültiger Gemini-Schlüssel. Hinterlege ihn in den Einstellungen."));
    // The stored key fails, the dialog's new key is tried once and fails too, and no second dialog
    // follows; the message the user typed is kept.
    EXPECT_EQ(fake.requests().size(), 2) << "the first try and one more";
    EXPECT_FALSE(visibleDialog(s("geminiKeyDialog"))) << "no second dialog";
    EXPECT_EQ(form->messageField()->toPlainText(), s("mein Text"));

    suggestButton()->click();
    dialog = waitForDialog(s("geminiKeyDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, s("geminiKeyCancel"));
    waitIdle();
    // The next click still sends with the stored key (the third request); cancelling the key
    // dialog then shows that first failure.
    EXPECT_EQ(fake.requests().size(), 3);
    EXPECT_EQ(shown("commitFormError"), s("Es fehlt ein gültiger Gemini-Schlüssel. Hinterlege ihn in den Einstellungen."));
}

TEST_F(CommitFormSuggestionTest, LeftOutFilesAreNamedUntilTheNextCommit) {
    agreeBeforehand();
    storeKey();
    repo.write(".env", "A=1\n");
    repo.write("b.txt", "password = hunter22\n");
    repo.write("c.txt", "c\n");
    repo.git({"add", ".env", "b.txt", "c.txt"});
    open();
    suggestButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !shown("commitFormSuggestionNote").isEmpty(); }));
    waitIdle();
    // .env and the file containing a password line are left out and named in the note, and the
    // password value never reaches the prompt; c.txt is sent.
    EXPECT_EQ(shown("commitFormSuggestionNote"), s("Nicht an Gemini gesendet: .env, b.txt"));
    ASSERT_EQ(fake.prompts().size(), 1);
    EXPECT_FALSE(fake.prompts().first().contains(s("hunter22")));

    form->nameField()->setText(s("Anna"));
    form->emailField()->setText(s("anna@example.com"));
    // The note stays until a commit is made; after the commit it is gone.
    form->submit();
    ASSERT_TRUE(waitUntil([&] { return repo.git({"log", "-1", "--format=%s"}) == s("Fix it"); }));
    waitIdle();
    EXPECT_TRUE(shown("commitFormSuggestionNote").isEmpty());
}

TEST_F(CommitFormSuggestionTest, RemovingTheKeyBringsTheConsentQuestionBack) {
    agreeBeforehand();
    storeKey();
    open();
    bool answered = false;
    bool saved = true;
    // The lambda coroutine is called at once with pointers into this test, and runDetached runs
    // it. Passing true opens the key dialog with its Remove button.
    runDetached(
        [](QWidget* context, bool* done, bool* result) -> QCoro::Task<> {
            *result = co_await showGeminiKeyDialog(context, true);
            *done = true;
        }(form, &answered, &saved),
        "key dialog");
    QDialog* dialog = waitForDialog(s("geminiKeyDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, s("geminiKeyRemove"));
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(saved);
    // Removing the key deletes it from the secure store and clears the stored consent, so the next
    // suggestion asks for consent again.
    EXPECT_FALSE(storage->entries().contains(geminiApiKeyEntry));
    EXPECT_FALSE(consentStored());

    suggestButton()->click();
    QDialog* consent = waitForDialog(s("aiConsentDialog"));
    ASSERT_TRUE(consent);
    click(consent, s("aiConsentCancel"));
    EXPECT_TRUE(fake.requests().isEmpty());
}

// A form closed while its folder is still being resolved sends nothing once the
// folder is known.
TEST_F(CommitFormSuggestionTest, NothingIsSentOnceTheFormClosedWhileItsFolderResolved) {
    agreeBeforehand();
    storeKey();
    // Stored relative to the documents folder, as a clone in the default folder is.
    open(true, std::nullopt, QFileInfo(repo.path()).fileName());
    // The promise is set after open(), so opening resolved immediately while the suggestion's
    // resolution waits on it.
    documents = std::make_shared<QPromise<QString>>();
    documents->start();
    suggestButton()->click();
    ASSERT_TRUE(waitUntil([&] { return form->isBusy(); }));

    form->deleteLater();
    ASSERT_TRUE(waitUntil([&] {
        // deleteLater only posts the deletion; sending the DeferredDelete events forces it, so the
        // QPointer turns null before the folder resolves.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull();
    }));
    documents->addResult(QFileInfo(repo.path()).path());
    documents->finish();
    // Nothing may arrive; with the form still open it would within a few milliseconds.
    EXPECT_FALSE(waitUntil([&] { return !fake.requests().isEmpty(); }, 3000));
}


// Against a server that never answers: the commit dialog stays free to leave while a
// suggestion is asked (its Cancel, Escape and the window's close), leaving drops the
// request at once and sends nothing after; a request that runs out of time says so in
// a sentence of the UI's language.
TEST_F(CommitFormSuggestionTest, TheDialogCanBeLeftWhileASuggestionIsAskedOfASilentServer) {
    agreeBeforehand();
    storeKey();
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    // The suggester is created on the first suggestion, after `host` points at the silent server.
    host = QStringLiteral("localhost:%1").arg(silent.port());
    const struct {
        const char* name;
        std::function<void(QDialog*)> leave;
    } ways[] = {
        {"Cancel", [](QDialog* d) { click(d, s("commitFormCancel")); }},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"window close", [](QDialog* d) { d->close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const int before = asked;
        QFuture<std::optional<QString>> answer = showCommitDialog(ui->navigator, repo.path(), std::nullopt);
        QPointer<QDialog> dialog = waitForDialog(s("CommitDialog"));
        ASSERT_TRUE(dialog);
        auto* shownForm = dialog->findChild<CommitForm*>();
        auto* suggest = dialog->findChild<QPushButton*>(s("commitFormSuggest"));
        ASSERT_TRUE(waitUntil([&] { return suggest->isVisible() && suggest->isEnabled(); }));
        suggest->click();
        // The request counts as asked and the server has a connection, but with no answer the form
        // stays busy while Cancel stays enabled.
        ASSERT_TRUE(waitUntil([&] { return asked == before + 1 && silent.connections > 0; }, 10000));
        pump(100);
        EXPECT_EQ(answered, before) << "the silent server keeps the request waiting";
        EXPECT_TRUE(shownForm->isBusy());
        EXPECT_TRUE(dialog->findChild<QPushButton*>(s("commitFormCancel"))->isEnabled());
        way.leave(dialog);
        ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }, 2000)) << "the dialog closed";
        // Leaving the dialog completes its future with no commit message.
        EXPECT_FALSE(answer.result().has_value());
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        }));
        // Dropped at once, not left to run into the 60 s limit.
        EXPECT_TRUE(waitUntil([&] { return answered == before + 1; }, 5000)) << "the request was dropped";
        // `asked` must stay at one more than before: leaving sends no further request.
        EXPECT_FALSE(waitUntil([&] { return asked > before + 1; }, 300)) << "nothing sent after";
    }
    EXPECT_TRUE(visibleDialog(s("geminiKeyDialog")) == nullptr);

    // The limit ran out: a sentence, no name from the code.
    timeoutMs = 800;
    ui->container.invalidate(commitMessageSuggesterProvider);
    open();
    suggestButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !shown("commitFormError").isEmpty(); }, 10000));
    EXPECT_EQ(shown("commitFormError"), s("Gemini ist gerade nicht erreichbar: Der Server hat nicht rechtzeitig geantwortet."));
    waitIdle();
}

}  // namespace
}  // namespace zorvik
