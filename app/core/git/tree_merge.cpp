#include "core/git/tree_merge.h"

#include "core/git/abbreviated_id.h"

#include "core/git/libgit2_support.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace zorvik::git {

namespace {

using Slot = std::optional<TreeSlot>;

bool same(const Slot& a, const Slot& b) {
    if (!a || !b) return !a && !b;
    return a->mode == b->mode && git_oid_equal(&a->id, &b->id);
}

bool sameObject(const Slot& a, const Slot& b) {
    return a && b && git_oid_equal(&a->id, &b->id);
}

Slot slotOf(const git_diff_file& file) {
    if (!(file.flags & GIT_DIFF_FLAG_EXISTS) && git_oid_is_zero(&file.id)) return std::nullopt;
    return TreeSlot{file.mode, file.id};
}

QByteArray dirname(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

QByteArray basename(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

std::string workingTreeKey(const std::string& workdir) {
    const QString path = QString::fromStdString(workdir);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return (canonical.isEmpty() ? QDir::cleanPath(path) : canonical).toStdString();
}

// The rename limits merges ran short of, by working tree, until someone takes them.
struct NeededLimits {
    std::mutex mutex;
    std::map<std::string, int> byTree;
};

NeededLimits& neededLimits() {
    static NeededLimits limits;
    return limits;
}

void noteNeededRenameLimit(git_repository* repo, int limit) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return;
    NeededLimits& limits = neededLimits();
    const std::lock_guard guard(limits.mutex);
    int& noted = limits.byTree[workingTreeKey(workdir)];
    noted = std::max(noted, limit);
}

enum class DirectoryRenames { none, conflict, apply };

// The settings git's merge reads from the configuration.
struct Settings {
    int renameLimit = 7000;
    DirectoryRenames directoryRenames = DirectoryRenames::conflict;
    bool diff3 = false;
    bool zdiff3 = false;
};

std::optional<QByteArray> configString(git_config* config, const char* name) {
    git_buf buf = GIT_BUF_INIT;
    if (git_config_get_string_buf(&buf, config, name) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    QByteArray text(buf.ptr, qsizetype(buf.size));
    git_buf_dispose(&buf);
    return text;
}

Settings readSettings(git_repository* repo) {
    Settings settings;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return settings;
    }
    const Config config(raw);
    int32_t limit = 0;
    if (git_config_get_int32(&limit, config.get(), "merge.renamelimit") == 0 ||
        git_config_get_int32(&limit, config.get(), "diff.renamelimit") == 0) {
        // As git's merge takes it: nothing above zero means its own default.
        if (limit > 0) settings.renameLimit = limit;
    }
    git_error_clear();
    if (const auto value = configString(config.get(), "merge.directoryrenames")) {
        int boolean = 0;
        if (git_config_parse_bool(&boolean, value->constData()) == 0) {
            settings.directoryRenames = boolean ? DirectoryRenames::apply : DirectoryRenames::none;
        } else if (value->compare("conflict", Qt::CaseInsensitive) == 0) {
            settings.directoryRenames = DirectoryRenames::conflict;
        }
        git_error_clear();
    }
    if (const auto style = configString(config.get(), "merge.conflictstyle")) {
        settings.diff3 = *style == "diff3";
        settings.zdiff3 = *style == "zdiff3";
    }
    return settings;
}

// One side's changes against the base: every path it changed with what it holds
// there now (none where it has no entry), and its renames.
struct SideChanges {
    std::map<QByteArray, Slot> after;
    std::map<QByteArray, QByteArray> renamedTo;  // source -> target
    std::map<QByteArray, QByteArray> renamedFrom;  // target -> source
};

// What a path holds on the three sides as the merge meets it, and where each came
// from; renames bring a source's entries to their target.
struct PathState {
    std::array<Slot, 3> stages;
    std::array<QByteArray, 3> names;
    bool renamed = false;  // the stages came together by a rename: no shortcut by equal entries
    bool locationConflict = false;
    bool movedAway = false;  // a rename took its entries to the target
    int asideFrom = 0;  // the side whose file a folder moved aside
};

class Merger {
public:
    Merger(git_repository* repo, const Settings& settings, const MergeNames& names, int depth)
        : repo_(repo), settings_(settings), names_(names), depth_(depth) {}

    TreeMerge run(const git_tree* base, const git_tree* ours, const git_tree* theirs) {
        trees_ = {base, ours, theirs};
        const std::array<Diff, 2> diffs = {diffOf(1), diffOf(2)};
        for (int side = 1; side <= 2; ++side) sides_[side - 1] = changesOf(diffs[side - 1].get(), diffs[2 - side].get());
        if (settings_.directoryRenames != DirectoryRenames::none) moveIntoRenamedDirectories();
        collectPaths();
        takeRenames();
        // A file that meets a folder waits until the folder's own paths are merged:
        // whether the folder stays decides where the file goes.
        std::vector<QByteArray> meetingFolders;
        for (auto& [path, state] : paths_) {
            if (keepsFile(state) && folderInAnyTree(path)) {
                meetingFolders.push_back(path);
                continue;
            }
            settle(path, state);
        }
        for (auto it = meetingFolders.rbegin(); it != meetingFolders.rend(); ++it) moveAsideFromFolder(*it);
        TreeMerge result;
        std::sort(conflicts_.begin(), conflicts_.end(),
                  [](const MergeConflict& x, const MergeConflict& y) { return x.path < y.path; });
        result.conflicts = std::move(conflicts_);
        result.clean = clean_ && result.conflicts.empty();
        result.tree = buildTree();
        for (const auto& [path, lines] : messages_) result.messages += lines;
        if (neededLimit_ > 0) {
            // Only the merge the operation asked for speaks, not those building its ancestor.
            if (depth_ == 0) noteNeededRenameLimit(repo_, neededLimit_);
            result.messages += "warning: exhaustive rename detection was skipped due to too many files.";
            result.messages += "warning: you may want to set your merge.renamelimit variable to at least " +
                               QByteArray::number(neededLimit_) + " and retry the command.";
        }
        return result;
    }

private:
    const QByteArray& sideName(int side) const { return side == 1 ? names_.ours : names_.theirs; }

    void say(const QByteArray& path, const QByteArray& line) { messages_[path].append(line); }

    Slot entryIn(int stage, const QByteArray& path) const {
        if (!trees_[stage]) return std::nullopt;
        git_tree_entry* raw = nullptr;
        if (git_tree_entry_bypath(&raw, const_cast<git_tree*>(trees_[stage]), path.constData()) < 0) {
            git_error_clear();
            return std::nullopt;
        }
        const TreeEntry entry(raw);
        return TreeSlot{uint32_t(git_tree_entry_filemode(entry.get())), *git_tree_entry_id(entry.get())};
    }

    Diff diffOf(int side) {
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
        git_diff* raw = nullptr;
        check(git_diff_tree_to_tree(&raw, repo_, const_cast<git_tree*>(trees_[0]), const_cast<git_tree*>(trees_[side]),
                                    &options));
        return Diff(raw);
    }

    // The side's changes, renames found as git's merge finds them: exact ones
    // always, similar ones unless the candidates exceed the rename limit. Like
    // git, only sources that matter count: those the other side changed, and
    // (for renamed folders) those in a folder where the other side added files.
    SideChanges changesOf(git_diff* diff, git_diff* otherDiff) {
        const size_t count = git_diff_num_deltas(diff);
        std::set<QByteArray> touchedThere;
        std::set<QByteArray> foldersAddedTo;
        for (size_t i = 0; i < git_diff_num_deltas(otherDiff); ++i) {
            const git_diff_delta* delta = git_diff_get_delta(otherDiff, i);
            if (delta->status == GIT_DELTA_ADDED) {
                for (QByteArray dir = dirname(delta->new_file.path); !dir.isEmpty(); dir = dirname(dir)) {
                    if (!foldersAddedTo.insert(dir).second) break;
                }
            } else {
                touchedThere.insert(QByteArray(delta->old_file.path));
            }
        }
        const bool byFolder = settings_.directoryRenames != DirectoryRenames::none;
        // Candidates left after the exact pairs, as git counts them against the limit.
        std::unordered_map<std::string, std::pair<int, int>> byContent;
        int deleted = 0;
        int added = 0;
        int relevant = 0;
        for (size_t i = 0; i < count; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff, i);
            if (delta->status == GIT_DELTA_DELETED) {
                ++deleted;
                ++byContent[std::string(reinterpret_cast<const char*>(delta->old_file.id.id), GIT_OID_RAWSZ)].first;
                const QByteArray path(delta->old_file.path);
                if (touchedThere.count(path) || (byFolder && foldersAddedTo.count(dirname(path)))) ++relevant;
            } else if (delta->status == GIT_DELTA_ADDED) {
                ++added;
                ++byContent[std::string(reinterpret_cast<const char*>(delta->new_file.id.id), GIT_OID_RAWSZ)].second;
            }
        }
        if (deleted > 0 && added > 0) {
            int targets = added;
            for (const auto& [id, pair] : byContent) targets -= std::min(pair.first, pair.second);
            git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
            find.flags = GIT_DIFF_FIND_RENAMES;
            find.rename_threshold = 50;
            // libgit2's own limit counts the candidates tried per file: never the stop.
            find.rename_limit = count + 1;
            const uint64_t limit = uint64_t(settings_.renameLimit);
            if (relevant > 0 && targets > 0 && uint64_t(relevant) * uint64_t(targets) > limit * limit) {
                find.flags |= GIT_DIFF_FIND_EXACT_MATCH_ONLY;
                neededLimit_ = std::max(neededLimit_, std::max(relevant, targets));
            }
            check(git_diff_find_similar(diff, &find));
        }
        SideChanges changes;
        const size_t found = git_diff_num_deltas(diff);
        for (size_t i = 0; i < found; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff, i);
            const QByteArray oldPath(delta->old_file.path);
            const QByteArray newPath(delta->new_file.path);
            switch (delta->status) {
            case GIT_DELTA_DELETED: changes.after[oldPath] = std::nullopt; break;
            case GIT_DELTA_RENAMED:
                changes.after[oldPath] = std::nullopt;
                changes.after[newPath] = slotOf(delta->new_file);
                changes.renamedTo[oldPath] = newPath;
                changes.renamedFrom[newPath] = oldPath;
                baseOf_[oldPath] = slotOf(delta->old_file);
                continue;
            default: changes.after[newPath] = slotOf(delta->new_file); break;
            }
            if (delta->status != GIT_DELTA_ADDED) baseOf_[oldPath] = slotOf(delta->old_file);
        }
        return changes;
    }

