#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QFrame;
class QLabel;
class QPalette;
class QVBoxLayout;
class QWidget;

namespace zorvik {

class MaterialIconLabel;

// The look shared by the merge and the rebase banner: the error container's colours
// while conflicts are open, the secondary container's otherwise (the plain error or
// secondary colour where the scheme has no container).
struct BannerColors {
    QColor background;
    QColor foreground;
};
BannerColors bannerColors(const QPalette& palette, bool conflicts);

QVBoxLayout* bannerColumn(QFrame* banner);
// A plain, wrapping label of the banner.
QLabel* bannerLabel(const QString& objectName, const QString& textStyle, QWidget* parent);
void applyBannerColors(QFrame* banner, const QList<QLabel*>& labels, MaterialIconLabel* icon, bool conflicts);

}  // namespace zorvik
