/*
 * Records a notice in the message log and shows it on screen; an error also gets a close button
 * and a copy action that puts its text on the clipboard. The second overload takes the container
 * from the widget.
 */
#include "features/messages/show_app_message.h"

#include "core/ui/notice_overlay.h"
#include "features/messages/message_log.h"
#include "l10n/localization_scope.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zorvik {

void showAppMessage(QWidget* context, ProviderContainer& container, const QString& text, bool isError) {
    container.notifier(messageLogProvider).add(text, isError);
    Notice notice{text};
    if (isError) {
        notice.showClose = true;
        notice.action = Notice::Action{l10n(context).copyAction(), [text] { QGuiApplication::clipboard()->setText(text); }};
    }
    NoticeOverlay::show(context, notice);
}

void showAppMessage(QWidget* context, const QString& text, bool isError) {
    showAppMessage(context, ProviderContainer::of(context), text, isError);
}

}  // namespace zorvik
