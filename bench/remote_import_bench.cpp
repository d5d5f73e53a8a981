// The account import with 1,000 repositories: listing them from the paginated GitHub
// fake on loopback and building the page's rows, one search keystroke over them, and
// registering all 1,000 (three batches) in the embedded cloud while the registry is
// watched.
#include "bench/widget_bench_main.h"

#include "core/cloud/cloud_providers.h"
#include "core/storage/secure_storage_provider.h"
#include "core/ui/navigator.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/hosting/remote_repo_service.h"
#include "features/imports/remote_repos_page.h"
#include "features/repositories/repository_providers.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/hosting_network.h"
#include "support/ui_window.h"

#include <benchmark/benchmark.h>

#include <QLineEdit>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// One user with 1000 repositories on the hosting fake, plus a UI window whose container uses the
// sandbox app, in-memory secure storage and a remote repo service over the fake network. One
// github.test profile is stored for that user.
struct Account {
    Account() {
        // Set first, so every listing the page makes sees all 1000.
        net.github.repos = numberedRepos(1000);
        uid = sandbox.createUser(QStringLiteral("ada@example.com"));
        app = sandbox.app(QStringLiteral("laptop"));
        CloudSandbox::signIn(*app, QStringLiteral("ada@example.com"));
        ui = std::make_unique<UiWindow>(std::vector<Override>{
            cloudAppProvider.overrideWithValue(app.get()),
            secureStorageProvider.overrideWithValue(std::static_pointer_cast<SecureStorage>(secure)),
            remoteRepoServiceProvider.overrideWith([this](Ref ref) {
                return std::make_shared<RemoteRepoService>(ref.watch(authProfileServiceProvider), net.client(),
                                                           net.settings());
            })});
        // Added through the container's auth profile service, the same one the remote repo service
        // watches.
        profile = awaitTask(ui->container.read(authProfileServiceProvider)
                                ->add(uid, QStringLiteral("github.test"), QStringLiteral("alice"),
                                      QStringLiteral("secret-token")));
    }
    RemoteReposPage* open() {
        auto* page = new RemoteReposPage(profile);
        ui->navigator->push(page);
        // Returns once the model holds all 1000 rows, waiting at most 60000 ms.
        waitUntil([&] { return page->model()->rowCount() == 1000; }, 60000);
        return page;
    }

    HostingNetwork net;
    std::shared_ptr<MemorySecureStorage> secure = std::make_shared<MemorySecureStorage>();
    CloudSandbox sandbox;
    QString uid;
    std::unique_ptr<cloud::CloudApp> app;
    std::unique_ptr<UiWindow> ui;
    AuthProfile profile;
};

void ListAndBuildThePage(benchmark::State& state) {
    Account account;
    for (auto _ : state) {
        RemoteReposPage* page = account.open();
        benchmark::DoNotOptimize(page);
        state.PauseTiming();
        // Popping the page and its event turn stay untimed, so each iteration lists and builds
        // afresh.
        account.ui->navigator->pop();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel("1,000 repositories, 10 pages");
}
BENCHMARK(ListAndBuildThePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void SearchKeystroke(benchmark::State& state) {
    Account account;
    RemoteReposPage* page = account.open();
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("remoteImportSearch"));
    // Neighbouring queries always differ, including the wrap from "repo-01" back to "repo-0", so
    // every setText is a change; the cycle narrows and widens the matches.
    const QStringList queries{"repo-0", "repo-00", "repo-0", "repo-", "repo-01"};
    int next = 0;
    for (auto _ : state) {
        field->setText(queries[next++ % queries.size()]);
        // The list lays out and paints what the keystroke changed.
        page->repaint();
    }
    state.SetLabel("1,000 rows; goal under 16 ms");
}
BENCHMARK(SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void AddManyThousandWhileWatched(benchmark::State& state) {
    Account account;
    int size = -1;
    QObject context;
    auto store = account.ui->container.read(repositoryStoreProvider);
    cloud::CloudListener listener =
        store->watch(account.uid, &context, [&](const QList<RepoEntry>& entries) { size = int(entries.size()); });
    int round = 0;
    for (auto _ : state) {
        QList<RegistryItem> items;
        for (int i = 0; i < 1000; ++i) {
            // The round number keeps each iteration's 1000 URLs new.
            items << RegistryItem{QString(), QStringLiteral("https://github.test/round%1/repo-%2.git").arg(round).arg(i)};
        }
        ++round;
        // Every item is registered under the account's profile id.
        const int written = await(store->addMany(account.uid, items, account.profile.id));
        if (written != 1000) state.SkipWithError("not all written");
    }
    state.SetLabel("three batches; goal under 1 s");
}
// Three fixed iterations, each adding 1000 more entries to the watched registry.
BENCHMARK(AddManyThousandWhileWatched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return bench::widgetBenchMain(argc, argv);
}
