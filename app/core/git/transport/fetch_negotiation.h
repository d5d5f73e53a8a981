#pragma once

#include <git2.h>
#include <git2/sys/transport.h>

#include <QByteArray>
#include <QList>

namespace zorvik::git {

// libgit2 1.5 negotiates a fetch poorly: it offers the commits it has in a poor
// order (the tips of all local refs by date, reversed, so the first "have" lines
// name the oldest tag or branch and its ancestors), takes the first
// acknowledgement as enough and gives up after 256 haves. The server then sends
// everything newer than some old commit: a fetch of a few new commits could bring
// most of the history. The transports below take the negotiation over where the
// server speaks multi_ack_detailed: libgit2's first round is replaced by the
// git program's negotiation (HaveNegotiator, git's schedule of rounds, its
// handling of acknowledgements), libgit2 is answered so that it closes the talk,
// and its closing request is replaced by the one that tells the server what is
// common. Otherwise only the first batch of haves is reordered, newest first.

// A git_transport_cb for git_transport_register: libgit2's smart transport over
// the subtransport `param` (a git_smart_subtransport_definition that outlives the
// registration), with the negotiation of every fetch steered.
int steeredSmartTransport(git_transport** out, git_remote* owner, void* param);

// Registers git://, http:// and https:// as libgit2's own subtransports, steered.
// Called once, right after libgit2 is initialised.
void registerSteeredTransports();

// The request with its "have" lines replaced, in the same number, by `newest`
// first and then the request's own haves not among them. Answers the request
// unchanged when it has no have lines.
QByteArray withNewestHavesFirst(const QByteArray& request, const QList<QByteArray>& newest);

// The ref advertisement `advertisement` (pkt-lines up to and including the flush
// that ends the list of refs; an HTTP service line with its flush may come first)
// without the refs that no repository could store: a name with a part longer than
// a file name may be. libgit2 would fetch such a ref and then fail the whole
// transfer on writing it; like refs with invalid names, it is left out. The
// capabilities of a dropped first line go with the next line kept. Refs that the
// negative refspecs `leftOutPatterns` match (see excluded_refs.h) go as well.
QByteArray withoutUnstorableRefs(const QByteArray& advertisement, const QList<QByteArray>& leftOutPatterns = {});

// The length of the advertisement at the start of `data` (through the flush that
// ends the refs), or -1 while it is not complete.
qsizetype advertisementLength(const QByteArray& data);

// advertisementLength for an advertisement that arrives a piece at a time: each
// call is given everything received so far (the same bytes, longer) and reads on
// from where the last call stopped; once found, the length stays.
class AdvertisementScan {
public:
    qsizetype lengthIn(const QByteArray& data);

private:
    qsizetype _end = -1;
    qsizetype _at = 0;  // the start of the first line not yet whole
    bool _first = true;
    bool _serviceLine = false;
};

// libgit2 asks every server for the tags that point into the pack it gets
// ("include-tag"), whatever the fetch's tag option says: with --no-tags (or
// --tags, which names the tags it wants) git does not, and tag objects no ref
// leads to arrived. While one of these lives, the fetches on this thread ask for
// such tags only when `follow`.
class TagFollowing {
public:
    explicit TagFollowing(bool follow);
    ~TagFollowing();
    TagFollowing(const TagFollowing&) = delete;
    TagFollowing& operator=(const TagFollowing&) = delete;

private:
    bool _saved;
};

// A fetch's negative refspecs ("^refs/heads/skip*", without the "^"): git takes
// the refs they match out of the fetch before it asks for anything, so it neither
// writes nor follows them, and objects only they lead to stay on the server.
// libgit2 does not know them. While one of these lives, the fetches on this
// thread see the server's refs without those the patterns match.
class RefsLeftOut {
public:
    explicit RefsLeftOut(QList<QByteArray> patterns);
    ~RefsLeftOut();
    RefsLeftOut(const RefsLeftOut&) = delete;
    RefsLeftOut& operator=(const RefsLeftOut&) = delete;

private:
    QList<QByteArray> _saved;
};

// `request` (pkt-lines) with the capability include-tag taken from its first
// want line; unchanged when it has none.
QByteArray withoutIncludeTag(const QByteArray& request);

// Whether the ref advertisement `advertisement` says that the server's history
// is shallow (a "shallow" line: commits whose parents it does not have).
bool advertisesShallowHistory(const QByteArray& advertisement);

// How many steered streams exist right now; every transfer frees its own.
int steeredStreamsAlive();

// The hexadecimal ids of up to `count` commits reachable from the repository's
// refs, newest commit date first.
QList<QByteArray> newestLocalCommits(git_repository* repo, int count);

}  // namespace zorvik::git
