// A stand-in plugin: its registration entry point records that it ran, with the name
// of the registrar the host gave it. ZORVIK_PLUGIN_ENTRY and ZORVIK_PLUGIN_NAME come
// from the build; ZORVIK_PLUGIN_EXPORT marks the plugins that live in libraries.
#include "stand_in_record.h"

#ifndef ZORVIK_PLUGIN_EXPORT
#define ZORVIK_PLUGIN_EXPORT
#endif

extern "C" ZORVIK_PLUGIN_EXPORT void ZORVIK_PLUGIN_ENTRY(ZorvikPluginRegistrarRef registrar) {
    recordCall(std::string("plugin ") + ZORVIK_PLUGIN_NAME + " with " + ZorvikStandInRegistrarName(registrar));
}
