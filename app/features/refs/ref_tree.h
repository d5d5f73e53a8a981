#pragma once

#include "core/git/git_models.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zorvik {

// One node of a tree of ref names split at "/": a folder, a ref, or both (a name
// that is also the prefix of other names). A plain value built afresh for every
// display; it holds nothing beyond one build.
struct RefTreeNode {
    QString name;  // the path segment; empty for the root
    QString path;  // the segments from the root down to here joined by "/"; empty for the root
    std::optional<CommitRef> ref;

    // The children, one per distinct segment, in the order they were first met.
    const std::vector<RefTreeNode>& childMap() const { return children_; }
    bool hasChildren() const { return !children_.empty(); }

    // The number of refs at and below this node.
    int count() const;
    // The children in display order: nodes with children of their own first, then
    // the others, each group by lower-cased name; a new list on every call.
    std::vector<const RefTreeNode*> children() const;
    // Whether this node's ref or any ref below it passes `test`.
    bool contains(const std::function<bool(const CommitRef&)>& test) const;

private:
    friend RefTreeNode buildRefTree(const QList<std::pair<QString, CommitRef>>& refs);
    RefTreeNode& child(const QString& segment, const QString& childPath);

    QString lowerName_;
    std::vector<RefTreeNode> children_;
    QHash<QString, int> index_;  // segment -> position in children_
};

// The tree of (name path, ref) pairs, in list order: empty segments are skipped, a
// later pair with the same path replaces the earlier ref, and a path without any
// segment sets the root's ref.
RefTreeNode buildRefTree(const QList<std::pair<QString, CommitRef>>& refs);

}  // namespace zorvik