    // Whether the folder `dir` of the base is gone on `side`.
    bool folderRemoved(int side, const QByteArray& dir) {
        auto& known = removedFolders_[side - 1];
        if (const auto it = known.find(dir); it != known.end()) return it->second;
        bool removed = false;
        if (!dir.isEmpty() && entryIn(0, dir)) removed = !entryIn(side, dir);
        known.emplace(dir, removed);
        return removed;
    }

    // The folders `side` renamed, as git reads them from its renames: each rename
    // votes for its folder (and the folders above it, as long as their names agree)
    // going to the rename's folder; the folder must be gone on that side, and only
    // a majority decides.
    // The folders `side` renamed, as far as they matter: like git, only a folder
    // the other side put a file straight into counts as renamed (`addedInto`).
    std::map<QByteArray, QByteArray> renamedFolders(int side, const std::set<QByteArray>& addedInto) {
        std::map<QByteArray, std::map<QByteArray, int>> votes;
        for (const auto& [source, target] : sides_[side - 1].renamedTo) {
            QByteArray from = dirname(source);
            QByteArray to = dirname(target);
            if (from == to) continue;
            for (;;) {
                if (addedInto.count(from) && folderRemoved(side, from)) ++votes[from][to];
                if (from.isEmpty() || to.isEmpty() || basename(from) != basename(to)) break;
                from = dirname(from);
                to = dirname(to);
                if (from == to) break;
            }
        }
        std::map<QByteArray, QByteArray> renames;
        for (const auto& [from, targets] : votes) {
            int best = 0;
            int ties = 0;
            QByteArray chosen;
            for (const auto& [to, count] : targets) {
                if (count > best) {
                    best = count;
                    chosen = to;
                    ties = 0;
                } else if (count == best) {
                    ++ties;
                }
            }
            if (ties > 0) {
                clean_ = false;
                say(from, "CONFLICT (directory rename split): Unclear where to rename " + from +
                              " to; it was renamed to multiple other directories, with no destination getting a "
                              "majority of the files.");
                continue;
            }
            renames.emplace(from, chosen);
        }
        return renames;
    }

