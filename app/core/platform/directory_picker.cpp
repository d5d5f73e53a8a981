/*
 * Shows a non-blocking directory dialog and settles a future with the chosen path, or with an
 * empty optional when the dialog goes away without a choice. A shared settled flag lets whichever
 * comes first, a selection or the dialog's destruction, finish the promise, so it finishes only
 * once.
 */
#include "core/platform/directory_picker.h"


#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPromise>

#include <memory>

namespace zorvik {

QFuture<std::optional<QString>> FilePickerDirectoryPicker::pickDirectory(
    const QString& title, const std::optional<QString>& initialDirectory) const {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();

    // Without a given parent the active window is used. That may be null, in which case the dialog
    // is top-level.
    QWidget* parent = _parent ? _parent.data() : QApplication::activeWindow();
    // An empty initial directory leaves the start location to QFileDialog.
    auto* dialog = new QFileDialog(parent, title, initialDirectory.value_or(QString()));
    dialog->setObjectName(QStringLiteral("directoryPickerDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    auto settled = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise, settled](const QString& path) {
        if (*settled) return;
        *settled = true;
        // Separators are converted for display: C:/Users/me comes back as C:\Users\me on Windows
        // and unchanged on Linux.
        promise->addResult(std::optional<QString>(QDir::toNativeSeparators(path)));
        promise->finish();
    });
    // Closing without a choice, or the dialog going away with its parent, is a cancel.
    QObject::connect(dialog, &QObject::destroyed, [promise, settled] {
        if (*settled) return;
        *settled = true;
        promise->addResult(std::optional<QString>());
        promise->finish();
    });
    // open() returns at once, so the future completes later from the event loop.
    dialog->open();
    return future;
}

std::shared_ptr<const DirectoryPicker> directoryPicker(Ref) {
    return std::make_shared<const FilePickerDirectoryPicker>();
}

const Provider<std::shared_ptr<const DirectoryPicker>> directoryPickerProvider{
    QStringLiteral("directoryPickerProvider"), &directoryPicker, Lifetime::keepAlive};

}  // namespace zorvik
