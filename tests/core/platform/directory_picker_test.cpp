/*
 * Drives FilePickerDirectoryPicker through its real QFileDialog. The test finds the shown dialog
 * among the top-level widgets and checks its title, mode and start folder, then accepts a
 * selection or rejects the dialog and awaits the future the picker returned.
 */
#include "core/platform/directory_picker.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>

using namespace zorvik;
using test::TempDir;

namespace {

// Polls up to 200 times, pumping events for 10 ms between tries (about 2 s in all), for a visible
// widget named directoryPickerDialog. Returns null if none appears.
QFileDialog* openDialog() {
    for (int i = 0; i < 200; ++i) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("directoryPickerDialog") && w->isVisible()) {
                return qobject_cast<QFileDialog*>(w);
            }
        }
        test::pump(10);
    }
    return nullptr;
}

}  // namespace

TEST(DirectoryPicker, ChosenFolderAndCancel) {
    TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("target")));
    FilePickerDirectoryPicker picker;

    auto chosen = picker.pickDirectory(QStringLiteral("Choose a folder"), dir.path());
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose a folder"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), dir.path());
    // The future stays unfinished while the dialog is open, because the picker does not block the
    // caller.
    EXPECT_FALSE(chosen.isFinished());
    dialog->selectFile(dir.file(QStringLiteral("target")));
    // What the dialog's "Choose" button does.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_EQ(test::await(chosen), dir.file(QStringLiteral("target")));

    // No start folder is given here, so only the title is passed.
    auto cancelled = picker.pickDirectory(QStringLiteral("Again"));
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    // Cancelling resolves the future with nullopt rather than failing it.
    EXPECT_EQ(test::await(cancelled), std::nullopt);
}
