#pragma once

#include "features/repositories/repo_entry.h"

#include <QString>
#include <QWidget>

namespace zorvik {

class AppBar;
class SyncLine;

// The workspace of one clone on this device, opened from the repository list with the
// entry and the stored clone path (the key of every per-repository value). It closes
// through its title bar's back button or the navigator's back keys and answers no
// result. For now the frame: the entry's name and the clone's sync line.
class RepoDetailPage : public QWidget {
    Q_OBJECT
public:
    RepoDetailPage(RepoEntry entry, QString storedPath, QWidget* parent = nullptr);

    const RepoEntry& entry() const { return entry_; }
    const QString& storedPath() const { return storedPath_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    RepoEntry entry_;
    QString storedPath_;
    AppBar* bar_;
    SyncLine* sync_ = nullptr;
    bool started_ = false;
};

}  // namespace zorvik
