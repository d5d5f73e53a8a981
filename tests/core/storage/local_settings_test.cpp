/*
 * Tests LocalSettings, a JSON settings file in a folder that is supplied through a future, and the
 * appPreferencesProvider built on top of it. SettingsFolder gives each test its own temporary
 * folder and counts every request for that folder. loadedPrefs uses that count to wait until the
 * provider's first load has sent its reads, then waits for one more read to be answered. The cases
 * cover how each key is parsed or rejected, how writes replace the file and merge with keys
 * already there, and how failures surface. They also cover setters that run while a load is still
 * in progress, and two processes that write the same file.
 */
#include "core/async/worker.h"
#include "core/state/provider_container.h"
#include "core/storage/app_preferences.h"
#include "core/storage/file_system_exception.h"
#include "core/storage/local_settings.h"
#include "support/async_helpers.h"
#include "support/child_process.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace zorvik;

namespace {

// Settings in a temporary folder; counts how often the folder was asked for, which
// tells when the preferences have started their reads.
struct SettingsFolder {
    test::TempDir temp;
    // This is only a path: nothing creates the folder until a write does, which the
    // folder-creation test relies on.
    QString folder = temp.file(QStringLiteral("support/zorvik"));
    // The callback below raises this on every folder request. The tests treat three new requests
    // as the preferences' first load having sent its reads.
    int folderRequests = 0;
    // The lambda captures this, so a SettingsFolder must stay where it was built; a copy's
    // settings would go on counting requests on the original.
    std::shared_ptr<LocalSettings> settings = std::make_shared<LocalSettings>([this] {
        ++folderRequests;
        return readyFuture(folder);
    });

