/*
 * Maps a ref to the name deleted on the server, and builds a rebase plan that rewords one commit;
 * both are pure functions of their arguments.
 */
#include "features/workspace/ref_op_rules.h"

namespace zorvik {

ServerRefTarget serverRefTarget(const CommitRef& ref, const QList<RemoteInfo>& remotes) {
    if (ref.kind != RefKind::remoteBranch) return {ref.name, std::nullopt};
    QString remote;
    for (const RemoteInfo& r : remotes) {
        // Keeps the longest matching remote: with "origin" and "origin/team", "origin/team/x" goes
        // to "origin/team" with name "x".
        if (r.name.size() > remote.size() && ref.name.startsWith(r.name + u'/')) remote = r.name;
    }
    // "up/feat" gives "up"; a name without "/" gives itself, leaving the name empty.
    if (remote.isEmpty()) remote = ref.name.section(u'/', 0, 0);
    const QString name = ref.name.mid(remote.size() + 1);
    if (remote != QLatin1String("origin")) return {name, remote};
    return {name, std::nullopt};
}

QList<RebaseStep> rewordPlan(const QList<CommitNode>& range, const QString& commitId, const QString& message) {
    QList<RebaseStep> plan;
    plan.reserve(range.size());
    for (const CommitNode& c : range) {
        // If no commit matches, every step is a pick.
        if (c.id == commitId) {
            plan.append({c.id, RebaseAction::reword, message});
        } else {
            plan.append({c.id, RebaseAction::pick, std::nullopt});
        }
    }
    return plan;
}

}  // namespace zorvik
