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

// Re-exports the base API's constructors and its page parser, so the benchmark can call the parser
// directly on a response already in hand.
template <typename Api>
struct PageParser : Api {
    using Api::Api;
    using Api::_parsePage;
};

// One hosting family, its fake host name and the loopback fake that serves it; `fake` points into
// a HostingNetwork, so it is valid only while that network lives.
struct Subject {
    RemoteProvider family;
    QString host;
    FakeHostingApi* fake;
};

// Index 0 is GitHub, 1 is GitLab and any other value is Gitea; DenseRange(0, 2) passes 0, 1 and 2,
// giving one row per family.
Subject subjectAt(HostingNetwork& net, int index) {
    switch (index) {
    case 0: return {RemoteProvider::github, QStringLiteral("github.test"), &net.github};
    case 1: return {RemoteProvider::gitlab, QStringLiteral("gitlab.test"), &net.gitlab};
    default: return {RemoteProvider::gitea, QStringLiteral("gitea.test"), &net.gitea};
    }
}

template <typename Api>
void parsePages(benchmark::State& state, const Subject& subject, const HttpResponse& page,
                const RemoteApiSettings& settings) {
    // No client is passed, because only parsing is measured and no request is sent.
    const PageParser<Api> api(nullptr, subject.host, settings);
    for (auto _ : state) {
        QList<RemoteRepo> parsed = api._parsePage(page);
        // Each iteration checks that all 100 entries of the page came back.
        if (parsed.size() != 100) state.SkipWithError("page incomplete");
        benchmark::DoNotOptimize(parsed);
    }
}

}  // namespace

static void ListThousandRepositories(benchmark::State& state) {
    HostingNetwork net;
    const Subject subject = subjectAt(net, int(state.range(0)));
    subject.fake->repos = numberedRepos(1000);
    state.SetLabel(subject.family.label().toStdString() + ", 10 pages");
    // The client is built once, but the API object is rebuilt in every iteration, so each measured
    // listing includes setting it up.
    auto client = net.client();
    for (auto _ : state) {
        auto api = makeApi(subject.family, client, subject.host, net.settings());
        const RemoteRepoList list = awaitTask(api->listRepositories(token));
        if (list.repos.size() != 1000) state.SkipWithError("listing incomplete");
    }
}

static void ParseOnePage(benchmark::State& state) {
    HostingNetwork net;
    const Subject subject = subjectAt(net, int(state.range(0)));
    QJsonArray items;
    const QList<FakeRepo> repos = numberedRepos(100);
    // Each item is built as the fake would send it, with its index and host, so the page has the
    // same shape as one page of the listing.
    for (int i = 0; i < repos.size(); ++i) items.append(subject.fake->repoJson(repos[i], i, subject.host));
    HttpResponse page;
    page.status = 200;
    page.body = QJsonDocument(items).toJson(QJsonDocument::Compact);
    // The label gives the body size in whole KiB, rounded down: 51,000 bytes shows as 49 KiB.
    state.SetLabel(subject.family.label().toStdString() +
                   QStringLiteral(", %1 KiB").arg(page.body.size() / 1024).toStdString());
    // The family chooses which API type parses the page.
    switch (subject.family) {
    case RemoteProvider::github: parsePages<GitHubApi>(state, subject, page, net.settings()); break;
    case RemoteProvider::gitlab: parsePages<GitLabApi>(state, subject, page, net.settings()); break;
    case RemoteProvider::gitea: parsePages<GiteaApi>(state, subject, page, net.settings()); break;
    }
}

BENCHMARK(ListThousandRepositories)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParseOnePage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The application object is created before the benchmarks start and lives for the whole run.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
