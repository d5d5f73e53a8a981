/*
 * Builds a tree of ref names split at "/", so the sidebar can show refs as folders. buildRefTree
 * walks each name path one segment at a time and gets or makes the matching child through child(),
 * so names with the same prefix share the same folder nodes; the ref is stored on the last node
 * reached. count, children and contains then read the finished tree recursively, and none of them
 * changes it.
 */
#include "features/refs/ref_tree.h"

#include <QStringView>

#include <algorithm>

namespace zorvik {

// The index maps each segment to its position in children_, so a repeated segment reuses its node
// instead of making a duplicate. A new node's position is the size before the append.
RefTreeNode& RefTreeNode::child(const QString& segment, const QString& childPath) {
    const auto found = index_.constFind(segment);
    if (found != index_.constEnd()) return children_[std::size_t(*found)];
    index_.insert(segment, int(children_.size()));
    RefTreeNode& made = children_.emplace_back();
    made.name = segment;
    made.path = childPath;
    made.lowerName_ = segment.toLower();
    return made;
}

RefTreeNode buildRefTree(const QList<std::pair<QString, CommitRef>>& refs) {
    RefTreeNode root;
    for (const auto& [namePath, ref] : refs) {
        RefTreeNode* node = &root;
        QString prefix;
        qsizetype start = 0;
        const qsizetype size = namePath.size();
        // The loop runs while start <= size, so the segment after the last "/" is also read. For
        // "feature/login" (size 13): end 7 gives "feature" and start becomes 8; no "/" follows, so
        // end becomes 13, giving "login"; start becomes 14 and the loop stops.
        while (start <= size) {
            qsizetype end = namePath.indexOf(u'/', start);
            if (end < 0) end = size;
            // An empty segment ("a//b", or a leading or trailing "/") has end == start, so it is
            // skipped and makes no node.
            if (end > start) {
                const QString segment = namePath.mid(start, end - start);
                prefix = prefix.isEmpty() ? segment : prefix + u'/' + segment;
                // Only the node's own children move while it is being filled, never
                // the node itself, so the pointer stays valid.
                node = &node->child(segment, prefix);
            }
            start = end + 1;
        }
        // A path with no segments leaves node at the root, so the root gets the ref. A later pair
        // with the same path overwrites the earlier ref.
        node->ref = ref;
    }
    return root;
}

int RefTreeNode::count() const {
    int total = ref ? 1 : 0;
    for (const RefTreeNode& c : children_) total += c.count();
    return total;
}

std::vector<const RefTreeNode*> RefTreeNode::children() const {
    std::vector<const RefTreeNode*> ordered;
    ordered.reserve(children_.size());
    for (const RefTreeNode& c : children_) ordered.push_back(&c);
    // Stable: names equal after lower-casing keep the order they were met in.
    std::stable_sort(ordered.begin(), ordered.end(), [](const RefTreeNode* a, const RefTreeNode* b) {
        // Nodes that have children (folders) come before leaf nodes.
        if (a->hasChildren() != b->hasChildren()) return a->hasChildren();
        return a->lowerName_ < b->lowerName_;
    });
    return ordered;
}

bool RefTreeNode::contains(const std::function<bool(const CommitRef&)>& test) const {
    if (ref && test(*ref)) return true;
    return std::any_of(children_.begin(), children_.end(), [&](const RefTreeNode& c) { return c.contains(test); });
}

}  // namespace zorvik