    // Files the other side added (or renamed) into a folder that one side renamed
    // follow the folder, as git moves them.
    void moveIntoRenamedDirectories() {
        // The folders each side put new files straight into (files the other side
        // does not have either).
        std::array<std::set<QByteArray>, 2> addedInto;
        for (int side = 1; side <= 2; ++side) {
            for (const auto& [path, slot] : sides_[side - 1].after) {
                if (slot && !baseOf_.count(path) && !entryIn(3 - side, path)) addedInto[side - 1].insert(dirname(path));
            }
        }
        std::array<std::map<QByteArray, QByteArray>, 2> renames = {renamedFolders(1, addedInto[1]),
                                                                     renamedFolders(2, addedInto[0])};
        // A folder both sides renamed is left to the renames of its files.
        for (auto it = renames[0].begin(); it != renames[0].end();) {
            if (renames[1].erase(it->first)) {
                it = renames[0].erase(it);
            } else {
                ++it;
            }
        }
        for (int side = 1; side <= 2; ++side) {
            const auto& folders = renames[2 - side];  // the other side's renamed folders
            if (folders.empty()) continue;
            SideChanges& changes = sides_[side - 1];
            std::vector<std::pair<QByteArray, QByteArray>> moves;
            for (const auto& [path, slot] : changes.after) {
                if (!slot || baseOf_.count(path)) continue;  // only what is new on this side
                for (QByteArray dir = dirname(path); !dir.isEmpty(); dir = dirname(dir)) {
                    const auto found = folders.find(dir);
                    if (found == folders.end()) continue;
                    const QByteArray rest = path.mid(dir.size() + 1);
                    moves.emplace_back(path, found->second.isEmpty() ? rest : found->second + '/' + rest);
                    break;
                }
            }
            const QByteArray& mover = sideName(side);
            const QByteArray& folderSide = sideName(3 - side);
            for (const auto& [from, to] : moves) {
                // Only what the moving side itself has there stands in the way (git's
                // path_in_way): a file the renaming side put at that path meets the
                // moved one as an add/add.
                if (entryIn(side, to)) {
                    clean_ = false;
                    say(to, "CONFLICT (implicit dir rename): Existing file/dir at " + to +
                                " in the way of implicit directory rename(s) putting the following path(s) there: " +
                                from + ".");
                    continue;
                }
                changes.after[to] = changes.after[from];
                changes.after.erase(from);
                movedFrom_.insert(from);
                QByteArray source;
                if (const auto renamed = changes.renamedFrom.find(from); renamed != changes.renamedFrom.end()) {
                    source = renamed->second;
                    changes.renamedFrom.erase(renamed);
                    changes.renamedFrom[to] = source;
                    changes.renamedTo[source] = to;
                }
                const QByteArray what = source.isEmpty() ? from + " added in " + mover + " inside"
                                                         : source + " renamed to " + from + " in " + mover + ", inside";
                if (settings_.directoryRenames == DirectoryRenames::apply) {
                    say(to, "Path updated: " + what + " a directory that was renamed in " + folderSide +
                                "; moving it to " + to + ".");
                } else {
                    moved_.insert(to);
                    say(to, "CONFLICT (file location): " + what + " a directory that was renamed in " + folderSide +
                                ", suggesting it should perhaps be moved to " + to + ".");
                }
            }
        }
    }

