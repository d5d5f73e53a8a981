/*
 * Shows the message log as a scrolling list of rows and rebuilds all of it from the log provider's
 * state. A watcher created on first show calls rebuild with the current entries, and again when
 * the localisation changes. Rebuild stores the entries for allText, refreshes texts and button
 * states, and replaces the scroll area's widget with new rows. The copy actions put text on the
 * clipboard and show a notice. Clear empties the log through its provider, and the watcher then
 * rebuilds the page.
 */
#include "features/messages/message_log_page.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "l10n/localization_scope.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

MessageLogPage::MessageLogPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MessageLogPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(QString(), this);
    copyAll_ = bar_->addAction(QStringLiteral("copy_all"), QString(), QStringLiteral("messagesCopyAll"));
    clear_ = bar_->addAction(QStringLiteral("delete_sweep"), QString(), QStringLiteral("messagesClear"));
    column->addWidget(bar_);
    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("messagesEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    empty_->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(empty_, 1);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("messagesList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    column->addWidget(scroll_, 1);

    // Copy all uses the entries as of the last rebuild.
    connect(copyAll_, &QToolButton::clicked, this, guarded("copying the messages", [this] { copy(allText()); }));
    connect(clear_, &QToolButton::clicked, this, guarded("clearing the messages", [this] {
                ProviderContainer::of(this).notifier(messageLogProvider).clear();
            }));
}

void MessageLogPage::showEvent(QShowEvent* event) {
    // The container and the localisation are those of the window the page is shown in.
    if (!started_) start();
    QWidget::showEvent(event);
}

void MessageLogPage::start() {
    started_ = true;
    // The callback watches the log provider and rebuilds from its value; rebuildOn makes a
    // localisation change re-run it so every text is read again.
    new Watcher(ProviderContainer::of(this), this, [this](Watcher& w) {
        if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
        rebuild(w.watch(messageLogProvider));
    });
}

QString MessageLogPage::allText() const {
    const AppLocalizations& texts = l10n(this);
    QStringList parts;
    // Two entries give "t1  a", an empty line, then "t2  b"; no entries give an empty string.
    for (const LogEntry& entry : entries_) parts << formatDateTime(texts, entry.time) + QStringLiteral("  ") + entry.text;
    return parts.join(QStringLiteral("\n\n"));
}

void MessageLogPage::copy(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    showPlainNotice(this, l10n(this).copiedNotice());
}

void MessageLogPage::rebuild(const QList<LogEntry>& entries) {
    entries_ = entries;
    const AppLocalizations& texts = l10n(this);
    bar_->setTitle(texts.messagesTitle());
    copyAll_->setToolTip(texts.messagesCopyAll());
    clear_->setToolTip(texts.messagesClear());
    // With no entries there is nothing to copy or clear, so both actions are disabled.
    copyAll_->setEnabled(!entries.isEmpty());
    clear_->setEnabled(!entries.isEmpty());
    empty_->setText(texts.messagesEmpty());
    empty_->setVisible(entries.isEmpty());
    scroll_->setVisible(!entries.isEmpty());

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("messagesRows"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const LogEntry& entry = entries[i];
        // Dividers go between rows only, never above the first.
        if (i > 0) {
            auto* divider = new QFrame(list);
            divider->setProperty("divider", true);
            rows->addWidget(divider);
        }
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("messageRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 8, 10);
        line->setSpacing(12);
        auto* icon = new MaterialIconLabel(entry.isError ? QStringLiteral("error_outline") : QStringLiteral("info_outline"), 22, row);
        icon->setObjectName(QStringLiteral("messageIcon"));
        icon->setRole(entry.isError ? IconRole::error : IconRole::onSurfaceVariant);
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* time = new QLabel(formatDateTime(texts, entry.time), row);
        time->setObjectName(QStringLiteral("messageTime"));
        time->setProperty("textStyle", QStringLiteral("labelSmall"));
        time->setProperty("tone", QStringLiteral("variant"));
        column->addWidget(time);
        auto* text = new QLabel(entry.text, row);
        text->setObjectName(QStringLiteral("messageText"));
        // Plain text keeps markup inside a notice from being interpreted.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setProperty("textStyle", QStringLiteral("bodyMedium"));
        column->addWidget(text);
        line->addLayout(column, 1);
        auto* copyOne = new QToolButton(row);
        copyOne->setObjectName(QStringLiteral("messageCopy"));
        copyOne->setIcon(MaterialIcons::icon(QStringLiteral("content_copy")));
        copyOne->setIconSize(QSize(18, 18));
        copyOne->setToolTip(texts.copyAction());
        // Copying a single row copies only its text, without the time that allText adds.
        const QString full = entry.text;
        connect(copyOne, &QToolButton::clicked, this, guarded("copying a message", [this, full] { copy(full); }));
        line->addWidget(copyOne, 0, Qt::AlignTop);
        rows->addWidget(row);
    }
    // The stretch keeps the rows at the top when they do not fill the area.
    rows->addStretch(1);
    scroll_->setWidget(list);  // deletes the previous list
    list_ = list;
}

}  // namespace zorvik
