#pragma once

#include <QString>

class QWidget;

namespace zorvik {

class ProviderContainer;

// Records the text in the message log and shows it as the window's notice, replacing
// the current one: information disappears after the standard display time; an error
// has a close icon and "Copy" and stays until one of them is pressed or the next
// notice replaces it.
void showAppMessage(QWidget* context, ProviderContainer& container, const QString& text, bool isError = false);
// The same with the container of `context`.
void showAppMessage(QWidget* context, const QString& text, bool isError = false);

}  // namespace zorvik
