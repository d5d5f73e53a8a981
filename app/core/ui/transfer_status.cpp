/*
 * Shows a network transfer as a thin progress bar over one elided line of text, with a cancel
 * button beside them. Each setter stores its part of the state (progress, the local flag or the
 * cancel callback) and then calls refresh. Refresh alone sets the bar's range and value, the
 * line's text and the button's tooltip, in the current language. showEvent connects refresh to the
 * localization scope once, so that a change of language rewrites the texts.
 */
#include "core/ui/transfer_status.h"

#include "core/ui/material_icons.h"
#include "core/ui/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

// One line of text, cut at the end with an ellipsis when too long.
class TransferStatusLine : public QWidget {
public:
    explicit TransferStatusLine(QWidget* parent) : QWidget(parent) {
        // The ignored horizontal policy lets the layout give the line any width, narrower or wider
        // than its text; paintEvent elides to whatever width it gets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QString text() const { return text_; }
    void setText(const QString& text) {
        // Setting the same text again skips both the accessible-name update and the repaint.
        if (text == text_) return;
        text_ = text;
        setAccessibleName(text);
        update();
    }
    // Elision is worked out at paint time from the present width, so a resize needs no new
    // setText.
    QString shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString text_;
};

TransferStatus::TransferStatus(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TransferStatus"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("transferProgress"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    column->addWidget(bar_);
    column->addSpacing(4);
    text_ = new TransferStatusLine(this);
    text_->setObjectName(QStringLiteral("transferText"));
    text_->setFont(TextStyles::font(font(), TextStyles::bodySmall));
    column->addWidget(text_);
    row->addLayout(column, 1);
    cancel_ = new QToolButton(this);
    cancel_->setObjectName(QStringLiteral("transferCancel"));
    cancel_->setAutoRaise(true);
    cancel_->setIcon(MaterialIcons::icon(QStringLiteral("close")));
    cancel_->setIconSize(QSize(18, 18));
    // The button stays hidden until setOnCancel stores a callback.
    cancel_->hide();
    connect(cancel_, &QToolButton::clicked, this, [this] {
        // The callback is read at click time, so a later setOnCancel replaces it without
        // reconnecting; with none set, a click does nothing.
        if (onCancel_) onCancel_();
    });
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    // Fills the bar and the texts at once, before any progress is set: the bar is indeterminate
    // and the line shows the connecting text.
    refresh();
}

void TransferStatus::setProgress(const std::optional<GitProgress>& progress) {
    progress_ = progress;
    refresh();
}

void TransferStatus::setLocalOperation(bool local) {
    if (local == local_) return;
    local_ = local;
    refresh();
}

void TransferStatus::setOnCancel(std::function<void()> onCancel) {
    onCancel_ = std::move(onCancel);
    cancel_->setVisible(bool(onCancel_));
}

QString TransferStatus::statusText(const AppLocalizations& l10n, const std::optional<GitProgress>& progress) {
    // A total of zero counts as unknown, so the connecting text stays, as it does when there is no
    // progress at all.
    if (progress && progress->total != 0) {
        return l10n.transferReceiving(progress->received, progress->total,
                                      formatSize(progress->bytes, l10n.localeName()));
    }
    return l10n.transferConnecting();
}

QString TransferStatus::formatSize(qint64 bytes, const QString& localeName) {
    QLocale locale(localeName);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Example: 1536 bytes gives 1.5 and "1.5 KB"; 500 bytes gives 0.488…, which rounds to "0.5
    // KB"; 1048576 bytes gives "1.0", which becomes "1 MB".
    const bool megabytes = bytes >= 1048576;
    const double value = double(bytes) / (megabytes ? 1048576.0 : 1024.0);
    QString number = locale.toString(value, 'f', 1);
    // "0.#": the fraction digit only when it is not zero.
    const QString zeroFraction = locale.decimalPoint() + locale.zeroDigit();
    // The suffix is built from the locale's own decimal point and zero digit, so in German "2,0
    // KB" also becomes "2 KB".
    if (number.endsWith(zeroFraction)) number.chop(zeroFraction.size());
    return number + (megabytes ? QStringLiteral(" MB") : QStringLiteral(" KB"));
}

void TransferStatus::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag keeps later shows from connecting refresh a second time; when no scope is found,
    // the next show tries again.
    if (!followsLanguage_) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) {
            connect(scope, &LocalizationScope::changed, this, &TransferStatus::refresh);
            followsLanguage_ = true;
        }
    }
    // Refreshing on every show picks up a language that changed while the widget was hidden or not
    // yet connected.
    refresh();
}

void TransferStatus::refresh() {
    // With no progress, or with one whose fraction() gives none, the bar falls back to
    // indeterminate.
    const std::optional<double> fraction = progress_ ? progress_->fraction() : std::nullopt;
    if (fraction) {
        bar_->setRange(0, 1000);
        // The bar counts in thousandths so that three digits of the fraction survive: 0.4567
        // becomes 457.
        bar_->setValue(qRound(*fraction * 1000));
    } else {
        bar_->setRange(0, 0);  // indeterminate
    }
    const AppLocalizations& texts = l10n(this);
    // A local operation ignores any stored progress for its text, but the bar still follows that
    // progress.
    text_->setText(local_ ? texts.operationStillRunning() : statusText(texts, progress_));
    cancel_->setToolTip(local_ ? texts.operationCancel() : texts.transferCancel());
    // The button shows only an icon, so it takes its accessible name from the tooltip.
    cancel_->setAccessibleName(cancel_->toolTip());
}

}  // namespace zorvik
