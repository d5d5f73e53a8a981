#pragma once

#include <git2.h>

#include <QList>

#include <memory>
#include <optional>

namespace zorvik::git {

// Chooses the "have" lines of a fetch the way the git program's default
// ("consecutive") negotiator does: the local commits newest first by commit date,
// starting from every local ref; the refs the server advertised that are complete
// here are offered without their ancestors (the server has those anyway); a commit
// the server acknowledges takes all its ancestors out of the walk. So a few
// rounds find the newest common commits however many local commits the server
// lacks, and the pack holds only what the wanted refs add to them.
class HaveNegotiator {
public:
    // `advertised`: the ids of the server's refs (peeled entries included).
    HaveNegotiator(git_repository* repo, const QList<git_oid>& advertised);
    ~HaveNegotiator();
    HaveNegotiator(const HaveNegotiator&) = delete;
    HaveNegotiator& operator=(const HaveNegotiator&) = delete;

    // The next commit to offer; none when nothing is left that the server might
    // lack.
    std::optional<git_oid> next();

    // The server has `id`: it and its ancestors are common. Answers whether it was
    // known to be common before.
    bool acknowledge(const git_oid& id);

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace zorvik::git
