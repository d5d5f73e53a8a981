// The hosting client's repository listing: 1,000 repositories (ten pages of 100
// whole objects as each service sends them) from the loopback fakes through the
// CONNECT proxy, TLS included, and the parsing of one such page alone. No git
// program does this work, so these rows have no git figure. Goals: the whole
// listing under 500 ms, parsing and paging under 20 ms per page.
#include "features/hosting/gitea_api.h"
#include "features/hosting/github_api.h"
#include "features/hosting/gitlab_api.h"
#include "support/async_helpers.h"
#include "support/hosting_network.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const QString token = QStringLiteral("secret-token");

template <typename Api>
struct PageParser : Api {
    using Api::Api;
    using Api::_parsePage;
};

struct Family {
    RemoteProvider family;
    QString host;
    FakeHostingApi* (*fake)(HostingNetwork&);
};

Family familyAt(int index) {
    switch (index) {
    case 0: return {RemoteProvider::github, QStringLiteral("github.test"), [](HostingNetwork& n) -> FakeHostingApi* { return &n.github; }};
    case 1: return {RemoteProvider::gitlab, QStringLiteral("gitlab.test"), [](HostingNetwork& n) -> FakeHostingApi* { return &n.gitlab; }};
    default: return {RemoteProvider::gitea, QStringLiteral("gitea.test"), [](HostingNetwork& n) -> FakeHostingApi* { return &n.gitea; }};
    }
}

std::unique_ptr<RemoteApi> makeApi(RemoteProvider family, std::shared_ptr<HttpClient> client, const QString& host,
                                   const RemoteApiSettings& settings) {
    switch (family) {
    case RemoteProvider::github: return std::make_unique<PageParser<GitHubApi>>(client, host, settings);
    case RemoteProvider::gitlab: return std::make_unique<PageParser<GitLabApi>>(client, host, settings);
    case RemoteProvider::gitea: return std::make_unique<PageParser<GiteaApi>>(client, host, settings);
    }
    return nullptr;
}

}  // namespace

static void ListThousandRepositories(benchmark::State& state) {
    HostingNetwork net;
    const Family f = familyAt(int(state.range(0)));
    f.fake(net)->repos = numberedRepos(1000);
    state.SetLabel(f.family.label().toStdString() + ", 10 pages");
    auto client = net.client();
    for (auto _ : state) {
        auto api = makeApi(f.family, client, f.host, net.settings());
        const RemoteRepoList list = awaitTask(api->listRepositories(token));
        if (list.repos.size() != 1000) state.SkipWithError("listing incomplete");
    }
    state.counters["ms/page"] = benchmark::Counter(10.0 * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void ParseOnePage(benchmark::State& state) {
    HostingNetwork net;
    const Family f = familyAt(int(state.range(0)));
    FakeHostingApi* fake = f.fake(net);
    QJsonArray items;
    const QList<FakeRepo> repos = numberedRepos(100);
    for (int i = 0; i < repos.size(); ++i) items.append(fake->repoJson(repos[i], i, f.host));
    HttpResponse page;
    page.status = 200;
    page.body = QJsonDocument(items).toJson(QJsonDocument::Compact);
    page.headers.append(qMakePair(QByteArray("Link"), "<https://" + f.host.toUtf8() + "/next?page=2>; rel=\"next\""));
    state.SetLabel(f.family.label().toStdString() + QStringLiteral(", %1 KiB").arg(page.body.size() / 1024).toStdString());
    auto api = makeApi(f.family, nullptr, f.host, net.settings());
    for (auto _ : state) {
        QList<RemoteRepo> parsed;
        if (f.family == RemoteProvider::github) parsed = static_cast<PageParser<GitHubApi>*>(api.get())->_parsePage(page);
        if (f.family == RemoteProvider::gitlab) parsed = static_cast<PageParser<GitLabApi>*>(api.get())->_parsePage(page);
        if (f.family == RemoteProvider::gitea) parsed = static_cast<PageParser<GiteaApi>*>(api.get())->_parsePage(page);
        benchmark::DoNotOptimize(parsed);
    }
}

BENCHMARK(ListThousandRepositories)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParseOnePage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