    Slot baseAt(const QByteArray& path) const {
        const auto it = baseOf_.find(path);
        return it == baseOf_.end() ? Slot() : it->second;
    }

    void collectPaths() {
        for (const SideChanges& changes : sides_) {
            for (const auto& [path, slot] : changes.after) {
                if (paths_.count(path)) continue;
                PathState state;
                state.stages[0] = baseAt(path);
                for (int side = 1; side <= 2; ++side) {
                    const auto& after = sides_[side - 1].after;
                    const auto it = after.find(path);
                    state.stages[side] = it == after.end() ? state.stages[0] : it->second;
                }
                state.names = {path, path, path};
                state.locationConflict = moved_.count(path) > 0;
                paths_.emplace(path, std::move(state));
            }
        }
        // What followed a renamed folder leaves the place where its side put it.
        for (const QByteArray& path : movedFrom_) {
            if (paths_.count(path)) continue;
            PathState state;
            state.movedAway = true;
            paths_.emplace(path, std::move(state));
        }
    }

    // Brings each rename's source entries to its target, as git pairs them.
    void takeRenames() {
        std::set<QByteArray> done;
        for (int side = 1; side <= 2; ++side) {
            const int other = 3 - side;
            for (const auto& [source, target] : sides_[side - 1].renamedTo) {
                if (done.count(source)) continue;
                done.insert(source);
                const auto& otherRenames = sides_[other - 1].renamedTo;
                const auto both = otherRenames.find(source);
                PathState& from = paths_[source];
                PathState& to = paths_[target];
                if (both != otherRenames.end()) {
                    if (both->second == target) {
                        to.stages[0] = from.stages[0];
                        to.names[0] = source;
                        to.renamed = true;
                        from.movedAway = true;
                    } else {
                        renamedBothWays(source, side == 1 ? target : both->second,
                                        side == 1 ? both->second : target);
                    }
                    continue;
                }
                const Slot otherAtSource = from.stages[other];
                const bool deletedThere = !otherAtSource;
                if (!to.stages[0] && to.stages[other]) {
                    // The other side has its own file at the target (added, or renamed
                    // there too): an add/add at the target, this side's entry carrying
                    // what the other side changed in the source.
                    if (deletedThere) {
                        renamedDeleted(source, target, side);
                    } else {
                        collide(source, target, side);
                    }
                    continue;
                }
                to.stages[0] = from.stages[0];
                to.names[0] = source;
                to.stages[other] = otherAtSource;
                to.names[other] = source;
                to.renamed = true;
                if (deletedThere) renamedDeleted(source, target, side);
                from.movedAway = true;
            }
        }
    }

    void renamedDeleted(const QByteArray& source, const QByteArray& target, int side) {
        paths_[target].locationConflict = true;
        say(target, "CONFLICT (rename/delete): " + source + " renamed to " + target + " in " + sideName(side) +
                        ", but deleted in " + sideName(3 - side) + ".");
    }

    void collide(const QByteArray& source, const QByteArray& target, int side) {
        PathState& from = paths_[source];
        PathState& to = paths_[target];
        const int other = 3 - side;
        // A source the other side left alone needs no rename: its deletion and the add
        // stand as they are.
        if (same(from.stages[other], from.stages[0])) return;
        std::array<QByteArray, 3> names = {source, source, source};
        names[side] = target;
        const Slot& a = side == 1 ? to.stages[1] : from.stages[1];
        const Slot& b = side == 1 ? from.stages[2] : to.stages[2];
        const auto [merged, clean] = contentMerge(source, from.stages[0], a, b, names, 1 + 2 * depth_);
        to.stages[side] = merged;
        if (!clean) {
            say(target, "CONFLICT (rename involved in collision): rename of " + source + " -> " + target +
                            " has content conflicts AND collides with another path; this may result in nested "
                            "conflict markers.");
        }
        from.movedAway = true;
    }

