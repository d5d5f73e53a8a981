/*
 * Shows a card of clickable rows for the branch, history and stashes, with an optional credentials
 * tile at the bottom. CardRow is a button holding a horizontal layout; it paints its own hover or
 * press tint and its focus ring. BranchCard stacks the rows with dividers in one column, paints
 * the rounded card and the divider lines itself, and forwards clicks to the callbacks in Actions.
 * update stores the status and actions, refreshes the texts and enables each row only when its
 * action is set. retranslate rebuilds every text from status_, and it reruns on show, language
 * change and parent change.
 */
#include "features/workspace/branch_card.h"

#include "core/theme/app_theme.h"
#include "core/ui/material_icons.h"
#include "core/ui/scheme_colors.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

QString _branchLabel(const RepoStatus& status, const AppLocalizations& texts) {
    // Unborn is checked first, so a repository with no commits shows that text even when a branch
    // name is set; without a branch otherwise, HEAD is detached.
    if (status.unborn) return texts.changesNoCommitYet();
    if (!status.branch) return texts.changesDetachedHead();
    return *status.branch;
}

QString _summary(const RepoStatus& status, const AppLocalizations& texts) {
    // The change count, or the no-changes text, is followed by either the upstream with its ahead
    // and behind counts or the no-upstream text.
    QString text = status.changes.isEmpty() ? texts.changesNone() : texts.changesCount(status.changes.size());
    if (!status.upstream) return text + texts.changesNoUpstream();
    return text + texts.changesUpstream(*status.upstream, status.ahead, status.behind);
}

// ---- row -----------------------------------------------------------------------------

CardRow::CardRow(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(16);
}

QSize CardRow::sizeHint() const {
    // The constructor always installs the layout, so this never reads a null layout.
    return layout()->sizeHint();
}

void CardRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor ink = palette().color(QPalette::WindowText);
    // Hover tints the row with its text colour at 5 % alpha and pressing at 10 %; disabled rows
    // get no tint.
    if (isEnabled() && (underMouse() || isDown())) {
        ink.setAlphaF(isDown() ? 0.10 : 0.05);
        painter.fillRect(rect(), ink);
    }
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(SchemeColors::primary(palette()), 2));
        // The 2-pixel inset keeps the 2-pixel focus pen inside the widget so it is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
}

