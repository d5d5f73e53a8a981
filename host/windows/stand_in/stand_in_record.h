#pragma once

// The stand-ins' record of calls, kept by the stand-in engine library.

#include "zorvik_engine.h"

#include <string>

extern "C" {
ZORVIK_ENGINE_API void ZorvikStandInRecord(const char* line);
ZORVIK_ENGINE_API const char* ZorvikStandInRegistrarName(ZorvikPluginRegistrarRef registrar);
}

inline void recordCall(const std::string& line) {
    ZorvikStandInRecord(line.c_str());
}