    void renamedBothWays(const QByteArray& source, const QByteArray& oursTarget, const QByteArray& theirsTarget) {
        PathState& from = paths_[source];
        PathState& ours = paths_[oursTarget];
        PathState& theirs = paths_[theirsTarget];
        const Slot base = from.stages[0];
        const std::array<QByteArray, 3> names = {source, oursTarget, theirsTarget};
        const auto [merged, clean] = contentMerge(source, base, ours.stages[1], theirs.stages[2], names, 1 + 2 * depth_);
        const bool binary = !clean && same(merged, ours.stages[1]);
        ours.stages[1] = merged;
        if (!binary) theirs.stages[2] = merged;
        for (PathState* state : {&from, &ours, &theirs}) state->locationConflict = true;
        say(source, "CONFLICT (rename/rename): " + source + " renamed to " + oursTarget + " in " + names_.ours +
                        " and to " + theirsTarget + " in " + names_.theirs + ".");
    }

    QByteArray attribute(const QByteArray& path, const char* name) const {
        const char* value = nullptr;
        if (git_attr_get(&value, repo_, GIT_ATTR_CHECK_INDEX_THEN_FILE, path.constData(), name) < 0) {
            git_error_clear();
            return {};
        }
        if (GIT_ATTR_IS_TRUE(value)) return "true";
        if (GIT_ATTR_IS_FALSE(value)) return "false";
        return value ? QByteArray(value) : QByteArray();
    }

    QByteArray blobBytes(const Slot& slot) const {
        if (!slot) return {};
        git_blob* raw = nullptr;
        check(git_blob_lookup(&raw, repo_, &slot->id));
        const Blob blob(raw);
        return QByteArray(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                          qsizetype(git_blob_rawsize(blob.get())));
    }

    static bool binary(const QByteArray& bytes) { return bytes.left(8000).contains('\0'); }

    // git's merge of one file's three versions; `extraMarkers` lengthens the
    // markers of the merges that build an ancestor.
    std::pair<Slot, bool> contentMerge(const QByteArray& path, const Slot& o, const Slot& a, const Slot& b,
                                       const std::array<QByteArray, 3>& names, int extraMarkers) {
        TreeSlot result;
        bool clean = true;
        const uint32_t baseMode = o ? o->mode : 0;
        if (a->mode == b->mode || a->mode == baseMode) {
            result.mode = b->mode;
        } else {
            result.mode = a->mode;
            clean = b->mode == baseMode;
        }
        if (git_oid_equal(&a->id, &b->id) || sameObject(o, a)) {
            result.id = b->id;
            return {result, clean};
        }
        if (sameObject(o, b)) {
            result.id = a->id;
            return {result, clean};
        }
        const bool files = (a->mode & 0170000) == 0100000 && (b->mode & 0170000) == 0100000;
        if (!files) {
            // Links and submodules have no lines to merge.
            result = depth_ > 0 && o ? *o : *a;
            return {result, false};
        }
        const QByteArray ancestorBytes = blobBytes(o);
        const QByteArray oursBytes = blobBytes(a);
        const QByteArray theirsBytes = blobBytes(b);
        const bool renamed = names[0] != names[1] || names[1] != names[2];
        const QByteArray ancestorLabel = renamed ? names_.ancestor + ':' + names[0] : names_.ancestor;
        const QByteArray oursLabel = renamed ? names_.ours + ':' + names[1] : names_.ours;
        const QByteArray theirsLabel = renamed ? names_.theirs + ':' + names[2] : names_.theirs;
        const QByteArray driver = attribute(path, "merge");
        if (driver == "false" || driver == "binary" || binary(ancestorBytes) || binary(oursBytes) ||
            binary(theirsBytes)) {
            if (depth_ > 0) {
                // The ancestor stands in for both in a merge that builds an ancestor.
                if (o) result.id = o->id;
                return {result, true};
            }
            say(path, "warning: Cannot merge binary files: " + path + " (" + oursLabel + " vs. " + theirsLabel + ")");
            say(path, "Auto-merging " + path);
            result.id = a->id;
            return {result, false};
        }
        say(path, "Auto-merging " + path);
        git_merge_file_input ancestor = GIT_MERGE_FILE_INPUT_INIT;
        ancestor.ptr = ancestorBytes.constData();
        ancestor.size = size_t(ancestorBytes.size());
        ancestor.path = names[0].constData();
        git_merge_file_input ours = GIT_MERGE_FILE_INPUT_INIT;
        ours.ptr = oursBytes.constData();
        ours.size = size_t(oursBytes.size());
        ours.path = names[1].constData();
        ours.mode = a->mode;
        git_merge_file_input theirs = GIT_MERGE_FILE_INPUT_INIT;
        theirs.ptr = theirsBytes.constData();
        theirs.size = size_t(theirsBytes.size());
        theirs.path = names[2].constData();
        theirs.mode = b->mode;
        git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
        options.ancestor_label = ancestorLabel.constData();
        options.our_label = oursLabel.constData();
        options.their_label = theirsLabel.constData();
        if (driver == "union") options.favor = GIT_MERGE_FILE_FAVOR_UNION;
        if (depth_ == 0 && settings_.diff3) options.flags |= GIT_MERGE_FILE_STYLE_DIFF3;
        if (depth_ == 0 && settings_.zdiff3) options.flags |= GIT_MERGE_FILE_STYLE_ZDIFF3;
        int markers = GIT_MERGE_CONFLICT_MARKER_SIZE;
        if (const QByteArray size = attribute(path, "conflict-marker-size"); !size.isEmpty()) {
            bool ok = false;
            const int wanted = size.toInt(&ok);
            if (ok && wanted > 0) markers = wanted;
        }
        options.marker_size = static_cast<unsigned short>(markers + extraMarkers);
        git_merge_file_result merged{};
        check(git_merge_file(&merged, &ancestor, &ours, &theirs, &options));
        const int written = git_blob_create_from_buffer(&result.id, repo_, merged.ptr, merged.len);
        const bool automerged = merged.automergeable != 0;
        git_merge_file_result_free(&merged);
        check(written);
        return {result, clean && automerged};
    }

