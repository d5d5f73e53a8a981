#pragma once

#include <QString>
#include <QWidget>

namespace zorvik {

// A file path on one line: the folders subdued, the file name emphasised, cut at the
// end with an ellipsis when the width is short.
class PathText : public QWidget {
    Q_OBJECT
public:
    explicit PathText(const QString& path = {}, QWidget* parent = nullptr);

    QString path() const { return path_; }
    void setPath(const QString& path);

    // The folders up to and including the last "/" (empty without one) and the file name.
    static QString folderPart(const QString& path);
    static QString namePart(const QString& path);

    // What fits into the current width: the whole path or a cut one ending in "…".
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout {
        QString folder;       // shown part of the folders
        QString name;         // shown part of the name
        bool elided = false;  // "…" follows
        bool ellipsisInName = false;
    };
    Layout layoutFor(int width) const;
    QFont nameFont() const;

    QString path_;
};

}  // namespace zorvik