    // The file name comes from LocalSettings itself, so the helpers follow its naming, which the
    // provider test pins to local_settings.json.
    QString path() const { return LocalSettings::file(folder); }
    void write(const QByteArray& content) const {
        // The folder is created here because tests write content before LocalSettings has ever
        // created it.
        QDir().mkpath(folder);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray content() const {
        QFile file(path());
        // A missing or unreadable file reads as empty bytes, which is what the "no file" row
        // expects after reading.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Unparsable or non-object content gives an empty QJsonObject, so a comparison with an
    // expected object fails visibly instead of throwing.
    QJsonObject object() const { return QJsonDocument::fromJson(content()).object(); }
};

// Prints AppPrefs as {theme, language or "-", pull mode} for failure messages.
[[maybe_unused]] void PrintTo(const AppPrefs& p, std::ostream* os) {
    *os << "{" << enumName(p.themeMode).toStdString() << ", " << p.language.value_or(QStringLiteral("-")).toStdString()
        << ", " << enumName(p.pullMode).toStdString() << "}";
}

// Lets appPreferencesProvider start and finish its first load.
AppPrefs loadedPrefs(SettingsFolder& f, ProviderContainer& container, QObject& owner) {
    // The watch starts the provider, whose load then requests the folder; the callback itself does
    // nothing.
    container.watch(appPreferencesProvider, &owner, [](const AppPrefs&) {});
    // Counting from the current value lets the helper be called again after earlier requests, as
    // it is after invalidate.
    const int before = f.folderRequests;
    QElapsedTimer timer;
    // Polls for three new folder requests for up to 30 seconds, pumping events between checks.
    // Running out of time does not fail; the comparisons that follow do.
    timer.start();
    while (f.folderRequests < before + 3 && timer.elapsed() < 30000) test::pump(1);
    // The serial file worker answers this read after the preferences' last one.
    test::await(f.settings->themeMode());
    // A few more turns of the event loop let the provider apply the answers it has received before
    // its state is read.
    test::pump(5);
    return container.read(appPreferencesProvider);
}

// One row of the read table: the file's bytes, what each raw getter must return, and the AppPrefs
// the provider must derive from them.
struct ReadCase {
    const char* name;
    std::optional<QByteArray> file;  // none: no file
    // Raw strings as stored in the file. Getters return them even when the provider rejects them,
    // as the "invalid values" row shows.
    std::optional<QString> theme, language, pull, cloneRoot;
    bool aiConsent;
    // The stored width of the "sidebar" pane, present only when the value is a positive number.
    std::optional<double> sidebar;
    AppPrefs prefs;
};

}  // namespace

// For each row: write or omit the file, check every getter, build the provider on the same
// settings and compare its AppPrefs, and finally check that the bytes on disk did not change.
TEST(LocalSettings, ReadsEveryKeyByItsRules) {
    const AppPrefs defaults;
    // Getters return any string as stored ("Dark", "fr", "iw"). They drop non-strings, an empty
    // clone root, non-boolean consent and widths that are not positive numbers (0, -5 and "300"
    // fail, 0.5 passes). The provider accepts only exact enum names and some language codes; "fr"
    // and "iw" leave the default.
    const std::vector<ReadCase> cases = {
        {"no file", std::nullopt, {}, {}, {}, {}, false, {}, defaults},
        {"empty object", QByteArray("{}"), {}, {}, {}, {}, false, {}, defaults},
        {"malformed", QByteArray(R"({"theme_mode":"dark")"), {}, {}, {}, {}, false, {}, defaults},
        {"empty file", QByteArray(""), {}, {}, {}, {}, false, {}, defaults},
        {"array", QByteArray(R"(["theme_mode","dark"])"), {}, {}, {}, {}, false, {}, defaults},
        {"string", QByteArray(R"("dark")"), {}, {}, {}, {}, false, {}, defaults},
        {"invalid values",
         QByteArray(R"({"theme_mode":"Dark","language":"fr","pull_mode":3,"clone_root":"",)"
                    R"("ai_consent":"true","pane_width_sidebar":0})"),
         QStringLiteral("Dark"), QStringLiteral("fr"), {}, {}, false, {}, defaults},
        {"wrong types",
         QByteArray(R"({"theme_mode":true,"language":["de"],"pull_mode":"Rebase","clone_root":5,)"
                    R"("ai_consent":1,"pane_width_sidebar":-5})"),
         {}, {}, QStringLiteral("Rebase"), {}, false, {}, defaults},
        {"width as text", QByteArray(R"({"pane_width_sidebar":"300","language":"iw"})"), {}, QStringLiteral("iw"), {},
         {}, false, {}, defaults},
        {"valid values",
         QByteArray(R"({"theme_mode":"dark","language":"it","pull_mode":"fastForwardOnly",)"
                    R"("clone_root":"/home/jürgen/src","ai_consent":true,"pane_width_sidebar":300})"),
         QStringLiteral("dark"), QStringLiteral("it"), QStringLiteral("fastForwardOnly"),
         QStringLiteral("/home/jürgen/src"), true, 300.0,
         AppPrefs{ThemeMode::dark, QStringLiteral("it"), PullMode::fastForwardOnly}},
        {"explicit defaults", QByteArray(R"({"theme_mode":"system","language":"de","pull_mode":"merge"})"),
         QStringLiteral("system"), QStringLiteral("de"), QStringLiteral("merge"), {}, false, {},
         AppPrefs{ThemeMode::system, QStringLiteral("de"), PullMode::merge}},
        {"other values", QByteArray(R"({"theme_mode":"light","language":"en","pull_mode":"rebase","pane_width_sidebar":0.5})"),
         QStringLiteral("light"), QStringLiteral("en"), QStringLiteral("rebase"), {}, false, 0.5,
         AppPrefs{ThemeMode::light, QStringLiteral("en"), PullMode::rebase}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder f;
        // The first row writes no file, so the folder is never created.
        if (c.file) f.write(*c.file);
        const auto& s = *f.settings;
        EXPECT_EQ(test::await(s.themeMode()), c.theme);
        EXPECT_EQ(test::await(s.languageCode()), c.language);
        EXPECT_EQ(test::await(s.pullMode()), c.pull);
        EXPECT_EQ(test::await(s.cloneRoot()), c.cloneRoot);
        EXPECT_EQ(test::await(s.aiConsent()), c.aiConsent);
        EXPECT_EQ(test::await(s.paneWidth(QStringLiteral("sidebar"))), c.sidebar);
        // A key that no row sets must read as absent.
        EXPECT_EQ(test::await(s.paneWidth(QStringLiteral("details"))), std::nullopt);

        // The provider reads through the same LocalSettings instance, so the request counting also
        // covers its reads.
        ProviderContainer container({localSettingsProvider.overrideWithValue(f.settings)});
        QObject owner;
        EXPECT_EQ(loadedPrefs(f, container, owner), c.prefs);
        // The comparison is with the exact bytes written, so even reformatting the same JSON would
        // count as a write.
        EXPECT_EQ(f.content(), c.file.value_or(QByteArray())) << "reading never writes";
    }
}

// The first write creates the missing folder and stores compact JSON. Setting the clone root to
// nullopt and clearing consent remove their keys instead of storing null or false.
TEST(LocalSettings, WritesCompactJsonAndCreatesTheFolder) {
    SettingsFolder f;
    EXPECT_FALSE(QDir(f.folder).exists());
    test::await(f.settings->setCloneRoot(QStringLiteral("/home/jürgen/src")));
    // The ü is compared as UTF-8 bytes, so the writer must keep non-ASCII characters unescaped and
    // write no spaces.
    EXPECT_EQ(f.content(), QStringLiteral(R"({"clone_root":"/home/jürgen/src"})").toUtf8());
    test::await(f.settings->setAiConsent());
    // A fractional width is stored and read back unchanged.
    test::await(f.settings->setPaneWidth(QStringLiteral("sidebar"), 312.5));
    test::await(f.settings->setCloneRoot(std::nullopt));
    EXPECT_EQ(f.object(), QJsonDocument::fromJson(R"({"ai_consent":true,"pane_width_sidebar":312.5})").object());
    EXPECT_TRUE(test::await(f.settings->aiConsent()));
    EXPECT_EQ(test::await(f.settings->paneWidth(QStringLiteral("sidebar"))), 312.5);
    test::await(f.settings->clearAiConsent());
    EXPECT_EQ(f.object(), QJsonDocument::fromJson(R"({"pane_width_sidebar":312.5})").object());
    EXPECT_FALSE(test::await(f.settings->aiConsent()));
    // Hidden files are listed as well, so a leftover temporary file whose name starts with a dot
    // would show up here.
    EXPECT_EQ(QDir(f.folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("local_settings.json")})
        << "no temporary file is left behind";
}

#ifdef Q_OS_UNIX
TEST(LocalSettings, TheFileIsReplacedWholeNotRewrittenInPlace) {
    // A second name for the old file keeps the old content only when the new content
    // went to a new file that was then renamed over the old name, so an interrupted
    // write can never leave a half-written settings file.
    SettingsFolder f;
    f.write(R"({"theme_mode":"dark"})");
    const QString oldName = f.temp.file(QStringLiteral("old.json"));
    // ::link gives the file a second name (a hard link). Had the writer rewritten the file in
    // place, the content seen through oldName would change as well.
    ASSERT_EQ(::link(QFile::encodeName(f.path()).constData(), QFile::encodeName(oldName).constData()), 0);
    test::await(f.settings->setLanguageCode(QStringLiteral("it")));
    QFile old(oldName);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The old name still holds the old bytes, so the new content went to a different file.
    EXPECT_EQ(old.readAll(), QByteArray(R"({"theme_mode":"dark"})"));
    // The settings name shows the merged object, with the old theme kept and the new language
    // added.
    EXPECT_EQ(f.object(), QJsonDocument::fromJson(R"({"theme_mode":"dark","language":"it"})").object());
}
#endif

// Three kinds of unusable content (an array, a truncated object and JSON null) are all discarded
// by a write, which stores only its own key.
TEST(LocalSettings, NonObjectFilesAreReplacedByAnObjectWithTheWrittenKey) {
    for (const QByteArray& content : {QByteArray(R"([1,2,3])"), QByteArray("{\"theme_mode\":"), QByteArray("null")}) {
        SCOPED_TRACE(content.toStdString());
        SettingsFolder f;
        f.write(content);
        test::await(f.settings->setPullMode(QStringLiteral("rebase")));
        EXPECT_EQ(f.content(), QByteArray(R"({"pull_mode":"rebase"})"));
    }
}

// Twenty-two writes are started without waiting between them. Each is a read-modify-write of the
// whole file, so if one started before the previous one finished, it would read a stale file and
// drop earlier keys.
TEST(LocalSettings, QuickSuccessiveWritesOfDifferentKeysAreAllKept) {
    SettingsFolder f;
    f.write(R"({"unknown":{"kept":[1,2]}})");
    auto sidebar = f.settings->setPaneWidth(QStringLiteral("sidebar"), 280);
    auto details = f.settings->setPaneWidth(QStringLiteral("details"), 360.5);
    std::vector<QFuture<void>> more;
    // i + 1 keeps every width positive, since the read rules reject 0.
    for (int i = 0; i < 20; ++i) more.push_back(f.settings->setPaneWidth(QStringLiteral("p%1").arg(i), i + 1));
    test::await(sidebar);
    test::await(details);
    for (auto& m : more) test::await(m);
    const QJsonObject map = f.object();
    EXPECT_EQ(map.value(QStringLiteral("pane_width_sidebar")).toDouble(), 280.0);
    EXPECT_EQ(map.value(QStringLiteral("pane_width_details")).toDouble(), 360.5);
    // 1 unknown key + sidebar + details + 20 numbered panes = 23, so no key was lost or added.
    EXPECT_EQ(map.size(), 23);
    // A key the settings do not know is kept with its nested value intact.
    EXPECT_EQ(map.value(QStringLiteral("unknown")).toObject(),
              QJsonDocument::fromJson(R"({"kept":[1,2]})").object());
}

TEST(LocalSettings, FileSystemErrorsReachTheCaller) {
    SettingsFolder f;
    // The settings file's place is taken by a folder: it can be neither read nor written.
    QDir().mkpath(f.path());
    // Reading a path that is a folder must throw rather than return defaults.
    EXPECT_THROW(test::await(f.settings->themeMode()), FileSystemException);
    EXPECT_THROW(test::await(f.settings->setAiConsent()), FileSystemException);

    // A folder that cannot be created because a file is in its way.
    test::TempDir temp;
    QFile blocker(temp.file(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder path runs through a regular file, so creating it fails before any settings file
    // is written.
    LocalSettings blocked([&] { return readyFuture(temp.file(QStringLiteral("file/below"))); });
    EXPECT_THROW(test::await(blocked.setCloneRoot(QStringLiteral("/x"))), FileSystemException);
}

TEST(LocalSettings, TheProviderUsesTheApplicationSupportFolder) {
    ProviderContainer container;
    auto settings = container.read(localSettingsProvider);
    // Reading the provider twice gives the same instance.
    EXPECT_EQ(settings, container.read(localSettingsProvider));
    // The support directory is Qt's writable AppDataLocation for this application.
    EXPECT_EQ(test::await(LocalSettings::supportDirectory()),
              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // file() only appends the fixed name to the folder it is given; the folder need not exist.
    EXPECT_EQ(LocalSettings::file(QStringLiteral("/a/b")), QStringLiteral("/a/b/local_settings.json"));
}

// Setting each preference to its default removes that key from the file instead of writing it.
// Unrelated keys, including clone_root and an unknown key, are kept.
TEST(AppPreferences, StoringDefaultsRemovesTheirKeysAndKeepsTheOthers) {
    SettingsFolder f;
    f.write(R"({"theme_mode":"dark","language":"it","pull_mode":"rebase","clone_root":"/src","x-extra":{"a":1}})");
    ProviderContainer container({localSettingsProvider.overrideWithValue(f.settings)});
    QObject owner;
    std::vector<AppPrefs> seen;
    ASSERT_EQ(loadedPrefs(f, container, owner), (AppPrefs{ThemeMode::dark, QStringLiteral("it"), PullMode::rebase}));
    // The watch is added only after the load, so the three notifications counted are the setters'
    // own.
    container.watch(appPreferencesProvider, &owner, [&](const AppPrefs& p) { seen.push_back(p); });

    auto& prefs = container.notifier(appPreferencesProvider);
    test::await(prefs.setThemeMode(ThemeMode::system));
    test::await(prefs.setLocale(std::nullopt));
    test::await(prefs.setPullMode(PullMode::merge));
    // AppPrefs{} equals what the three setters chose: system theme, no language and merge.
    EXPECT_EQ(container.read(appPreferencesProvider), AppPrefs{});
    EXPECT_EQ(seen.size(), 3u) << "every setter notifies at once";
    EXPECT_EQ(f.object(), QJsonDocument::fromJson(R"({"clone_root":"/src","x-extra":{"a":1}})").object());
}

// setLocale stores only the language part of a locale, whether "_" or "-" separates it. "iw" comes
// out as "he". Enum setters store the value's name.
TEST(AppPreferences, SettersStoreNamesAndCanonicalLanguageCodes) {
    struct Case {
        const char* locale;
        QString stored;
    };
    const std::vector<Case> cases = {
        {"de_AT", QStringLiteral("de")}, {"de-CH", QStringLiteral("de")}, {"it_IT", QStringLiteral("it")},
        {"en", QStringLiteral("en")},    {"iw", QStringLiteral("he")},
    };
    SettingsFolder f;
    ProviderContainer container({localSettingsProvider.overrideWithValue(f.settings)});
    QObject owner;
    // Waits for the first load to finish, so every check below sees only the setters' effects.
    loadedPrefs(f, container, owner);
    auto& prefs = container.notifier(appPreferencesProvider);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        test::await(prefs.setLocale(QLocale(QString::fromLatin1(c.locale))));
        EXPECT_EQ(container.read(appPreferencesProvider).language, c.stored);
        EXPECT_EQ(f.object().value(QStringLiteral("language")).toString(), c.stored);
    }
    // Non-default values are written by name, unlike defaults, which remove their key.
    test::await(prefs.setThemeMode(ThemeMode::light));
    test::await(prefs.setPullMode(PullMode::fastForwardOnly));
    EXPECT_EQ(f.object().value(QStringLiteral("theme_mode")).toString(), QStringLiteral("light"));
    EXPECT_EQ(f.object().value(QStringLiteral("pull_mode")).toString(), QStringLiteral("fastForwardOnly"));
    test::await(prefs.setThemeMode(ThemeMode::dark));
    test::await(prefs.setPullMode(PullMode::rebase));
    EXPECT_EQ(f.object().value(QStringLiteral("theme_mode")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(f.object().value(QStringLiteral("pull_mode")).toString(), QStringLiteral("rebase"));
}

TEST(AppPreferences, ASetterDuringTheFirstLoadIsNotUndone) {
    // Three stored values. The setter changes only the pull mode, so theme and language must still
    // come from the file.
    const QByteArray stored = R"({"theme_mode":"dark","pull_mode":"rebase","language":"en"})";
    {
        // Before the load has even started.
        SettingsFolder f;
        f.write(stored);
        ProviderContainer container({localSettingsProvider.overrideWithValue(f.settings)});
        QObject owner;
        container.watch(appPreferencesProvider, &owner, [](const AppPrefs&) {});
        // The setter runs before the load has sent any read, and its value shows in the state at
        // once.
        auto write = container.notifier(appPreferencesProvider).setPullMode(PullMode::fastForwardOnly);
        EXPECT_EQ(container.read(appPreferencesProvider).pullMode, PullMode::fastForwardOnly);
        const AppPrefs loaded = loadedPrefs(f, container, owner);
        test::await(write);
        // The load finished with the stored theme and language, but the setter's fastForwardOnly
        // was not replaced by the stored rebase.
        EXPECT_EQ(loaded, (AppPrefs{ThemeMode::dark, QStringLiteral("en"), PullMode::fastForwardOnly}));

        // Read again from the file, the setter's value is what is stored.
        container.invalidate(appPreferencesProvider);
        EXPECT_EQ(container.read(appPreferencesProvider), AppPrefs{}) << "a rebuild starts from the defaults";
        EXPECT_EQ(loadedPrefs(f, container, owner),
                  (AppPrefs{ThemeMode::dark, QStringLiteral("en"), PullMode::fastForwardOnly}));
    }
    {
        // After the load has asked for the stored pull mode, before it applies it.
        SettingsFolder f;
        f.write(stored);
        ProviderContainer container({localSettingsProvider.overrideWithValue(f.settings)});
        QObject owner;
        container.watch(appPreferencesProvider, &owner, [](const AppPrefs&) {});
        QElapsedTimer timer;
        timer.start();
        while (f.folderRequests < 3 && timer.elapsed() < 30000) QCoreApplication::processEvents();
        // The load has sent its reads; the setter below now runs before the answers are applied.
        ASSERT_EQ(f.folderRequests, 3);
        auto write = container.notifier(appPreferencesProvider).setPullMode(PullMode::fastForwardOnly);
        // Pumping after the write lets the load apply its answers, which must not replace the
        // setter's pull mode.
        test::await(write);
        test::pump(5);
        EXPECT_EQ(container.read(appPreferencesProvider),
                  (AppPrefs{ThemeMode::dark, QStringLiteral("en"), PullMode::fastForwardOnly}));
    }
}

// An unreadable and unwritable path leaves the defaults after loading. A failed write still throws
// to the caller, yet the new value stays in the state.
TEST(AppPreferences, FailuresKeepDefaultsOnLoadAndTheNewValueOnWrite) {
    SettingsFolder f;
    QDir().mkpath(f.path());  // unreadable and unwritable
    ProviderContainer container({localSettingsProvider.overrideWithValue(f.settings)});
    QObject owner;
    container.watch(appPreferencesProvider, &owner, [](const AppPrefs&) {});
    QElapsedTimer timer;
    // Waits for the load's first folder request, then pumps more so the failed reads are handled.
    timer.start();
    while (f.folderRequests < 1 && timer.elapsed() < 30000) test::pump(1);
    test::pump(20);
    EXPECT_EQ(container.read(appPreferencesProvider), AppPrefs{});
    EXPECT_THROW(test::await(container.notifier(appPreferencesProvider).setThemeMode(ThemeMode::dark)),
                 FileSystemException);
    // The state keeps the value the failed setter asked for.
    EXPECT_EQ(container.read(appPreferencesProvider).themeMode, ThemeMode::dark);
}

namespace {

// Two programs that share the settings file: this test program started again,
// running only the child below, which stores its own keys one after another.
const char* const kChildFolder = "ZORVIK_SETTINGS_CHILD_FOLDER";
// Both names are environment variables handed to the child; the child test runs only when the
// folder variable is set.
const char* const kChildPrefix = "ZORVIK_SETTINGS_CHILD_PREFIX";
// Writes per child; the parent expects 1 + 2 × 40 = 81 keys at the end.
constexpr int kChildWrites = 40;

}  // namespace

TEST(LocalSettingsChild, WritesItsKeysInALoop) {
    const QString folder = qEnvironmentVariable(kChildFolder);
    // In a normal run of the suite no folder is set, so the test skips.
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of TwoProcessesKeepEachOthersKeys";
    const QString prefix = qEnvironmentVariable(kChildPrefix);
    // A separate LocalSettings instance per process, sharing nothing with the other process but
    // the file.
    LocalSettings settings([folder] { return readyFuture(folder); });
    for (int i = 0; i < kChildWrites; ++i) {
        // Widths i + 1 run from 1 to 40, all positive so that reads accept them.
        test::await(settings.setPaneWidth(prefix + QString::number(i), i + 1));
        // Reads in between: a read must never see the file missing while the
        // other process replaces it.
        ASSERT_EQ(test::await(settings.paneWidth(prefix + QString::number(i))), double(i + 1));
    }
}

// Starts this program twice as children. Each writes 40 keys under its own prefix into the same
// file, and afterwards neither child's keys nor the existing theme may be missing.
TEST(LocalSettings, TwoProcessesKeepEachOthersKeys) {
    SettingsFolder f;
    f.write(R"({"theme_mode":"dark"})");
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* prefix : {"first", "second"}) {
        // startThisProgram runs only the named test, with the folder and the prefix in its
        // environment.
        auto child = test::startThisProgram(QStringLiteral("LocalSettingsChild.WritesItsKeysInALoop"),
                                            {{QString::fromLatin1(kChildFolder), f.folder},
                                             {QString::fromLatin1(kChildPrefix), QString::fromLatin1(prefix)}});
        ASSERT_TRUE(child);
        children.push_back(std::move(child));
    }
    for (auto& child : children) {
        // Each child gets up to four minutes before the wait gives up.
        ASSERT_TRUE(child->waitForFinished(240000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        // The child's output is printed when it fails, to show which assertion broke.
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
    }
    const QJsonObject map = f.object();
    EXPECT_EQ(map.value(QStringLiteral("theme_mode")).toString(), QStringLiteral("dark"));
    for (const char* prefix : {"first", "second"}) {
        for (int i = 0; i < kChildWrites; ++i) {
            const QString key = QStringLiteral("pane_width_") + QString::fromLatin1(prefix) + QString::number(i);
            EXPECT_EQ(map.value(key).toDouble(), double(i + 1)) << key.toStdString();
        }
    }
    // 1 + 2 × 40 = 81: the original theme key plus every child key, and nothing else.
    EXPECT_EQ(map.size(), 1 + 2 * kChildWrites);
}
