#pragma once

#include <QString>
#include <QtGlobal>

namespace zorvik {

// The running system's name as the registry and the launcher use it.
inline QString currentPlatformName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

}  // namespace zorvik
