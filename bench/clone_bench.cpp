// Cloning to this device and fetching all clones, against git daemon on loopback.
//
// Clone: the 200,000-commit history of history_bench through the clone dialog
// (credentials, folder, clone with its progress, large-file check, registry
// writes on the embedded cloud) beside `git clone` of the same URL; the dialog's
// progress refreshes per second are reported beside the time.
// Fetch all: 30 clones, each one commit behind, fetched three at a time by the
// fetch-all run beside `git fetch origin` in the 30 folders with `xargs -P3`.
#include "bench_support.h"

#include "core/cloud/cloud_providers.h"
#include "core/device/device_identity.h"
#include "core/storage/clone_locations.h"
#include "core/storage/local_settings.h"
#include "core/storage/secure_storage_provider.h"
#include "core/theme/app_theme.h"
#include "core/async/worker.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/clone/clone_dialog.h"
#include "features/clone/fetch_all.h"
#include "features/repositories/registry_documents.h"
#include "features/repositories/repository_providers.h"
#include "core/git/git_service_provider.h"
#include "core/git/libgit2_git_service.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/loopback_servers.h"
#include "support/test_environment.h"
#include "support/ui_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

using namespace zorvik;
using bench::git;
namespace fields = zorvik::registry_documents;

namespace {

// One signed-in device in a window, over a cloud database and folders of its own.
struct Device {
    // Holds the settings and documents folders made by folder(); the QTemporaryDir deletes them
    // when the Device is destroyed.
    QTemporaryDir root{bench::dataDir() + QStringLiteral("/clone-run-XXXXXX")};
    // Cloud database that the user, the app and the admin writes in FetchAll_Zorvik all go
    // through.
    test::CloudSandbox sandbox;
    // Id of the user created in the constructor; add() registers repositories under it, and
    // FetchAll_Zorvik builds registry paths from it.
    QString uid;
    std::unique_ptr<cloud::CloudApp> app;
    // Declared after app, so it is destroyed before the app whose raw pointer its cloud override
    // holds.
    std::unique_ptr<test::UiWindow> ui;

    // The user is created and signed in before the window and its providers are built, and the
    // folders exist before their paths are captured.
    Device() {
        uid = sandbox.createUser(QStringLiteral("ada@example.com"));
        app = sandbox.app(QStringLiteral("bench"));
        test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.com"));
        const QString settings = folder(QStringLiteral("settings"));
        const QString documents = folder(QStringLiteral("documents"));
        // The overrides point device identity and local settings at the settings folder and clone
        // locations at the documents folder, and keep secure storage in memory.
        ui = std::make_unique<test::UiWindow>(std::vector<Override>{
            cloudAppProvider.overrideWithValue(app.get()),
            deviceIdentityProvider.overrideWith([settings](Ref) { return loadDeviceIdentity(settings); }),
            localSettingsProvider.overrideWith([settings](Ref) {
                // Each time this provider is built it makes a new LocalSettings, whose folder
                // future is already resolved.
                return std::make_shared<LocalSettings>([settings] { return readyFuture(settings); });
            }),
            cloneLocationsProvider.overrideWithValue(
                std::make_shared<CloneLocations>([documents] { return readyFuture(documents); })),
            secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<SecureStorage>(std::make_shared<MemorySecureStorage>()))});
    }
    // mkpath also makes missing parents and succeeds if the folder exists, so repeated calls
    // answer the same path.
    QString folder(const QString& name) const {
        const QString path = root.path() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }
    // The window's own container, so reads here reach the same provider instances the dialog and
    // FetchAll use.
    ProviderContainer& container() { return ui->container; }
    // Waits for the store to record the repository, then builds the entry from the URL rather than
    // reading it back from the store.
    RepoEntry add(const QString& url, const QString& name) {
        test::await(container().read(repositoryStoreProvider)->add(uid, url, name));
        return RepoEntry(RepoEntry::idFor(url), name, url, GitProvider::other);
    }
};

// ---- clone ---------------------------------------------------------------------------

