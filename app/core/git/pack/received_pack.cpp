#include "core/git/pack/received_pack.h"

#include "core/git/exit_cleanup.h"
#include "core/git/libgit2_support.h"
#include "core/git/pack/pack_indexer.h"

#include <git2/sys/odb_backend.h>

#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace zorvik::git {

struct ReceivedPacks::State {
    Indexer indexer = Indexer::libgit2;
    std::string packFolder;
    std::set<std::string> before;    // the index files here before the transfer
    std::vector<std::string> names;  // "pack-<checksum>" of each pack written
    bool linksChecked = true;
};

namespace {

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

std::set<std::string> indexNames(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(pathOf(folder), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".idx") == 0) names.insert(name);
    }
    return names;
}

struct IncomingPack {
    git_odb_writepack parent;  // first: libgit2 calls back with its address
    std::shared_ptr<ReceivedPacks::State> state;  // none: a transfer nobody takes back
    std::unique_ptr<PackIndexer> threaded;
    git_indexer* indexer = nullptr;  // libgit2's, when not threaded
    // libgit2's indexer writes the pack under a name of its own making
    // ("pack_git2_" and a random part; the index first as that name with
    // ".idx.lock") until it is complete: a program ended meanwhile must not leave
    // them, nor take anyone else's (git's index-pack makes "tmp_pack_..." here).
    std::vector<ExitCleanup> temporaries;

    ~IncomingPack() { git_indexer_free(indexer); }  // removes what was not committed
};

int incomingAppend(git_odb_writepack* base, const void* data, size_t size, git_indexer_progress* stats) {
    auto* pack = reinterpret_cast<IncomingPack*>(base);
    return pack->threaded ? pack->threaded->append(data, size, stats) : git_indexer_append(pack->indexer, data, size, stats);
}

int incomingCommit(git_odb_writepack* base, git_indexer_progress* stats) {
    auto* pack = reinterpret_cast<IncomingPack*>(base);
    const int rc = pack->threaded ? pack->threaded->commit(stats) : git_indexer_commit(pack->indexer, stats);
    if (rc < 0) return rc;
    pack->temporaries.clear();  // renamed into place: the names are nobody's now
    if (!pack->state) return 0;
    ReceivedPacks::State& state = *pack->state;
    if (pack->threaded) {
        state.names.push_back("pack-" + pack->threaded->name());
        state.linksChecked = state.linksChecked && pack->threaded->linksChecked();
    } else {
        state.names.push_back(std::string("pack-") + git_indexer_name(pack->indexer));
        state.linksChecked = false;
    }
    return 0;
}

void incomingFree(git_odb_writepack* base) { delete reinterpret_cast<IncomingPack*>(base); }

// One per object database, kept as long as it: libgit2 cannot take a backend out
// again. It serves the ReceivedPacks in force, and takes a pack nobody waits for
// as libgit2's pack backend would.
struct ReceivingBackend {
    git_odb_backend parent;  // first: libgit2 calls back with its address
    std::string packFolder;
    std::shared_ptr<ReceivedPacks::State> state;
};

int receivingWritepack(git_odb_writepack** out, git_odb_backend* base, git_odb* odb, git_indexer_progress_cb progress,
                       void* payload) {
    auto* backend = reinterpret_cast<ReceivingBackend*>(base);
    auto pack = std::make_unique<IncomingPack>();
    pack->state = backend->state;
    try {
        if (pack->state && pack->state->indexer == ReceivedPacks::Indexer::threaded) {
            pack->threaded = std::make_unique<PackIndexer>(backend->packFolder, progress, payload);
        } else {
            git_indexer_options options = GIT_INDEXER_OPTIONS_INIT;
            options.progress_cb = progress;
            options.progress_cb_payload = payload;
            // The file is made and listed in one step: a signal's clean-up never
            // meets it unlisted.
            const ExitCleanup::Step step;
            // As libgit2's pack backend makes it: the object database completes a thin pack.
            if (const int rc = git_indexer_new(&pack->indexer, backend->packFolder.c_str(), 0, odb, &options); rc < 0) {
                return rc;
            }
            for (const std::string& name : ExitCleanup::openHere(backend->packFolder, "pack_git2_")) {
                pack->temporaries.emplace_back(ExitCleanup::Kind::file, name);
                pack->temporaries.emplace_back(ExitCleanup::Kind::file, name + ".idx.lock");
            }
        }
    } catch (const std::exception& e) {
        git_error_set_str(GIT_ERROR_NOMEMORY, e.what());
        return -1;
    }
    pack->parent.backend = base;
    pack->parent.append = incomingAppend;
    pack->parent.commit = incomingCommit;
    pack->parent.free = incomingFree;
    *out = &pack.release()->parent;
    return 0;
}

