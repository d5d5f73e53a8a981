#pragma once

// What the Qt engine keeps that only a Qt program can look at: the view's widget
// and the plugin names in the order the host asked for their registrars.

#include "zorvik_engine.h"

#include <QStringList>

namespace zorvik::engine {

QStringList requestedPlugins(ZorvikEngineRef engine);
// The arguments the running application was started with.
QStringList applicationArguments(ZorvikEngineRef engine);

}  // namespace zorvik::engine
