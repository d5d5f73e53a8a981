#pragma once

// The folder chooser: shows the platform's folder dialog with a title and an
// optional initial folder, and yields the chosen folder or nothing on cancel.

#include "core/state/provider_container.h"
#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <optional>

class QWidget;

namespace zorvik {

class DirectoryPicker {
public:
    virtual ~DirectoryPicker() = default;
    virtual QFuture<std::optional<QString>> pickDirectory(
        const QString& title, const std::optional<QString>& initialDirectory = std::nullopt) const = 0;
};

// Over QFileDialog, opened window-modal without blocking (objectName
// "directoryPickerDialog").
class FilePickerDirectoryPicker final : public DirectoryPicker {
public:
    explicit FilePickerDirectoryPicker(QWidget* parent = nullptr) : _parent(parent) {}
    QFuture<std::optional<QString>> pickDirectory(
        const QString& title, const std::optional<QString>& initialDirectory = std::nullopt) const override;

private:
    QPointer<QWidget> _parent;
};

std::shared_ptr<const DirectoryPicker> directoryPicker(Ref ref);
extern const Provider<std::shared_ptr<const DirectoryPicker>> directoryPickerProvider;

}  // namespace zorvik