struct CloneSetup {
    // Folder the daemon serves; prepareClone places the bare copy history.git inside it.
    QTemporaryDir served{bench::dataDir() + QStringLiteral("/clone-served-XXXXXX")};
    std::unique_ptr<test::GitDaemon> daemon;
    QString url;
};
// Built once by prepareClone before any benchmark runs, and deleted by main afterwards.
CloneSetup* cloneSetup = nullptr;

void prepareClone() {
    const QString history = bench::historyRepository();
    cloneSetup = new CloneSetup;
    // A bare copy, so the daemon serves it without a working tree.
    git(cloneSetup->served.path(), {"clone", "-q", "--bare", history, cloneSetup->served.path() + "/history.git"});
    cloneSetup->daemon = std::make_unique<test::GitDaemon>(cloneSetup->served.path());
    // Stops the whole run rather than measuring clones against a server that is not listening.
    if (!cloneSetup->daemon->isRunning()) std::abort();
    cloneSetup->url = cloneSetup->daemon->url(QStringLiteral("history.git"));
}

void Clone_Zorvik(benchmark::State& state) {
    // One device and one registry entry serve every iteration; only the cloned folder is removed
    // in between.
    Device device;
    const RepoEntry entry = device.add(cloneSetup->url, QStringLiteral("history"));
    // Folder under the device's documents folder into which this benchmark expects the dialog to
    // clone, removed after each iteration.
    const QString target = device.root.path() + QStringLiteral("/documents/Zorvik/history");
    // Both totals add up over all iterations, so the counter is a rate over all clone time: 2
    // iterations of 30 s with 60 refreshes give 2 per second.
    double seconds = 0;
    int refreshes = 0;
    state.SetLabel("200,000 commits, 50 branches");
    bench::measure(state, RUSAGE_SELF, [&] {
        // Parented to the device window and shown, as a user would open it; it is deleted
        // explicitly after each clone.
        auto* dialog = new CloneDialog(entry, device.ui->window.get());
        dialog->show();
        QElapsedTimer timer;
        // The timer covers only the clone task, not building and showing the dialog.
        timer.start();
        test::awaitTask(dialog->state()._clone(dialog->state().profiles()));
        seconds += timer.elapsed() / 1000.0;
        refreshes += dialog->state().progressRefreshes();
        // Aborts so a failed clone can never be reported as a fast one.
        if (!dialog->cloned()) std::abort();
        // Deleting the dialog and the clone stays out of the timed part.
        state.PauseTiming();
        delete dialog;
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }, false);
    // Guards the division when no time was recorded.
    state.counters["progress_per_s"] = seconds > 0 ? refreshes / seconds : 0;
}

void Clone_Git(benchmark::State& state) {
    QTemporaryDir into(bench::dataDir() + QStringLiteral("/clone-git-XXXXXX"));
    const QString target = into.path() + QStringLiteral("/history");
    // RUSAGE_CHILDREN, because the work happens in the git child process and not in this one.
    bench::measure(state, RUSAGE_CHILDREN, [&] {
        git(into.path(), {"clone", "-q", cloneSetup->url, target});
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }, false);
}

// ---- many refs -----------------------------------------------------------------------
//
// 100,000 refs (60,000 branches and 40,000 tags, a quarter of them annotated) over
// 2,000 small commits: the clone's own ref writing dominates. The engine's clone
// runs through the engine alone (no dialog); both report the bytes the clone's
// refs take on disk (refs/, logs/ and packed-refs, in whole blocks).

constexpr int kManyRefsCommits = 2000;
// With kManyTags this makes 100,000 refs, all pointing into the 2,000 commits.
constexpr int kManyBranches = 60000;
constexpr int kManyTags = 40000;

struct ManyRefsSetup {
    QTemporaryDir served{bench::dataDir() + QStringLiteral("/many-refs-served-XXXXXX")};
    std::unique_ptr<test::GitDaemon> daemon;
    QString url;
};
// Built once by prepareManyRefs, deleted by main.
ManyRefsSetup* manyRefsSetup = nullptr;

