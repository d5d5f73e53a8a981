#pragma once

#include <QString>
#include <QWidget>

class QPainter;

namespace zorvik {

// A file path on one line: the folders subdued, the file name emphasised, cut at the
// end with an ellipsis when the width is short. A path that names the file a whole
// pane is about keeps its name instead (setKeepsName): the folders go first, from
// their start, and a name too long even alone loses its middle.
class PathText : public QWidget {
    Q_OBJECT
public:
    explicit PathText(const QString& path = {}, QWidget* parent = nullptr);

    QString path() const { return path_; }
    void setPath(const QString& path);
    void setKeepsName(bool keeps);
    bool keepsName() const { return keepsName_; }

    // The folders up to and including the last "/" (empty without one) and the file name.
    static QString folderPart(const QString& path);
    static QString namePart(const QString& path);

    // What fits into the current width: the whole path or a cut one ending in "…".
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Paints `path` into `box` as a name-keeping widget does (lists that draw their
    // rows share this, so rows of one folder stay apart); the text is centred
    // vertically.
    static void paint(QPainter& painter, const QRect& box, const QString& path, const QFont& font,
                      const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout {
        QString folder;       // shown part of the folders
        QString name;         // shown part of the name
        bool elided = false;  // "…" follows
        bool ellipsisInName = false;
        bool leading = false;  // the "…" stands before the folders instead of after the text
    };
    static Layout layoutOf(const QString& path, const QFont& font, int width);
    static Layout nameKeepingLayoutOf(const QString& path, const QFont& font, int width);
    static void paintLayout(QPainter& painter, const QRect& box, const Layout& layout, const QFont& font,
                            const QPalette& palette);
    static QFont boldOf(const QFont& font);
    Layout layoutFor(int width) const {
        return keepsName_ ? nameKeepingLayoutOf(path_, font(), width) : layoutOf(path_, font(), width);
    }
    QFont nameFont() const { return boldOf(font()); }

    QString path_;
    bool keepsName_ = false;
};

}  // namespace zorvik