    // Puts the merge of `state` into the merged tree at `path`, its stages among the
    // conflicts when it did not merge cleanly.
    void settle(const QByteArray& path, PathState& state) {
        const auto [merged, clean] = resolve(path, state);
        record(path, merged, clean, state.stages);
    }

    void record(const QByteArray& path, const Slot& merged, bool clean, const std::array<Slot, 3>& stages) {
        results_[path] = merged;
        if (!clean) conflicts_.push_back(MergeConflict{path, stages});
    }

    // Whether the merge of `state` leaves an entry at its path, as far as it can be
    // told before the contents are merged.
    static bool keepsFile(const PathState& state) {
        if (state.movedAway) return false;
        const auto& [o, a, b] = state.stages;
        if (!state.renamed) {
            if (same(a, b)) return a.has_value();
            if (same(o, a)) return b.has_value();
            if (same(o, b)) return a.has_value();
        }
        return a || b;
    }

    bool isFolder(int stage, const QByteArray& path) const {
        const Slot entry = entryIn(stage, path);
        return entry && (entry->mode & 0170000) == 0040000;
    }

    bool folderInAnyTree(const QByteArray& path) const {
        return isFolder(0, path) || isFolder(1, path) || isFolder(2, path);
    }

    // Whether the merged tree keeps something below `folder`. Every entry there is
    // among the merged ones: the side with the file at `folder` has none below it.
    bool folderKept(const QByteArray& folder) const {
        const QByteArray prefix = folder + '/';
        for (auto it = results_.lower_bound(prefix); it != results_.end() && it->first.startsWith(prefix); ++it) {
            if (it->second) return true;
        }
        return false;
    }

    // A path no tree and no entry of the merge holds yet: `path` + "~" + the side's
    // name (its slashes made "_"), numbered when even that is taken.
    QByteArray uniquePath(const QByteArray& path, const QByteArray& side) const {
        QByteArray base = path + '~' + QByteArray(side).replace('/', '_');
        QByteArray candidate = base;
        for (int suffix = 0; paths_.count(candidate) || results_.count(candidate) || entryIn(0, candidate) ||
                             entryIn(1, candidate) || entryIn(2, candidate);
             ++suffix) {
            candidate = base + '_' + QByteArray::number(suffix);
        }
        return candidate;
    }

    // A file where one side (or the base) has a folder stays there when the folder
    // merges away, and otherwise moves aside to a path of its own, as a conflict.
    void moveAsideFromFolder(const QByteArray& path) {
        PathState& state = paths_[path];
        if (!folderKept(path)) {
            settle(path, state);
            return;
        }
        const int side = isFolder(1, path) ? 2 : 1;
        const QByteArray aside = uniquePath(path, sideName(side));
        results_[path] = std::nullopt;
        say(aside, "CONFLICT (file/directory): directory in the way of " + path + " from " + sideName(side) +
                       "; moving it to " + aside + " instead.");
        state.asideFrom = side;
        const auto [merged, clean] = resolve(aside, state);
        record(aside, merged, clean && !merged, state.stages);
    }