QString manyRefsRepository() {
    return bench::ensureRepository(QStringLiteral("many-refs-100k"), [](test::FastImport& s) {
        // A tip of 0 means no parent yet, so the first commit is a root.
        int tip = 0;
        // Advanced by 60 before each commit, so commit times strictly increase.
        qint64 time = 1500000000;
        QList<int> marks;
        for (int n = 0; n < kManyRefsCommits; ++n) {
            // Each commit rewrites one of 20 files with its own number: commit 45 writes f5.txt
            // containing "45\n".
            tip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("commit %1").arg(n), time += 60,
                           tip ? QList<int>{tip} : QList<int>{},
                           {{QStringLiteral("f%1.txt").arg(n % 20), QByteArray::number(n) + '\n'}});
            // marks[n] is the mark of commit n, in creation order.
            marks.append(tip);
        }
        // Branch names are zero-padded to six digits; branch i points at commit (i * 7) % 2000, so
        // branch 300 points at commit 100.
        for (int i = 0; i < kManyBranches; ++i) {
            s.reset(QStringLiteral("refs/heads/topic/t%1").arg(i, 6, 10, QLatin1Char('0')), marks[(i * 7) % kManyRefsCommits]);
        }
        // Lightweight tags cover the indices from 30,000 up to 39,999; tag i points at commit (i *
        // 11) % 2000.
        for (int i = 3 * kManyTags / 4; i < kManyTags; ++i) {
            s.reset(QStringLiteral("refs/tags/light-%1").arg(i), marks[(i * 11) % kManyRefsCommits]);
        }
    }, [](const QString& path) {
        // A quarter of the tags annotated, made in one go by for-each-ref's format.
        const QList<QByteArray> ids = git(path, {"rev-list", "main"}).split('\n');
        // A fixed tagger and time keep the generated tag objects the same on every build.
        const QString tagger = QStringLiteral("Bench <bench@example.com> 1500000000 +0000");
        QByteArray stream;
        // Tag v0 up to v29,999, each from commit (i * 13) % 2000 of rev-list's order, newest
        // first; "data 4" is the 4 bytes of "tag\n".
        for (int i = 0; i < 3 * kManyTags / 4; ++i) {
            const QByteArray id = ids[(i * 13) % kManyRefsCommits];
            stream += "tag v" + QByteArray::number(i) + "\nfrom " + id + "\ntagger " + tagger.toUtf8() +
                      "\ndata 4\ntag\n\n";
        }
        // fast-import reads the commands on stdin; closing the write channel ends the stream, and
        // waitForFinished(-1) waits without a time limit.
        QProcess import;
        import.setWorkingDirectory(path);
        import.start(QStringLiteral("git"), {QStringLiteral("fast-import"), QStringLiteral("--quiet")});
        import.write(stream);
        import.closeWriteChannel();
        import.waitForFinished(-1);
        if (import.exitCode() != 0) std::abort();
        // Moves every loose ref into packed-refs.
        git(path, {"pack-refs", "--all"});
    });
}

void prepareManyRefs() {
    const QString source = manyRefsRepository();
    manyRefsSetup = new ManyRefsSetup;
    // --mirror copies every ref, including the topic branches and tags, into the served
    // repository.
    git(manyRefsSetup->served.path(), {"clone", "-q", "--mirror", source, manyRefsSetup->served.path() + "/many.git"});
    manyRefsSetup->daemon = std::make_unique<test::GitDaemon>(manyRefsSetup->served.path());
    if (!manyRefsSetup->daemon->isRunning()) std::abort();
    manyRefsSetup->url = manyRefsSetup->daemon->url(QStringLiteral("many.git"));
}

// Kilobytes that the files of the clone's refs take on disk.
double refsOnDiskKb(const QString& clone) {
    // Counts st_blocks, the 512-byte units stat reports: 24 blocks come to 12 KB.
    qint64 blocks = 0;
    const QString git = clone + QStringLiteral("/.git");
    const auto add = [&](const QString& file) {
        struct stat st {};
        // A file that cannot be stat'ed, such as a packed-refs that does not exist, adds nothing.
        if (::stat(QFile::encodeName(file).constData(), &st) == 0) blocks += st.st_blocks;
    };
    // Only files are counted, hidden ones included, in every subfolder of refs and logs.
    for (const QString& folder : {QStringLiteral("/refs"), QStringLiteral("/logs")}) {
        QDirIterator it(git + folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) add(it.next());
    }
    add(git + QStringLiteral("/packed-refs"));
    return double(blocks) * 512 / 1024;
}

