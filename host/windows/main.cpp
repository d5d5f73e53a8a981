// The Windows host: the process, the COM apartment, the main window and the message loop.
#include "main_window.h"
#include "utils.h"

#include <objbase.h>
#include <windows.h>

#include <memory>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    // Libraries come from the program's and the system's folders, never the current
    // one. The engine and the plugins are delay-loaded imports, so they are loaded
    // here, after the search is narrowed, and not by the loader before it.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loadHostLibraries()) return EXIT_FAILURE;
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) attachDebugConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project = projectIn(executableFolder());
    project.arguments = collectEntrypointArguments();
    auto window = std::make_unique<MainWindow>(project);
    if (!window->createWindow(L"zorvik", {10, 10}, {1280, 720})) return EXIT_FAILURE;
    window->setQuitWhenClosed(true);

    MSG message;
    // -1 is an error, not a message: the loop ends there too.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CoUninitialize();
    window.reset();
    return EXIT_SUCCESS;
}
