/*
 * Chooses which local commits to offer a server as "have" lines during a fetch, walking history
 * newest commit first. The constructor peels the server's advertised ids and the local refs to
 * commits, marks commits complete from the local tips back to the date of the newest advertised
 * commit found here, and queues advertised complete commits as common, then every local tip.
 * next() pops the newest queued commit, queues its parents and passes over commits already common;
 * acknowledge() marks a commit and its known ancestors common so they stop being offered. All
 * state lives in flags on the commits of one map, so calls build on each other until no uncommon
 * commit is left queued.
 */
#include "core/git/transport/have_negotiator.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvik::git {

namespace {

// Uses the first sizeof(size_t) bytes of the id as the hash; object ids are hash output, so those
// bytes already spread well.
struct OidHash {
    size_t operator()(const git_oid& id) const {
        size_t hash = 0;
        // memcpy rather than a cast, so the read needs no alignment.
        std::memcpy(&hash, id.id, sizeof hash);
        return hash;
    }
};

struct OidEqual {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};

// The marks git's negotiator keeps on commits, and "complete": reachable from a
// local ref (as far as the walk from the refs went).
constexpr unsigned kComplete = 1U << 0;
// Common: the server has it. CommonRef: advertised by the server, offered itself but its ancestors
// are not. Seen: queued once. Popped: taken from the queue.
constexpr unsigned kCommon = 1U << 2;
constexpr unsigned kCommonRef = 1U << 3;
constexpr unsigned kSeen = 1U << 4;
constexpr unsigned kPopped = 1U << 5;

// One node per id, owned by the map; parents point at other nodes, which stay valid because
// unordered_map never moves its elements on insertion.
struct Commit {
    git_oid id{};
    git_time_t time = 0;
    unsigned flags = 0;
    bool parsed = false;
    bool missing = false;
    std::vector<Commit*> parents;
};

// Newest commit date first; among equal dates, the one queued first.
struct Queued {
    git_time_t time;
    quint64 order;
    Commit* commit;
    // priority_queue pops the greatest, so the later date comes first; on equal dates the smaller
    // order counts as greater, e.g. orders 3 and 5 at time 100 pop 3 first.
    bool operator<(const Queued& other) const {
        if (time != other.time) return time < other.time;
        return order > other.order;
    }
};

}  // namespace

struct HaveNegotiator::State {
    git_repository* repo = nullptr;
    std::unordered_map<git_oid, Commit, OidHash, OidEqual> commits;
    std::priority_queue<Queued> queue;
    quint64 queued = 0;
    // Queued, not yet popped commits that are not common; at zero the walk has nothing left worth
    // offering.
    int nonCommon = 0;

    Commit* node(const git_oid& id) {
        auto [at, added] = commits.try_emplace(id);
        if (added) at->second.id = id;
        return &at->second;
    }

    // Reads the commit's date and parents once; false when it cannot be read.
    bool parse(Commit* c) {
        // A commit that cannot be read (absent locally) is looked up only once and is never
        // queued.
        if (c->parsed) return !c->missing;
        c->parsed = true;
        git_commit* commit = nullptr;
        if (git_commit_lookup(&commit, repo, &c->id) < 0) {
            git_error_clear();
            c->missing = true;
            return false;
        }
        c->time = git_commit_time(commit);
        const unsigned count = git_commit_parentcount(commit);
        c->parents.reserve(count);
        for (unsigned i = 0; i < count; ++i) c->parents.push_back(node(*git_commit_parent_id(commit, i)));
        git_commit_free(commit);
        return true;
    }

    // The mark is set even when parsing fails, so a missing commit is not tried again; only queued
    // uncommon commits add to nonCommon.
    void push(Commit* c, unsigned mark) {
        if (c->flags & mark) return;
        c->flags |= mark;
        if (!parse(c)) return;
        queue.push({c->time, queued++, c});
        if (!(c->flags & kCommon)) ++nonCommon;
    }

    // Marks the commit (or, with `ancestorsOnly`, only its ancestors) common.
    // Ancestors not yet walked are queued as common, to be passed over.
    void markCommon(Commit* start, bool ancestorsOnly, bool dontParse) {
        if (!start || (start->flags & kCommon)) return;
        std::vector<Commit*> pending{start};
        if (!ancestorsOnly) {
            start->flags |= kCommon;
            // Only a commit still waiting in the queue was counted in nonCommon.
            if ((start->flags & kSeen) && !(start->flags & kPopped)) --nonCommon;
        }
        while (!pending.empty()) {
            Commit* c = pending.back();
            pending.pop_back();
            // A commit not yet walked is queued instead of followed; when next() pops it as
            // common, its parents are marked then.
            if (!(c->flags & kSeen)) {
                push(c, kSeen);
                continue;
            }
            // With dontParse, a commit not yet read stops the walk rather than being loaded.
            if (!c->parsed && !dontParse && !parse(c)) continue;
            for (Commit* parent : c->parents) {
                if (parent->flags & kCommon) continue;
                parent->flags |= kCommon;
                if ((parent->flags & kSeen) && !(parent->flags & kPopped)) --nonCommon;
                pending.push_back(parent);
            }
        }
    }