void CloneManyRefs_Zorvik(benchmark::State& state) {
    // Drives the engine service directly, with no device, dialog or registry.
    const Libgit2GitService service;
    QTemporaryDir into(bench::dataDir() + QStringLiteral("/many-refs-engine-XXXXXX"));
    const QString target = into.path() + QStringLiteral("/many");
    double kb = 0;
    state.SetLabel("100,000 refs, 2,000 commits");
    bench::measure(state, RUSAGE_SELF, [&] {
        test::await(service.clone(nullptr, target, manyRefsSetup->url, nullptr, {}), 3600000);
        state.PauseTiming();
        // Measured after each clone and overwritten, so the counter reports the last iteration.
        kb = refsOnDiskKb(target);
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }, false);
    state.counters["refs_kb"] = kb;
}

void CloneManyRefs_Git(benchmark::State& state) {
    QTemporaryDir into(bench::dataDir() + QStringLiteral("/many-refs-git-XXXXXX"));
    const QString target = into.path() + QStringLiteral("/many");
    double kb = 0;
    bench::measure(state, RUSAGE_CHILDREN, [&] {
        // Same daemon URL as the engine benchmark, so both clones read identical refs.
        git(into.path(), {"clone", "-q", manyRefsSetup->url, target});
        state.PauseTiming();
        kb = refsOnDiskKb(target);
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }, false);
    state.counters["refs_kb"] = kb;
}

// ---- fetch all -----------------------------------------------------------------------

constexpr int kClones = 30;

struct FetchSetup {
    QTemporaryDir root{bench::dataDir() + QStringLiteral("/fetchall-XXXXXX")};
    std::unique_ptr<test::GitDaemon> daemon;
    QString server;
    QString url;
    // Advanced by 60 for each added commit, so commit times keep increasing across grow() calls.
    qint64 time = 1800000000;
    // Number of commits grow() has added, used in the message and in round.txt.
    int round = 0;

    // One commit more on the server's main.
    void grow() {
        // The third call commits "round 3" with round.txt set to "3\n", with main's current tip as
        // its parent, written straight into the bare server.
        test::FastImport s;
        ++round;
        s.commitOnto(QStringLiteral("refs/heads/main"), QStringLiteral("round %1").arg(round), time += 60,
                     QStringLiteral("refs/heads/main^0"),
                     {{QStringLiteral("round.txt"), QByteArray::number(round) + '\n'}});
        if (!s.run(server)) std::abort();
    }
    // Answers root/<set>/c0 to c29, cloning from the daemon only the ones that do not exist, so
    // later calls reuse them; once grow() adds a commit, each clone is one commit behind.
    QStringList clones(const QString& set) {
        QStringList result;
        for (int i = 0; i < kClones; ++i) {
            const QString path = root.path() + QStringLiteral("/%1/c%2").arg(set).arg(i);
            if (!QFileInfo::exists(path)) {
                QDir().mkpath(QFileInfo(path).path());
                git(root.path(), {"clone", "-q", url, path});
            }
            result << path;
        }
        return result;
    }
};
// Built once by prepareFetch, deleted by main.
FetchSetup* fetchSetup = nullptr;

void prepareFetch() {
    fetchSetup = new FetchSetup;
    fetchSetup->server = fetchSetup->root.path() + QStringLiteral("/server.git");
    // The 20,000-commit history of the blame benchmarks as a realistic origin.
    git(fetchSetup->root.path(), {"clone", "-q", "--bare", bench::blameRepository(), fetchSetup->server});
    // The daemon serves root, so server.git is reachable and the clone sets are not under the
    // served name.
    fetchSetup->daemon = std::make_unique<test::GitDaemon>(fetchSetup->root.path());
    if (!fetchSetup->daemon->isRunning()) std::abort();
    fetchSetup->url = fetchSetup->daemon->url(QStringLiteral("server.git"));
}

