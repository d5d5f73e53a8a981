#include "core/git/abbreviated_id.h"

#include "core/git/git_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace zorvik::git {

namespace {

constexpr int kMinimumAbbrev = 4;
constexpr int kFallbackAbbrev = 7;

// The object folders git reads: the repository's own and those its alternates
// name (relative ones from the folder that names them).
QStringList objectFolders(git_repository* repo) {
    const QString own = QDir::cleanPath(QString::fromUtf8(git_repository_commondir(repo)) + QStringLiteral("/objects"));
    QStringList folders{own};
    QFile alternates(own + QStringLiteral("/info/alternates"));
    if (alternates.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : alternates.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw.trimmed());
            if (line.isEmpty() || line.startsWith(u'#')) continue;
            folders.append(QDir::cleanPath(QDir(own).absoluteFilePath(line)));
        }
    }
    return folders;
}

quint32 bigEndian32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The objects of one pack, from the last slot of its index's fan-out table
// (after the header of a version 2 index, at the start of a version 1 one).
quint64 packObjectCount(const QString& idxPath) {
    QFile idx(idxPath);
    if (!idx.open(QIODevice::ReadOnly)) return 0;
    const QByteArray head = idx.read(8 + 256 * 4);
    const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
    const bool versioned = head.size() >= 8 && head.startsWith("\377tOc");
    const qsizetype last = (versioned ? 8 : 0) + 255 * 4;
    if (head.size() < last + 4) return 0;
    return bigEndian32(bytes + last);
}

// git's approximate object count: the objects of every pack (with its pack file
// beside it); loose objects are not counted.
quint64 packedObjectCount(git_repository* repo) {
    quint64 count = 0;
    for (const QString& folder : objectFolders(repo)) {
        const QDir packs(folder + QStringLiteral("/pack"));
        for (const QString& name : packs.entryList({QStringLiteral("pack-*.idx")}, QDir::Files)) {
            const QString pack = packs.filePath(name.chopped(4) + QStringLiteral(".pack"));
            if (QFileInfo::exists(pack)) count += packObjectCount(packs.filePath(name));
        }
    }
    return count;
}

// git's default length before it is made unique (object-name.c): core.abbrev
// ("auto", a boolean's false for the whole id, or 4 to 40), else scaled so that
// an abbreviation is unlikely to collide among the packed objects.
int defaultAbbrevLength(git_repository* repo) {
    int length = -1;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) == 0) {
        const Config config(raw);
        git_buf value = GIT_BUF_INIT;
        if (git_config_get_string_buf(&value, config.get(), "core.abbrev") == 0) {
            const QByteArray text = QByteArray(value.ptr).trimmed();
            int flag = 0;
            bool number = false;
            const int given = text.toInt(&number);
            if (text.compare("auto", Qt::CaseInsensitive) == 0) {
                length = -1;
            } else if (!number && git_config_parse_bool(&flag, text.constData()) == 0 && !flag) {
                length = GIT_OID_HEXSZ;
            } else if (number && given >= kMinimumAbbrev && given <= GIT_OID_HEXSZ) {
                length = given;
            }
        }
        git_buf_dispose(&value);
    }
    git_error_clear();
    if (length > 0) return length;
    quint64 count = packedObjectCount(repo);
    int bits = 0;  // the slot of the highest bit set, plus one
    while (count >>= 1) ++bits;
    ++bits;
    return std::max((bits + 1) / 2, kFallbackAbbrev);
}

}  // namespace

QByteArray abbreviatedIdAsGit(git_repository* repo, const git_oid& id) {
    const QByteArray hex = oidToString(&id).toLatin1();
    int length = defaultAbbrevLength(repo);
    if (length >= GIT_OID_HEXSZ) return hex;
    git_odb* rawOdb = nullptr;
    if (git_repository_odb(&rawOdb, repo) < 0) {
        git_error_clear();
        return hex.left(length);
    }
    const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(rawOdb, git_odb_free);
    for (; length < GIT_OID_HEXSZ; ++length) {
        git_oid found;
        const int rc = git_odb_exists_prefix(&found, odb.get(), &id, size_t(length));
        if (rc != GIT_EAMBIGUOUS) break;
    }
    git_error_clear();
    return hex.left(length);
}

Commit lookupCommitByAbbreviation(git_repository* repo, const QString& id) {
    const QByteArray hex = id.toLatin1();
    if (hex.size() >= GIT_OID_HEXSZ || hex.size() < kMinimumAbbrev) {
        const git_oid oid = oidFromString(id);
        git_commit* raw = nullptr;
        check(git_commit_lookup(&raw, repo, &oid));
        return Commit(raw);
    }
    git_oid prefix;
    check(git_oid_fromstrn(&prefix, hex.constData(), size_t(hex.size())));
    git_object* raw = nullptr;
    const int rc = git_object_lookup_prefix(&raw, repo, &prefix, size_t(hex.size()), GIT_OBJECT_COMMIT);
    if (rc == GIT_EAMBIGUOUS) {
        git_error_clear();
        throw GitOperationException(QStringLiteral("Die Kurz-ID „") + id +
                                        QStringLiteral("“ passt zu mehreren Objekten. Bitte mehr Stellen angeben."),
                                    GitErrorKind::other, {id});
    }
    check(rc);
    return Commit(reinterpret_cast<git_commit*>(raw));
}

}  // namespace zorvik::git