    // The entry the merged tree holds at `path`, and whether it merged cleanly.
    std::pair<Slot, bool> resolve(const QByteArray& path, PathState& state) {
        if (state.movedAway) return {Slot(), true};
        const auto& [o, a, b] = state.stages;
        const bool settled = !state.locationConflict;
        if (!state.renamed) {
            if (same(a, b)) return {a, settled};
            if (same(o, a)) return {b, settled};
            if (same(o, b)) return {a, settled};
        }
        if (a && b && (a->mode & 0170000) != (b->mode & 0170000)) return distinctTypes(path, state);
        if (a && b) {
            const auto [merged, clean] = contentMerge(path, o, a, b, state.names, 2 * depth_);
            if (clean && state.asideFrom) {
                // Moved aside from a folder: only the side that had the file is staged.
                state.stages = {};
                state.stages[state.asideFrom] = merged;
            }
            if (!clean) {
                const QByteArray reason = (merged->mode & 0170000) == 0160000 ? "submodule" : o ? "content" : "add/add";
                say(path, "CONFLICT (" + reason + "): Merge conflict in " + path);
            }
            return {merged, clean && settled};
        }
        if (!a && !b) return {Slot(), settled};
        if (!o) return {a ? a : b, settled};
        // Changed on one side, deleted on the other.
        const int side = a ? 1 : 2;
        const Slot& kept = state.stages[side];
        if (!(state.locationConflict && sameObject(o, kept))) {
            const QByteArray& changer = sideName(side);
            say(path, "CONFLICT (modify/delete): " + path + " deleted in " + sideName(3 - side) + " and modified in " +
                          changer + ".  Version " + changer + " of " + path + " left in tree.");
        }
        return {depth_ > 0 ? o : kept, false};
    }

    // Entries of two types (file, link, submodule) at one path: each side's is kept,
    // the file (both, when neither is one) moved to a path of its own.
    std::pair<Slot, bool> distinctTypes(const QByteArray& path, PathState& state) {
        const auto& [o, a, b] = state.stages;
        if (depth_ > 0) return {o, false};  // the ancestor stands in for both
        const auto type = [](const Slot& slot) { return slot ? slot->mode & 0170000 : 0U; };
        const bool oursFile = type(a) == 0100000;
        const bool moveOurs = oursFile || type(b) != 0100000;
        const bool moveTheirs = !oursFile;
        say(path, "CONFLICT (distinct types): " + path + " had different types on each side; renamed " +
                      (moveOurs && moveTheirs ? "both of them" : "one of them") +
                      " so each can be recorded somewhere.");
        const std::array<Slot, 3> oursStages = {type(o) == type(a) ? o : Slot(), a, Slot()};
        const std::array<Slot, 3> theirsStages = {type(o) == type(b) ? o : Slot(), Slot(), b};
        if (moveOurs) record(uniquePath(path, names_.ours), a, false, oursStages);
        if (moveTheirs) record(uniquePath(path, names_.theirs), b, false, theirsStages);
        if (moveOurs && moveTheirs) return {Slot(), true};
        const Slot staying = moveOurs ? b : a;
        state.stages = moveOurs ? theirsStages : oursStages;
        return {staying, false};
    }

    git_oid buildTree() {
        git_index* raw = nullptr;
        check(git_index_new(&raw));
        const Index index(raw);
        check(git_index_read_tree(index.get(), const_cast<git_tree*>(trees_[1])));
        for (const auto& [path, slot] : results_) {
            if (!slot) {
                if (git_index_remove(index.get(), path.constData(), 0) < 0) git_error_clear();
                continue;
            }
            git_index_entry entry{};
            entry.mode = slot->mode;
            entry.id = slot->id;
            entry.path = path.constData();
            check(git_index_add(index.get(), &entry));
        }
        git_oid tree;
        check(git_index_write_tree_to(&tree, index.get(), repo_));
        return tree;
    }

    git_repository* repo_;
    const Settings& settings_;
    const MergeNames& names_;
    const int depth_;
    std::array<const git_tree*, 3> trees_{};
    std::array<SideChanges, 2> sides_;
    std::map<QByteArray, Slot> baseOf_;
    std::array<std::map<QByteArray, bool>, 2> removedFolders_;
    std::set<QByteArray> moved_;
    std::set<QByteArray> movedFrom_;
    std::map<QByteArray, PathState> paths_;
    std::map<QByteArray, QList<QByteArray>> messages_;
    std::map<QByteArray, Slot> results_;  // what the merged tree holds where the merge touched it
    std::vector<MergeConflict> conflicts_;
    bool clean_ = true;
    int neededLimit_ = 0;
};

git_oid emptyTree(git_repository* repo) {
    git_treebuilder* builder = nullptr;
    check(git_treebuilder_new(&builder, repo, nullptr));
    git_oid id;
    const int written = git_treebuilder_write(&id, builder);
    git_treebuilder_free(builder);
    check(written);
    return id;
}

Tree lookupTree(git_repository* repo, const git_oid& id) {
    git_tree* raw = nullptr;
    check(git_tree_lookup(&raw, repo, &id));
    return Tree(raw);
}

git_oid treeOfCommit(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    check(git_commit_lookup(&raw, repo, &id));
    const Commit commit(raw);
    return *git_commit_tree_id(commit.get());
}

// A commit the merge stands on: a real one, or an ancestor built by merging
// several, known by its tree and the real commits below it.
struct MergePoint {
    git_oid tree;
    std::vector<git_oid> commits;
};