void FetchAll_Zorvik(benchmark::State& state) {
    Device device;
    const QStringList clones = fetchSetup->clones(QStringLiteral("engine"));
    QList<RepoEntry> entries;
    // The id under which the registry's clone documents are written, read through the same
    // container FetchAll uses.
    const QString deviceId = test::await(device.container().future(deviceIdentityProvider)).id();
    for (int i = 0; i < kClones; ++i) {
        // Appending ?i gives each of the 30 entries its own URL, all still reaching the same
        // server.
        const RepoEntry entry = device.add(fetchSetup->url + QStringLiteral("?%1").arg(i), QStringLiteral("c%1").arg(i));
        // Writing the clone document directly ties each entry to its existing folder on this
        // device, so the run fetches instead of cloning.
        device.sandbox.admin().setDocument(fields::collectionPath(device.uid) + u'/' + entry.id() + QStringLiteral("/clones/") + deviceId,
                                           {{fields::path, clones[i]}});
        entries << entry;
    }
    ProviderContainer& c = device.container();
    state.SetLabel("30 clones one commit behind, 20,000 commits each");
    bench::measure(state, RUSAGE_SELF, [&] {
        // The new server commit is made outside the timed part, so only the fetching is timed.
        state.PauseTiming();
        fetchSetup->grow();
        state.ResumeTiming();
        // A fresh run each iteration, built from the services the window's container provides.
        FetchAll run(c.read(gitServiceProvider), c.read(repositoryStoreProvider), c.read(authProfileServiceProvider),
                     c.read(cloneLocationsProvider), device.uid, deviceId);
        const FetchAllResult result = test::awaitTask(run.run(entries, {}));
        // Aborts unless all 30 clones report a fetch.
        if (result.fetched.size() != kClones) std::abort();
    }, false);
}

void FetchAll_Git(benchmark::State& state) {
    const QStringList clones = fetchSetup->clones(QStringLiteral("git"));
    bench::measure(state, RUSAGE_CHILDREN, [&] {
        state.PauseTiming();
        fetchSetup->grow();
        state.ResumeTiming();
        QProcess xargs;
        // -I{} runs one git per input line with that line as the folder, and -P3 keeps at most
        // three running.
        xargs.start(QStringLiteral("xargs"), {"-P3", "-I{}", "git", "-C", "{}", "fetch", "-q", "origin"});
        xargs.write(clones.join(u'\n').toUtf8() + '\n');
        xargs.closeWriteChannel();
        // Aborts on the 10-minute limit or on a nonzero exit, which xargs gives when any of its
        // commands fails.
        if (!xargs.waitForFinished(600000) || xargs.exitCode() != 0) std::abort();
    }, false);
}

BENCHMARK(Clone_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Clone_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(CloneManyRefs_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(CloneManyRefs_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Each of the 5 iterations adds one server commit, so every fetch has exactly one new commit to
// bring.
BENCHMARK(FetchAll_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FetchAll_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    test::TestEnvironment::setUpProcess();
    // Set before QApplication exists, so the platform choice takes effect; a value already set is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int rc = 0;
    {
        // Scoped so the application, and the setups deleted inside the block, are gone before
        // tearDownProcess runs.
        QApplication application(argc, argv);
        AppTheme::apply(application, AppTheme::cached(false));
        // The setups are prepared here and not at load time, after the application exists.
        rc = bench::runBenchmarks(argc, argv, [] {
            prepareClone();
            prepareManyRefs();
            prepareFetch();
        }, {{"progress refreshes (per s)", "progress_per_s"}, {"refs on disk (KB)", "refs_kb"}});
        // Destroys the daemons and removes the temporary folders while the application still
        // exists.
        delete cloneSetup;
        delete manyRefsSetup;
        delete fetchSetup;
    }
    test::TestEnvironment::tearDownProcess();
    return rc;
}
