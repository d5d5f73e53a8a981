/*
 * Start-up helpers for the Windows host. They load the delay-imported engine and plugin libraries
 * from the program's folder or System32, and give a process a console with the C and C++ streams
 * redirected to it. They also turn the wide command line into UTF-8 arguments and hand each plugin
 * its registrar. loadHostLibraries has to succeed before any engine or plugin function is called.
 * registerLinkedPlugins pairs each entry point by position with the names in linked_plugins.h.
 */
#include "utils.h"

#include "linked_plugins.h"

#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <iterator>

// The plugins: the four cloud plugins are linked into the executable, the other two
// come from their own libraries.
extern "C" {
void CloudFirestorePluginRegister(ZorvikPluginRegistrarRef registrar);
void CloudAppCheckPluginRegister(ZorvikPluginRegistrarRef registrar);
void CloudAuthPluginRegister(ZorvikPluginRegistrarRef registrar);
void CloudCorePluginRegister(ZorvikPluginRegistrarRef registrar);
__declspec(dllimport) void SecureStoragePluginRegister(ZorvikPluginRegistrarRef registrar);
__declspec(dllimport) void Libgit2BinariesPluginRegister(ZorvikPluginRegistrarRef registrar);
}

bool loadHostLibraries() {
    // The names the delay-import libraries record (host/windows/CMakeLists.txt).
    static const wchar_t* const libraries[] = {L"zorvik_engine.dll", L"secure_storage_plugin.dll",
                                               L"libgit2_binaries_plugin.dll"};
    for (const wchar_t* library : libraries) {
        // Each library is named by file name alone, and the search flags limit lookup to the
        // application folder and System32. The first failure ends the loop, and libraries loaded
        // before it stay loaded.
        if (!LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            return false;
        }
    }
    return true;
}

void attachDebugConsole() {
    if (!AllocConsole()) return;
    FILE* unused = nullptr;
    // If stdout cannot be reopened on the console, descriptor 1 is pointed at stdout's current
    // descriptor. The stderr fallback also duplicates stdout's descriptor.
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    // Brings the C++ streams back in step with the reopened C streams, then asks the engine to do
    // the same for its own output.
    std::ios::sync_with_stdio();
    ZorvikEngineResyncOutputStreams();
}

std::vector<std::string> collectEntrypointArguments() {
    int argc = 0;
    // CommandLineToArgvW returns one block that LocalFree releases. argv[0] is the program name,
    // so the loop starts at 1. A failed parse gives an empty list, not an error.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return {};
    std::vector<std::string> arguments;
    // An argument that cannot be converted becomes "" but keeps its place, so positions still line
    // up.
    for (int i = 1; i < argc; ++i) arguments.push_back(toUtf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

std::string toUtf8(const wchar_t* text) {
    if (!text) return {};
    // Capped at 32,767 units, the longest Windows command line. An explicit length means the
    // output has no terminating null, so target is exactly the byte count.
    const int length = static_cast<int>(wcsnlen(text, 32767));
    // The first call passes no buffer and only measures. WC_ERR_INVALID_CHARS makes an unpaired
    // surrogate fail the call with 0 instead of becoming a replacement character. An empty input
    // also gives 0, and so "".
    const int target = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (target == 0) return {};
    std::string result(static_cast<size_t>(target), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, result.data(), target, nullptr, nullptr) == 0) {
        return {};
    }
    return result;
}

void registerLinkedPlugins(ZorvikEngineRef engine) {
    const ZorvikPluginRegisterFunction entryPoints[] = {
        CloudFirestorePluginRegister, CloudAppCheckPluginRegister, CloudAuthPluginRegister,
        CloudCorePluginRegister,      SecureStoragePluginRegister, Libgit2BinariesPluginRegister,
    };
    // The assertion checks only that the lengths match. The order must match too, because entry i
    // receives the registrar named linkedPluginNames[i].
    static_assert(std::size(entryPoints) == std::size(zorvik::host::linkedPluginNames));
    for (size_t i = 0; i < std::size(entryPoints); ++i) {
        entryPoints[i](ZorvikEngineGetPluginRegistrar(engine, zorvik::host::linkedPluginNames[i]));
    }
}
