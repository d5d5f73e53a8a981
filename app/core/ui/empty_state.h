#pragma once

#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>

namespace zorvik {

// The placeholder of an empty or failed view: icon, title, optional message and
// optional action, centred, scrolling when space is short.
class EmptyState : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int margin = 24;
    static constexpr int maximumColumnWidth = 420;
    static constexpr int iconSize = 44;

    // The button appears only when both `actionLabel` and `onAction` are given. Texts
    // are shown as plain text.
    EmptyState(const QString& icon, const QString& title, const std::optional<QString>& message = std::nullopt,
               const std::optional<QString>& actionLabel = std::nullopt, std::function<void()> onAction = {},
               bool isError = false, QWidget* parent = nullptr);

    bool isError() const { return isError_; }

private:
    bool isError_;
};

}  // namespace zorvik
