#pragma once

#include "features/repositories/repo_entry.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace zorvik {

class RepoDetailPageState;

// The workspace of one clone on this device, opened from the repository list with the
// entry and the stored clone path (the key of every per-repository value). It closes
// through its title bar's back button or the navigator's back keys and answers no
// result. Its state, layouts and operations live in RepoDetailPageState.
class RepoDetailPage : public QWidget {
    Q_OBJECT
public:
    RepoDetailPage(RepoEntry entry, QString storedPath, QWidget* parent = nullptr);
    ~RepoDetailPage() override;

    const RepoEntry& entry() const { return entry_; }
    const QString& storedPath() const { return storedPath_; }
    // Null until the page was first shown (its container is the window's).
    RepoDetailPageState* state() const { return state_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    RepoEntry entry_;
    QString storedPath_;
    std::unique_ptr<RepoDetailPageState> state_;
};

}  // namespace zorvik