    Commit* next() {
        while (true) {
            // Stops once every queued commit left is one the server already has.
            if (queue.empty() || nonCommon == 0) return nullptr;
            Commit* c = queue.top().commit;
            queue.pop();
            c->flags |= kPopped;
            if (!(c->flags & kCommon)) --nonCommon;
            unsigned mark = kSeen;
            Commit* offered = c;
            if (c->flags & kCommon) {
                // Not offered, nor are its ancestors.
                offered = nullptr;
                mark = kCommon | kSeen;
            } else if (c->flags & kCommonRef) {
                // Offered, its ancestors not.
                mark = kCommon | kSeen;
            }
            for (Commit* parent : c->parents) {
                if (!(parent->flags & kSeen)) push(parent, mark);
                // Parents of a common commit become common as well, so the walk passes over them.
                if (mark & kCommon) markCommon(parent, true, false);
            }
            if (offered) return offered;
        }
    }

    // The commit an object leads to through tags; null for anything else.
    Commit* peeledCommit(const git_oid& id) {
        git_object* object = nullptr;
        if (git_object_lookup(&object, repo, &id, GIT_OBJECT_ANY) < 0) {
            git_error_clear();
            return nullptr;
        }
        git_object* peeled = nullptr;
        Commit* result = nullptr;
        if (git_object_type(object) == GIT_OBJECT_COMMIT) {
            result = node(id);
        } else if (git_object_type(object) == GIT_OBJECT_TAG &&
                   git_object_peel(&peeled, object, GIT_OBJECT_COMMIT) == 0) {
            result = node(*git_object_id(peeled));
            git_object_free(peeled);
        }
        git_error_clear();
        git_object_free(object);
        // A commit that cannot be read counts as no commit.
        if (result && !parse(result)) return nullptr;
        return result;
    }
};

HaveNegotiator::HaveNegotiator(git_repository* repo, const QList<git_oid>& advertised)
    : _state(std::make_unique<State>()) {
    State& s = *_state;
    s.repo = repo;
    git_odb* odb = nullptr;
    // Without the object database the state stays empty and next() gives nothing.
    if (git_repository_odb(&odb, repo) < 0) {
        git_error_clear();
        return;
    }

    // The server's refs that are here; the newest commit among them tells how far
    // back the walk from the local refs marks commits complete: the clone was in
    // step with the server at some time after it.
    std::vector<Commit*> advertisedHere;
    git_time_t cutoff = 0;
    for (const git_oid& id : advertised) {
        if (!git_odb_exists(odb, &id)) continue;
        Commit* c = s.peeledCommit(id);
        if (!c) continue;
        advertisedHere.push_back(c);
        // Only a ref that points straight at a commit sets the cutoff; for a tag the peeled id
        // differs from the advertised one.
        if (git_oid_equal(&c->id, &id) && c->time > cutoff) cutoff = c->time;
    }
    git_odb_free(odb);

    // The local refs by name, each peeled to its commit.
    std::vector<std::pair<std::string, Commit*>> tips;
    git_reference_iterator* refs = nullptr;
    if (git_reference_iterator_new(&refs, repo) == 0) {
        git_reference* ref = nullptr;
        while (git_reference_next(&ref, refs) == 0) {
            git_reference* resolved = nullptr;
            if (git_reference_resolve(&resolved, ref) == 0) {
                if (const git_oid* target = git_reference_target(resolved)) {
                    if (Commit* c = s.peeledCommit(*target)) tips.emplace_back(git_reference_name(ref), c);
                }
                git_reference_free(resolved);
            }
            git_reference_free(ref);
        }
        git_reference_iterator_free(refs);
    }
    git_error_clear();
    // Sorting by name makes the queue order, and so ties between equal dates, the same on every
    // run.
    std::sort(tips.begin(), tips.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    std::priority_queue<Queued> complete;
    quint64 order = 0;
    for (const auto& tip : tips) {
        if (tip.second->flags & kComplete) continue;
        tip.second->flags |= kComplete;
        complete.push({tip.second->time, order++, tip.second});
    }
    if (cutoff) {
        // With cutoff 1000, a tip dated 1200 whose parent is dated 1100 and grandparent 900: tip
        // and parent are popped, the grandparent is marked complete but its parents are not. With
        // no advertised commit here, only the tips are complete.
        while (!complete.empty() && complete.top().time >= cutoff) {
            Commit* c = complete.top().commit;
            complete.pop();
            for (Commit* parent : c->parents) {
                if (!s.parse(parent) || (parent->flags & kComplete)) continue;
                parent->flags |= kComplete;
                complete.push({parent->time, order++, parent});
            }
        }
    }

    // The server has these: offered without their ancestors.
    for (Commit* c : advertisedHere) {
        // Advertised commits the local walk did not reach are not offered as common refs.
        if (!(c->flags & kComplete) || (c->flags & kSeen)) continue;
        s.push(c, kCommonRef | kSeen);
        s.markCommon(c, true, true);
    }
    // Tips already queued as common refs keep their marks, since push skips a commit that already
    // has kSeen.
    for (const auto& tip : tips) s.push(tip.second, kSeen);
}

HaveNegotiator::~HaveNegotiator() = default;

std::optional<git_oid> HaveNegotiator::next() {
    Commit* c = _state->next();
    if (!c) return std::nullopt;
    return c->id;
}

// Answers whether the commit was already known common before this acknowledgement; its ancestors
// are followed only as far as commits already read.
bool HaveNegotiator::acknowledge(const git_oid& id) {
    Commit* c = _state->node(id);
    const bool known = (c->flags & kCommon) != 0;
    _state->markCommon(c, false, true);
    return known;
}

}  // namespace zorvik::git
