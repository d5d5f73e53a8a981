#pragma once

#include "zorvik_engine.h"

#include <string>
#include <vector>

// Loads the engine's library and the plugins' libraries from the program's own
// folder or the system folder, never from the current folder or PATH. They are
// delay-loaded imports, so nothing of theirs is resolved before this runs; later
// calls into them find these modules. False when one cannot be loaded.
bool loadHostLibraries();
// A console for a process started under a debugger, with standard output and error on it.
void attachDebugConsole();
// The command-line arguments after the program name, as UTF-8, each at its position.
std::vector<std::string> collectEntrypointArguments();
// UTF-8 of at most 32,767 UTF-16 units; "" for an absent string or one that can't be
// converted (an unpaired surrogate).
std::string toUtf8(const wchar_t* text);
// Registers the six plugins with the engine in their fixed order.
void registerLinkedPlugins(ZorvikEngineRef engine);
