#pragma once

// The branch an empty repository's HEAD names on the server. Protocol v0, the
// only one libgit2 speaks, says nothing for a repository without refs; git's
// clone asks in protocol v2 ("ls-refs" with "unborn"), and so does a clone here
// once it found the repository empty: the transports ask for v2 while a probe
// runs on their thread (git:// in its request line, HTTP with the Git-Protocol
// header the caller sends, SSH with the GIT_PROTOCOL variable), and the steered
// transport (fetch_negotiation.h) holds the talk when the server answers in v2
// and hands libgit2 an empty list of refs. A server that answers in v0 tells
// nothing, and libgit2 sees its answer as it is. Engine-internal.

#include <QByteArray>
#include <QList>

#include <optional>
#include <string>

namespace zorvik::git {

// While one lives, the transfers on this thread ask for protocol v2 and what the
// server says of its unborn HEAD is kept here.
class UnbornHeadProbe {
public:
    UnbornHeadProbe();
    ~UnbornHeadProbe();
    UnbornHeadProbe(const UnbornHeadProbe&) = delete;
    UnbornHeadProbe& operator=(const UnbornHeadProbe&) = delete;

    // The full name of the branch ("refs/heads/trunk"); none when the server did
    // not answer in v2 or named none.
    const std::optional<std::string>& target() const { return _target; }

    // For the transports: the probe running on this thread, or null.
    static UnbornHeadProbe* current();
    void found(std::string target) { _target = std::move(target); }

private:
    UnbornHeadProbe* _saved;
    std::optional<std::string> _target;
};

// ---- protocol v2, pure rules ----------------------------------------------------

// git-daemon's request line ("git-upload-pack /path\0host=…\0") with the extra
// parameter that asks for v2; anything else comes back unchanged.
QByteArray withVersion2Parameter(const QByteArray& requestLine);

// Whether `advertisement` (an HTTP service line and its flush may come first)
// is a v2 capability advertisement, whose capabilities then go into `capabilities`
// (one a line, without the line end).
bool isVersion2Advertisement(const QByteArray& advertisement, QList<QByteArray>* capabilities = nullptr);

// The ls-refs command for the capabilities a server advertised: HEAD only, its
// symbolic target, and its target when it is unborn (where the server offers
// that); empty when the server offers no ls-refs.
QByteArray unbornHeadRequest(const QList<QByteArray>& capabilities);

// The ls-refs answer is whole (its closing flush read).
bool isWholeAnswer(const QByteArray& answer);

// The branch the answer names for an unborn HEAD ("unborn HEAD
// symref-target:refs/heads/…"); none for anything else, a malformed answer or a
// name that is no valid branch name.
std::optional<std::string> unbornHeadIn(const QByteArray& answer);

}  // namespace zorvik::git
