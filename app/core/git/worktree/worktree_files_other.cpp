// Platforms without POSIX's openat: each folder on the way is checked without
// following links before the write, and the temporary file is created
// exclusively beside the target. A link swapped in between the check and the
// write is not caught here as it is by the POSIX walk.

#include "core/git/worktree/worktree_files.h"

#ifdef _WIN32

#include "core/git/worktree/fs_support.h"

#include <QFile>
#include <QUuid>

#include <stdexcept>

namespace zorvik::git {

WorkingFileWrite writeWorkingFile(const QString& workdir, const QString& path, const WorkingFileSource& source,
                                  bool executable) {
    Q_UNUSED(executable);  // no execute bits on this platform
    const QStringList parts = path.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            throw GitOperationException(QStringLiteral("Ungültiger Pfad: ") + path, GitErrorKind::invalidPath, {path});
        }
    }
    if (linkOnTheWay(workdir, path)) return WorkingFileWrite::blockedByLink;
    const QString root = workdir.endsWith(u'/') ? workdir : workdir + u'/';
    const QString target = root + path;
    std::error_code ec;
    std::filesystem::create_directories(toFsPath(target).parent_path(), ec);
    if (ec) throw std::runtime_error(path.toStdString() + ": " + ec.message());
    if (linkOnTheWay(workdir, path)) return WorkingFileWrite::blockedByLink;
    const QString folder = target.left(target.lastIndexOf(u'/') + 1);
    const QString temporary =
        folder + u'.' + parts.last().left(200) + u'.' + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw std::runtime_error((path + QStringLiteral(": ") + out.errorString()).toStdString());
    bool ok = true;
    if (source.copyFrom.isEmpty()) {
        ok = out.write(source.content) == source.content.size();
    } else {
        QFile in(source.copyFrom);
        ok = in.open(QIODevice::ReadOnly);
        while (ok && !in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
        }
    }
    out.close();
    if (!ok || linkOnTheWay(workdir, path)) {
        QFile::remove(temporary);
        if (!ok) throw std::runtime_error((path + QStringLiteral(": ") + out.errorString()).toStdString());
        return WorkingFileWrite::blockedByLink;
    }
    std::filesystem::rename(toFsPath(temporary), toFsPath(target), ec);
    if (ec) {
        QFile::remove(temporary);
        throw std::runtime_error(path.toStdString() + ": " + ec.message());
    }
    return WorkingFileWrite::written;
}

}  // namespace zorvik::git

#endif
