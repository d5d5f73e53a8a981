#include "core/git/blame/line_blame_renames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace zorvik::git {

namespace {

constexpr int maxScore = 60000;
constexpr int minimumScore = maxScore / 2;                                  // 50%
constexpr int minimumBasenameScore = minimumScore + (maxScore - minimumScore) / 2;  // 75%

bool isRegular(std::uint32_t mode) { return (mode & 0170000) == 0100000; }

// A content's chunks: up to 64 bytes, ending at a line end, hashed, and the
// bytes per hash summed; sorted by hash. A last chunk without a line end that
// is shorter than 64 bytes does not count (as in git).
struct Span {
    std::uint32_t hash;
    std::uint32_t count;
};

std::vector<Span> spansOf(const QByteArray& content) {
    constexpr std::uint32_t hashBase = 107927;
    // Text is what has no zero byte in its first 8000 bytes; there a CR before an
    // LF is not counted.
    const qsizetype probe = std::min<qsizetype>(content.size(), 8000);
    const bool text = std::memchr(content.constData(), 0, size_t(probe)) == nullptr;
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    const auto* data = reinterpret_cast<const unsigned char*>(content.constData());
    std::size_t left = std::size_t(content.size());
    std::uint32_t accum1 = 0, accum2 = 0;
    std::uint32_t n = 0;
    while (left) {
        const std::uint32_t c = *data++;
        const std::uint32_t old1 = accum1;
        --left;
        if (text && c == '\r' && left && *data == '\n') continue;
        accum1 = (accum1 << 7) ^ (accum2 >> 25);
        accum2 = (accum2 << 7) ^ (old1 >> 25);
        accum1 += c;
        if (++n < 64 && c != '\n') continue;
        counts[(accum1 + accum2 * 0x61) % hashBase] += n;
        n = 0;
        accum1 = accum2 = 0;
    }
    std::vector<Span> spans;
    spans.reserve(counts.size());
    for (const auto& [hash, count] : counts) spans.push_back({hash, count});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.hash < b.hash; });
    return spans;
}

// The bytes of the destination that also appear in the source.
std::uint64_t copiedBytes(const std::vector<Span>& source, const std::vector<Span>& destination) {
    std::uint64_t copied = 0;
    auto d = destination.begin();
    for (const Span& s : source) {
        while (d != destination.end() && d->hash < s.hash) ++d;
        if (d != destination.end() && d->hash == s.hash) {
            copied += std::min(s.count, d->count);
            ++d;
        }
    }
    return copied;
}

bool sizesRuleOut(std::uint64_t a, std::uint64_t b, int minimum) {
    const std::uint64_t largest = std::max(a, b);
    const std::uint64_t delta = largest - std::min(a, b);
    return largest * std::uint64_t(maxScore - minimum) < delta * std::uint64_t(maxScore);
}

// Whether the last path components are the same (git's basename comparison).
bool sameBasename(const QByteArray& a, const QByteArray& b) {
    const qsizetype sa = a.lastIndexOf('/');
    const qsizetype sb = b.lastIndexOf('/');
    return a.mid(sa + 1) == b.mid(sb + 1);
}

QByteArray basenameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// Contents and chunk counts, each read once per call.
class Contents {
public:
    explicit Contents(git_repository* repo) : _repo(repo) {}

    std::uint64_t size(const git_oid& id) { return std::uint64_t(entry(id).content.size()); }
    const std::vector<Span>& spans(const git_oid& id) {
        Entry& e = entry(id);
        if (!e.hashed) {
            e.spans = spansOf(e.content);
            e.hashed = true;
        }
        return e.spans;
    }

private:
    struct Entry {
        QByteArray content;
        std::vector<Span> spans;
        bool hashed = false;
    };
    struct Hash {
        size_t operator()(const git_oid& id) const noexcept {
            size_t h;
            std::memcpy(&h, id.id, sizeof h);
            return h;
        }
    };
    struct Equal {
        bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b); }
    };

    Entry& entry(const git_oid& id) {
        auto it = _entries.find(id);
        if (it != _entries.end()) return it->second;
        git_blob* raw = nullptr;
        check(git_blob_lookup(&raw, _repo, &id));
        Blob blob(raw);
        Entry e;
        e.content = QByteArray(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                               qsizetype(git_blob_rawsize(blob.get())));
        return _entries.emplace(id, std::move(e)).first->second;
    }

    git_repository* _repo;
    std::unordered_map<git_oid, Entry, Hash, Equal> _entries;
};

int estimate(Contents& contents, const RenameSide& source, const RenameSide& destination, int minimum) {
    if (!isRegular(source.mode) || !isRegular(destination.mode)) return 0;
    const std::uint64_t sourceSize = contents.size(source.blob);
    const std::uint64_t destinationSize = contents.size(destination.blob);
    if (sizesRuleOut(sourceSize, destinationSize, minimum)) return 0;
    const std::uint64_t largest = std::max(sourceSize, destinationSize);
    if (!destinationSize) return 0;
    return int(copiedBytes(contents.spans(source.blob), contents.spans(destination.blob)) * maxScore / largest);
}

}  // namespace

std::optional<std::size_t> findRenameSource(git_repository* repo, const std::vector<RenameSide>& deleted,
                                            const RenameSide& added) {
    if (deleted.empty()) return std::nullopt;

    // Identical content: the first such file, unless a later one has the same name.
    std::optional<std::size_t> identical;
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        const RenameSide& s = deleted[i];
        if (!git_oid_equal(&s.blob, &added.blob)) continue;
        if ((!isRegular(s.mode) || !isRegular(added.mode)) && s.mode != added.mode) continue;
        if (sameBasename(s.path, added.path)) return i;
        if (!identical) identical = i;
    }
    if (identical) return identical;

    Contents contents(repo);

    // The one deleted file of the same name, when it is similar enough.
    const QByteArray base = basenameOf(added.path);
    std::optional<std::size_t> namesake;
    int namesakes = 0;
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        if (basenameOf(deleted[i].path) != base) continue;
        ++namesakes;
        namesake = i;
    }
    if (namesakes == 1 && estimate(contents, deleted[*namesake], added, minimumBasenameScore) >= minimumBasenameScore) {
        return namesake;
    }

    // Otherwise the best of all: git keeps four candidates, replacing the worst
    // only by a strictly better one, and then sorts them stably.
    struct Candidate {
        int source = -1;  // -1: empty slot
        int score = 0;
        int sameName = 0;
    };
    // Negative when `a` ranks before `b`.
    auto compare = [](const Candidate& a, const Candidate& b) {
        if (a.source < 0) return b.source >= 0 ? 1 : 0;
        if (b.source < 0) return -1;
        if (a.score == b.score) return b.sameName - a.sameName;
        return b.score - a.score;
    };
    std::array<Candidate, 4> best{};
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        const Candidate candidate{int(i), estimate(contents, deleted[i], added, minimumScore),
                                  sameBasename(deleted[i].path, added.path) ? 1 : 0};
        std::size_t worst = 0;
        for (std::size_t k = 1; k < best.size(); ++k) {
            if (compare(best[k], best[worst]) > 0) worst = k;
        }
        if (compare(best[worst], candidate) > 0) best[worst] = candidate;
    }
    std::stable_sort(best.begin(), best.end(), [&](const Candidate& a, const Candidate& b) { return compare(a, b) < 0; });
    if (best[0].source < 0 || best[0].score < minimumScore) return std::nullopt;
    return std::size_t(best[0].source);
}

}  // namespace zorvik::git
