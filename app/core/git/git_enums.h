/*
 * Gives the engine's enumerations a name for each member, so a member can be shown, stored and
 * read back. The ZORVIK_ENUM_NAMES macro specializes EnumNames for each enum with the type's name
 * and a table of member names. The helper templates turn a member into a table index and back. So
 * each table must list its names in exactly the order the members are declared.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace zorvik {

// Every enumeration of the engine, in member order (the index is the member's
// position). Each has a name table so that a member can be shown as
// "Enum.member" and stored or read back by its name.

enum class FileChangeKind { added, modified, deleted, renamed, conflicted, untracked };
enum class DiffLineKind { context, added, removed, note };
enum class RefKind { localBranch, remoteBranch, tag, detachedHead };
enum class CloneHealth { ok, missing, notARepository };
enum class PullMode { merge, rebase, fastForwardOnly };
enum class PullOutcome { upToDate, fastForwarded, mergeStarted, mergeConflicts, rebased, rebaseConflicts };
enum class ResetMode { soft, mixed, hard };
enum class RebaseAction { pick, reword, squash, fixup, drop };
enum class ConflictSide { ours, theirs };

// A new member must get its name at the same position in the GitErrorKind table below. Otherwise
// every later member shows the wrong name, or enumName throws on the last one.
enum class GitErrorKind {
    other, noCommits, mergeRunning, rebaseRunning, noRebaseRunning, branchMissing,
    localBranchExists, checkoutBlocked, invalidBranchName, invalidTagName, tagExists,
    tagMissing, branchExists, branchCheckedOut, branchUnmerged, detachedHead, noUpstream,
    invalidPath, hasConflict, nestedRepo, deleteFailed, emptyMessage, invalidAuthor,
    trackedChanges, mergeCommitNotSupported, invalidRebasePlan, pullDiverged, applyConflict,
    nothingToApply, leaseFailed, unresolvedConflicts, nothingStaged, hunkOnlyModified,
    hunkGone, noChange, statusUnreadable, dirtyTree, noMergeRunning, conflictMarkers,
    noConflict, stashGone, nothingToStash, stashFailed, pushRejected, nonFastForward,
    authFailed, sshKeyRejected, sshAgentFailed, unreachable, timedOut, repoNotFound,
    tlsProblem, networkOther, foreignRebase, headMissing, repoNotOwned, undecodablePath, outsideSparseCheckout,
    linkedPath, lfsObjectMissing, headNotCommit, folderTooDeep, brokenIndexEntry, unreadableFile,
    filterFailed, beyondLink, untrackedInTheWay,
};

// This template is declared but never defined, so using the helpers with an enum that has no table
// fails at compile time.
template <typename E>
struct EnumNames;

// Turns the type token into its own string, so `type` is, for example, "PullMode". The size of
// `members` comes from how many names are listed.
#define ZORVIK_ENUM_NAMES(E, ...)                                              \
    template <>                                                                \
    struct EnumNames<E> {                                                      \
        static constexpr std::string_view type = #E;                           \
        static constexpr auto members = std::to_array<std::string_view>({__VA_ARGS__}); \
    };

// A list that is too short makes enumName throw std::out_of_range for the members past its end. A
// list that is too long lets enumFromName return values the enum does not declare.
ZORVIK_ENUM_NAMES(FileChangeKind, "added", "modified", "deleted", "renamed", "conflicted", "untracked")
ZORVIK_ENUM_NAMES(DiffLineKind, "context", "added", "removed", "note")
ZORVIK_ENUM_NAMES(RefKind, "localBranch", "remoteBranch", "tag", "detachedHead")
ZORVIK_ENUM_NAMES(CloneHealth, "ok", "missing", "notARepository")
ZORVIK_ENUM_NAMES(PullMode, "merge", "rebase", "fastForwardOnly")
ZORVIK_ENUM_NAMES(PullOutcome, "upToDate", "fastForwarded", "mergeStarted", "mergeConflicts",
                  "rebased", "rebaseConflicts")
ZORVIK_ENUM_NAMES(ResetMode, "soft", "mixed", "hard")
ZORVIK_ENUM_NAMES(RebaseAction, "pick", "reword", "squash", "fixup", "drop")
ZORVIK_ENUM_NAMES(ConflictSide, "ours", "theirs")
ZORVIK_ENUM_NAMES(GitErrorKind, "other", "noCommits", "mergeRunning", "rebaseRunning",
                  "noRebaseRunning", "branchMissing", "localBranchExists", "checkoutBlocked",
                  "invalidBranchName", "invalidTagName", "tagExists", "tagMissing",
                  "branchExists", "branchCheckedOut", "branchUnmerged", "detachedHead",
                  "noUpstream", "invalidPath", "hasConflict", "nestedRepo", "deleteFailed",
                  "emptyMessage", "invalidAuthor", "trackedChanges", "mergeCommitNotSupported",
                  "invalidRebasePlan", "pullDiverged", "applyConflict", "nothingToApply",
                  "leaseFailed", "unresolvedConflicts", "nothingStaged", "hunkOnlyModified",
                  "hunkGone", "noChange", "statusUnreadable", "dirtyTree", "noMergeRunning",
                  "conflictMarkers", "noConflict", "stashGone", "nothingToStash", "stashFailed",
                  "pushRejected", "nonFastForward", "authFailed", "sshKeyRejected",
                  "sshAgentFailed", "unreachable", "timedOut", "repoNotFound", "tlsProblem",
                  "networkOther", "foreignRebase", "headMissing", "repoNotOwned", "undecodablePath",
                  "outsideSparseCheckout", "linkedPath", "lfsObjectMissing", "headNotCommit", "folderTooDeep",
                  "brokenIndexEntry", "unreadableFile", "filterFailed", "beyondLink", "untrackedInTheWay")

#undef ZORVIK_ENUM_NAMES

// Number of members of an enumeration.
template <typename E>
constexpr std::size_t enumCount() {
    // For example, 3 for ResetMode. This matches the number of members only while the name table
    // is complete.
    return EnumNames<E>::members.size();
}

// The member's own name ("added").
template <typename E>
QString enumName(E value) {
    // at() checks the index, so a value cast from an integer outside the table throws
    // std::out_of_range instead of reading past the array.
    const auto name = EnumNames<E>::members.at(static_cast<std::size_t>(value));
    // Converting from Latin-1 is enough here because every name in the tables is plain ASCII.
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The string form "FileChangeKind.added".
template <typename E>
QString enumToString(E value) {
    const auto type = EnumNames<E>::type;
    // For example, ResetMode::hard becomes "ResetMode" + '.' + "hard", giving "ResetMode.hard".
    return QString::fromLatin1(type.data(), qsizetype(type.size())) + u'.' + enumName(value);
}

// The member with that name, or none.
template <typename E>
std::optional<E> enumFromName(const QString& name) {
    const auto& members = EnumNames<E>::members;
    // This is a linear, case-sensitive search over the bare names. enumFromName<ResetMode>("hard")
    // finds a member, but "ResetMode.hard" and "Hard" do not.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (name == QLatin1String(members[i].data(), qsizetype(members[i].size()))) {
            // The position in the table becomes the value. For example, "fixup" is at index 3,
            // which gives RebaseAction::fixup.
            return static_cast<E>(i);
        }
    }
    // This is returned for an empty or unknown name. Callers must handle it instead of assuming
    // every stored name still exists.
    return std::nullopt;
}

}  // namespace zorvik
