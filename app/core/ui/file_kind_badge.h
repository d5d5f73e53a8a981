#pragma once

#include "core/git/git_enums.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

class QPainter;

namespace zorvik {

class AppLocalizations;

// The label of a kind of change in the UI language.
QString fileKindLabel(const AppLocalizations& l10n, FileChangeKind kind);

// A small square with the letter of a changed file's kind in the kind's colour; the
// tooltip names the kind.
class FileKindBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 22;

    explicit FileKindBadge(FileChangeKind kind, QWidget* parent = nullptr);

    FileChangeKind kind() const { return kind_; }
    void setKind(FileChangeKind kind);

    static QString letter(FileChangeKind kind);
    static QColor color(FileChangeKind kind, const QPalette& palette);
    // Paints a badge into the square `box` (lists that draw their rows share this).
    static void paint(QPainter& painter, const QRectF& box, FileChangeKind kind, const QPalette& palette,
                      const QFont& base);

    QSize sizeHint() const override { return {side, side}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FileChangeKind kind_;
};

}  // namespace zorvik