// The backend holds no objects: every lookup passes it by.
int receivingForeach(git_odb_backend*, git_odb_foreach_cb, void*) { return 0; }

void receivingFree(git_odb_backend* base) { delete reinterpret_cast<ReceivingBackend*>(base); }

ReceivingBackend* receivingBackendOf(git_odb* odb) {
    const size_t count = git_odb_num_backends(odb);
    for (size_t i = 0; i < count; ++i) {
        git_odb_backend* present = nullptr;
        if (git_odb_get_backend(&present, odb, i) == 0 && present->writepack == receivingWritepack) {
            return reinterpret_cast<ReceivingBackend*>(present);
        }
    }
    git_error_clear();
    return nullptr;
}

}  // namespace

ReceivedPacks::ReceivedPacks(git_repository* repo, Indexer indexer) : _repo(repo), _state(std::make_shared<State>()) {
    git_buf objects = GIT_BUF_INIT;
    check(git_repository_item_path(&objects, repo, GIT_REPOSITORY_ITEM_OBJECTS));
    _state->packFolder = std::string(objects.ptr, objects.size) + "pack";
    git_buf_dispose(&objects);
    _state->indexer = indexer;
    _state->before = indexNames(_state->packFolder);
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    const Odb odb(rawOdb);
    if (ReceivingBackend* present = receivingBackendOf(odb.get())) {
        present->state = _state;
        return;
    }
    auto* backend = new ReceivingBackend{};
    backend->packFolder = _state->packFolder;
    backend->state = _state;
    if (const int rc = git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION); rc < 0) {
        delete backend;
        check(rc);
    }
    backend->parent.writepack = receivingWritepack;
    backend->parent.foreach = receivingForeach;
    backend->parent.free = receivingFree;
    // Ahead of the pack backend (priority 2), which would otherwise take the pack.
    if (const int rc = git_odb_add_backend(odb.get(), &backend->parent, 100); rc < 0) {
        delete backend;
        check(rc);
    }
}

ReceivedPacks::~ReceivedPacks() {
    git_odb* rawOdb = nullptr;
    if (git_repository_odb(&rawOdb, _repo) < 0) {
        git_error_clear();
        return;
    }
    const Odb odb(rawOdb);
    ReceivingBackend* backend = receivingBackendOf(odb.get());
    if (backend && backend->state == _state) backend->state.reset();
}

bool ReceivedPacks::linksChecked() const { return !_state->names.empty() && _state->linksChecked; }

void ReceivedPacks::discard() noexcept {
    if (_state->names.empty()) return;
    try {
        releaseRepositoryState(_repo);
    } catch (...) {
        // What stays mapped is removed all the same where the system lets it.
    }
    const std::filesystem::path folder = pathOf(_state->packFolder);
    for (const std::string& name : _state->names) {
        // The same bytes received again: the pack is the one that was here.
        if (_state->before.count(name + ".idx")) continue;
        // The index first: without it no reader takes the pack for one.
        for (const char* extension : {".idx", ".pack", ".rev", ".keep"}) {
            std::error_code ignored;
            std::filesystem::remove(folder / pathOf(name + extension), ignored);
        }
    }
    _state->names.clear();
    _state->linksChecked = true;
}

}  // namespace zorvik::git
