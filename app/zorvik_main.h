#pragma once

#include <QStringList>
#include <QtCore/qglobal.h>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

#if defined(ZORVIK_APP_LIBRARY)
#define ZORVIK_APP_EXPORT Q_DECL_EXPORT
#else
#define ZORVIK_APP_EXPORT Q_DECL_IMPORT
#endif

namespace zorvik {

// The running application as the UI engine holds it: destroying it ends the
// application (the root component and everything it owns).
class ZORVIK_APP_EXPORT AppSession {
public:
    virtual ~AppSession() = default;
    // The arguments the application was started with.
    virtual QStringList arguments() const = 0;
    // An error that escaped an event handler: true when start-up has installed the
    // handler that reports it and carries on, false before that.
    virtual bool handleUncaughtError(const char* where, const std::exception_ptr& error) = 0;
};

// Entry point of the application library, called by the UI engine inside its running
// event loop. The start-up steps run from there on; when they reach the root component
// it is handed to `showRoot`, which takes ownership. A failed start-up shows nothing
// and ends the event loop with code 1.
ZORVIK_APP_EXPORT std::unique_ptr<AppSession> zorvikMain(const QStringList& arguments,
                                                         std::function<void(QWidget* root)> showRoot);

}  // namespace zorvik