MergePoint pointOf(git_repository* repo, const git_oid& commit) {
    return MergePoint{treeOfCommit(repo, commit), {commit}};
}

// The merge bases of two points, oldest first, in the order git's merge takes them.
std::vector<git_oid> mergeBasesOf(git_repository* repo, const MergePoint& one, const MergePoint& two) {
    // A built ancestor's own ancestors are those of the commits it was built from.
    std::vector<git_oid> input;
    const MergePoint& single = one.commits.size() == 1 ? one : two;
    const MergePoint& many = one.commits.size() == 1 ? two : one;
    input.push_back(single.commits.front());
    input.insert(input.end(), many.commits.begin(), many.commits.end());
    git_oidarray found{};
    const int rc = input.size() == 2 ? git_merge_bases(&found, repo, &input[0], &input[1])
                                     : git_merge_bases_many(&found, repo, input.size(), input.data());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return {};
    }
    check(rc);
    std::vector<std::pair<git_time_t, git_oid>> bases;
    for (size_t i = 0; i < found.count; ++i) {
        git_commit* raw = nullptr;
        const int looked = git_commit_lookup(&raw, repo, &found.ids[i]);
        if (looked < 0) {
            git_oidarray_dispose(&found);
            check(looked);
        }
        const Commit commit(raw);
        bases.emplace_back(git_commit_time(commit.get()), found.ids[i]);
    }
    git_oidarray_dispose(&found);
    // git lists them newest first and merges them from the oldest.
    std::stable_sort(bases.begin(), bases.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<git_oid> ordered;
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) ordered.push_back(it->second);
    return ordered;
}

TreeMerge mergePoints(git_repository* repo, const Settings& settings, const MergePoint& ours,
                      const MergePoint& theirs, const QByteArray& oursName, const QByteArray& theirsName, int depth) {
    const std::vector<git_oid> bases = mergeBasesOf(repo, ours, theirs);
    MergePoint ancestor;
    QByteArray ancestorName;
    if (bases.empty()) {
        ancestor.tree = emptyTree(repo);
        ancestorName = "empty tree";
    } else {
        ancestor = pointOf(repo, bases.front());
        ancestorName = bases.size() > 1 ? QByteArray("merged common ancestors") : abbreviatedIdAsGit(repo, bases.front());
        for (size_t i = 1; i < bases.size(); ++i) {
            const MergePoint next = pointOf(repo, bases[i]);
            const TreeMerge inner = mergePoints(repo, settings, ancestor, next, "Temporary merge branch 1",
                                                "Temporary merge branch 2", depth + 1);
            ancestor.tree = inner.tree;
            ancestor.commits.push_back(bases[i]);
        }
    }
    const Tree base = lookupTree(repo, ancestor.tree);
    const Tree oursTree = lookupTree(repo, ours.tree);
    const Tree theirsTree = lookupTree(repo, theirs.tree);
    const MergeNames names{ancestorName, oursName, theirsName};
    return Merger(repo, settings, names, depth).run(base.get(), oursTree.get(), theirsTree.get());
}

}  // namespace

TreeMerge mergeTrees(git_repository* repo, const git_tree* base, const git_tree* ours, const git_tree* theirs,
                     const MergeNames& names) {
    const Settings settings = readSettings(repo);
    Tree empty;
    if (!base) {
        empty = lookupTree(repo, emptyTree(repo));
        base = empty.get();
    }
    return Merger(repo, settings, names, 0).run(base, ours, theirs);
}

TreeMerge mergeCommits(git_repository* repo, const git_oid& ours, const git_oid& theirs, const QByteArray& oursName,
                       const QByteArray& theirsName) {
    const Settings settings = readSettings(repo);
    return mergePoints(repo, settings, pointOf(repo, ours), pointOf(repo, theirs), oursName, theirsName, 0);
}

int takeNeededRenameLimit(const std::string& workdir) {
    NeededLimits& limits = neededLimits();
    const std::lock_guard guard(limits.mutex);
    const auto found = limits.byTree.find(workingTreeKey(workdir));
    if (found == limits.byTree.end()) return 0;
    const int limit = found->second;
    limits.byTree.erase(found);
    return limit;
}

void recordConflicts(git_index* index, const TreeMerge& merge) {
    for (const MergeConflict& conflict : merge.conflicts) {
        if (git_index_remove(index, conflict.path.constData(), 0) < 0) git_error_clear();
        std::array<git_index_entry, 3> entries{};
        std::array<const git_index_entry*, 3> sides{};
        for (size_t stage = 0; stage < 3; ++stage) {
            if (!conflict.stages[stage]) continue;
            entries[stage].mode = conflict.stages[stage]->mode;
            entries[stage].id = conflict.stages[stage]->id;
            entries[stage].path = conflict.path.constData();
            sides[stage] = &entries[stage];
        }
        check(git_index_conflict_add(index, sides[0], sides[1], sides[2]));
    }
}

}  // namespace zorvik::git
