/*
 * Maps repositories to clone folders on this device. The documents folder comes from a replaceable
 * getter that defaults to QStandardPaths. defaultRoot and resolve turn it into absolute folders.
 * uniqueStoredPath picks a free folder name, relative when the base is the default clone folder
 * and absolute otherwise. sanitizeFolderName makes names usable everywhere, and samePath compares
 * folders by each platform's rules.
 */
#include "core/storage/clone_locations.h"


#include "core/async/worker.h"
#include "core/platform/platform_errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace zorvik {

namespace {

const QString kCloneFolder = QStringLiteral("Zorvik");

QString joinDefault(const QString& documents) {
    // cleanPath collapses the doubled separator, so "C:/Users/a/Documents/" gives
    // "C:\Users\a\Documents\Zorvik" on Windows.
    return QDir::toNativeSeparators(QDir::cleanPath(documents + u'/' + kCloneFolder));
}

bool samePath(const QString& a, const QString& b) {
    const QString ca = QDir::cleanPath(QDir::fromNativeSeparators(a));
    const QString cb = QDir::cleanPath(QDir::fromNativeSeparators(b));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
    // Letter case counts here; two spellings are the same folder only when they
    // resolve to it (links, or a file system that ignores case).
    if (ca == cb) return true;
    const QString ra = QFileInfo(ca).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so two missing paths that differ
    // only in case count as different.
    return !ra.isEmpty() && ra == QFileInfo(cb).canonicalFilePath();
#endif
}

}  // namespace

CloneLocations::CloneLocations(DocumentsGetter documentsPath) : _documents(std::move(documentsPath)) {}

QFuture<QString> CloneLocations::_documentsPath() {
    return runOnCaller([] {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (documents.isEmpty()) throw std::runtime_error("Der Dokumentenordner ist nicht bestimmbar.");
        return documents;
    });
}

QFuture<QString> CloneLocations::defaultRoot() const {
    return _documents().then([](const QString& documents) { return joinDefault(documents); });
}

QFuture<QString> CloneLocations::resolve(const QString& storedPath) const {
    // An absolute path never asks for the documents folder, so it resolves even when the platform
    // names none.
    if (QDir::isAbsolutePath(storedPath)) return readyFuture(storedPath);
    return _documents().then([storedPath](const QString& documents) {
        const QStringList parts = storedPath.split(u'/', Qt::SkipEmptyParts);
        // The split drops empty parts, so "Zorvik//x/" resolves like "Zorvik/x". Any ".." part
        // fails, even in "a/../b".
        if (parts.contains(QStringLiteral(".."))) {
            throw ArgumentException(QStringLiteral("storedPath"),
                                    QStringLiteral("Der Pfad verlässt den Dokumentenordner"), storedPath);
        }
        QString result = QDir::toNativeSeparators(documents);
        for (const QString& part : parts) result += QDir::separator() + part;
        return result;
    });
}

QString CloneLocations::sanitizeFolderName(const QString& name) {
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString result = name;
    for (QChar& c : result) {
        // Control characters up to 0x1F and the characters reserved on Windows become '_', so
        // "a:b" gives "a_b".
        if (c.unicode() <= 0x1F || forbidden.contains(c)) c = u'_';
    }
    while (!result.isEmpty() && (result.back() == u'.' || result.back() == u' ')) result.chop(1);
    result = result.trimmed();
    // A name that collapses to nothing, such as "..." or "   ", becomes "repository".
    if (result.isEmpty() || result == QStringLiteral(".") || result == QStringLiteral("..")) {
        return QStringLiteral("repository");
    }
    return result;
}

QFuture<QString> CloneLocations::uniqueStoredPath(const QString& repositoryName,
                                                  const std::optional<QString>& root) const {
    return _documents().then([repositoryName, root](const QString& documents) {
        const QString defaultFolder = joinDefault(documents);
        // Absolute and without "." or ".." parts: a stored path keeps naming the same
        // folder when a folder named on the way goes.
        const QString base = root ? QDir::cleanPath(QDir(*root).absolutePath()) : defaultFolder;
        const QString folder = sanitizeFolderName(repositoryName);
        QString candidate = folder;
        for (int n = 2;; ++n) {
            // A dangling link counts as taken too.
            const QFileInfo info(QDir(base).filePath(candidate));
            if (!info.exists() && !info.isSymLink()) break;
            // Suffixes start at 2: with "app" and "app-2" taken, the result is "app-3".
            candidate = folder + u'-' + QString::number(n);
        }
        // Only the default folder gets the relative form with '/', which resolve turns back into
        // the same folder.
        if (samePath(base, defaultFolder)) return kCloneFolder + u'/' + candidate;
        return QDir::toNativeSeparators(QDir(base).filePath(candidate));
    });
}

std::shared_ptr<CloneLocations> cloneLocations(Ref) {
    return std::make_shared<CloneLocations>();
}

const Provider<std::shared_ptr<CloneLocations>> cloneLocationsProvider{QStringLiteral("cloneLocationsProvider"),
                                                                       &cloneLocations, Lifetime::keepAlive};

}  // namespace zorvik
