#pragma once

#include "core/git/git_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace zorvik {

// What "Delete on the server" deletes for a remote branch or a tag: the name on the
// server, or, for a branch of another remote than "origin", that remote (nothing may
// be deleted then: the engine deletes only on "origin").
struct ServerRefTarget {
    QString name;
    std::optional<QString> foreignRemote;

    friend bool operator==(const ServerRefTarget&, const ServerRefTarget&) = default;
};

// A tag's name is its own. A remote branch belongs to the remote with the longest
// name that, with "/", starts its short name ("origin/team/x": team/x on origin); a
// branch of no known remote is taken by its first segment.
ServerRefTarget serverRefTarget(const CommitRef& ref, const QList<RemoteInfo>& remotes);

// The plan that gives `commitId` the message `message` and replays the rest of
// `range` (oldest first) unchanged: reword for that commit, pick for every other.
QList<RebaseStep> rewordPlan(const QList<CommitNode>& range, const QString& commitId, const QString& message);

}  // namespace zorvik