void CardRow::keyPressEvent(QKeyEvent* event) {
    // Auto-repeats are ignored, so holding Return clicks only once; every other key takes the
    // button's normal handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- card ----------------------------------------------------------------------------

BranchCard::BranchCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("branchCard"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(0);
    branchRow_ = addRow(QStringLiteral("branchCardBranch"), QStringLiteral("call_split"), &branch_, &summary_);
    newBranch_ = new QPushButton(branchRow_);
    newBranch_->setObjectName(QStringLiteral("branchCardNewBranch"));
    newBranch_->setProperty("variant", QStringLiteral("text"));
    newBranch_->setIcon(MaterialIcons::icon(QStringLiteral("add")));
    branchRow_->layout()->addWidget(newBranch_);
    auto* chevron = new MaterialIconLabel(QStringLiteral("chevron_right"), 22, branchRow_);
    branchRow_->layout()->addWidget(chevron);
    addDivider();
    historyRow_ = addRow(QStringLiteral("branchCardHistory"), QStringLiteral("timeline"), &history_, &historyHint_);
    historyRow_->layout()->addWidget(new MaterialIconLabel(QStringLiteral("chevron_right"), 22, historyRow_));
    addDivider();
    stashesRow_ = addRow(QStringLiteral("branchCardStashes"), QStringLiteral("inventory_2"), &stashes_, nullptr);
    stashesRow_->layout()->addWidget(new MaterialIconLabel(QStringLiteral("chevron_right"), 22, stashesRow_));
    addDivider();
    // The last divider, the one below the stashes row, is kept as tileDivider_. It stays hidden
    // until a credentials tile is added beneath it.
    tileDivider_ = column_->itemAt(column_->count() - 1)->widget();
    tileDivider_->hide();
    // Each click reaches its action only when that action is set; update also disables rows that
    // have none.
    connect(branchRow_, &QAbstractButton::clicked, this, [this] {
        if (actions_.openBranches) actions_.openBranches();
    });
    connect(newBranch_, &QPushButton::clicked, this, [this] {
        if (actions_.createBranch) actions_.createBranch();
    });
    connect(historyRow_, &QAbstractButton::clicked, this, [this] {
        if (actions_.openHistory) actions_.openHistory();
    });
    connect(stashesRow_, &QAbstractButton::clicked, this, [this] {
        if (actions_.openStashes) actions_.openStashes();
    });
    retranslate();
}

// title and subtitle are out-parameters; passing a null subtitle, as the stashes row does, gives a
// row with a title only.
CardRow* BranchCard::addRow(const QString& objectName, const QString& icon, QLabel** title, QLabel** subtitle) {
    auto* row = new CardRow(this);
    row->setObjectName(objectName);
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    layout->addWidget(new MaterialIconLabel(icon, 24, row));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    *title = new QLabel(row);
    (*title)->setObjectName(objectName + QStringLiteral("Title"));
    (*title)->setTextFormat(Qt::PlainText);  // a branch name
    (*title)->setProperty("textStyle", QStringLiteral("titleSmall"));
    (*title)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(*title);
    if (subtitle) {
        *subtitle = new QLabel(row);
        (*subtitle)->setObjectName(objectName + QStringLiteral("Subtitle"));
        (*subtitle)->setTextFormat(Qt::PlainText);  // an upstream name
        (*subtitle)->setProperty("textStyle", QStringLiteral("bodySmall"));
        (*subtitle)->setProperty("tone", QStringLiteral("variant"));
        (*subtitle)->setWordWrap(true);
        lines->addWidget(*subtitle);
    }
    // A stretch of 1 gives the texts the remaining width and pushes the trailing button and
    // chevron to the right edge.
    layout->addLayout(lines, 1);
    column_->addWidget(row);
    return row;
}

void BranchCard::addDivider() {
    // Dividers start under the rows' texts, 56 pixels in.
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setProperty("dividerIndent", 56);
    line->setObjectName(QStringLiteral("branchCardDivider"));
    column_->addWidget(line);
}

void BranchCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = AppTheme::cached(SchemeColors::isDark(palette())).scheme;
    QPainterPath card;
    // The card is inset 8.5 pixels on the sides and top but only 4.5 at the bottom, and it sits
    // inside the column's 12-pixel margins.
    card.addRoundedRect(QRectF(rect()).adjusted(8.5, 8.5, -8.5, -4.5), 12, 12);
    painter.fillPath(card, scheme.surfaceContainerLow.isValid() ? scheme.surfaceContainerLow : scheme.surface);
    painter.setPen(scheme.outlineVariant);
    // Only visible direct children named as dividers are drawn, so the hidden tile divider leaves
    // no line. Each line runs from 56 pixels in to 8 short of the right edge.
    for (QWidget* line : findChildren<QWidget*>(QStringLiteral("branchCardDivider"), Qt::FindDirectChildrenOnly)) {
        if (!line->isVisible()) continue;
        const QRect g = line->geometry();
        painter.drawLine(g.left() + 56, g.top(), g.right() - 8, g.top());
    }
}

void BranchCard::showEvent(QShowEvent* event) {
    retranslate();
    QWidget::showEvent(event);
}

void BranchCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts are looked up from this widget, so they are rebuilt when a language change or a
    // new parent may change them.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
}

void BranchCard::retranslate() {
    const AppLocalizations& texts = l10n(this);
    branch_->setText(_branchLabel(status_, texts));
    summary_->setText(_summary(status_, texts));
    newBranch_->setText(texts.changesNewBranch());
    history_->setText(texts.changesHistory());
    historyHint_->setText(texts.changesHistorySubtitle());
    stashes_->setText(texts.changesStashes());
}

void BranchCard::update(const RepoStatus& status, const Actions& actions) {
    actions_ = actions;
    // status_ is stored before retranslate so that the branch and summary texts show the new
    // status.
    status_ = status;
    retranslate();
    branchRow_->setEnabled(bool(actions.openBranches));
    newBranch_->setEnabled(bool(actions.createBranch));
    historyRow_->setEnabled(bool(actions.openHistory));
    stashesRow_->setEnabled(bool(actions.openStashes));
    // The new-branch button stays usable while the row is not (busy disables both).
    updateGeometry();
}

void BranchCard::setCredentialsTile(QWidget* tile) {
    // Setting the same tile again does nothing. The old tile's deletion is deferred to the event
    // loop, and passing null removes the tile and hides its divider.
    if (tile == tile_) return;
    if (tile_) tile_->deleteLater();
    tile_ = tile;
    tileDivider_->setVisible(tile != nullptr);
    // addWidget reparents the tile into the card, which then owns it until it is replaced.
    if (tile) column_->addWidget(tile);
    updateGeometry();
}

QString BranchCard::branchText() const {
    return branch_->text();
}

QString BranchCard::summaryText() const {
    return summary_->text();
}

}  // namespace zorvik
