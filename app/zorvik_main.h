#pragma once

#include <QtCore/qglobal.h>

#if defined(ZORVIK_APP_LIBRARY)
#define ZORVIK_APP_EXPORT Q_DECL_EXPORT
#else
#define ZORVIK_APP_EXPORT Q_DECL_IMPORT
#endif

// Entry point of the application library: the host hands over its arguments and
// gets the process exit code back.
ZORVIK_APP_EXPORT int zorvikMain(int argc, char** argv);
