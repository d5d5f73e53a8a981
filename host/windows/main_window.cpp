/*
 * Builds the Windows host's engine project from the executable's folder and runs the engine inside
 * a Win32Window. After the base window is created, onCreated starts the engine at the client
 * area's size, asks for each plugin's registrar, embeds the view and shows the window at the
 * engine's first frame. onDestroyed and the destructor each release the controller only while
 * controller_ is still set. handleMessage lets the controller answer top-level messages before the
 * base window does.
 */
#include "main_window.h"

#include "engine_properties.h"
#include "utils.h"

namespace {

void revealWindow(void* window) {
    static_cast<MainWindow*>(window)->reveal();
}

}  // namespace

EngineProject projectIn(const std::wstring& folder) {
    const std::wstring data = folder + L"\\data";
    EngineProject project;
    project.assetsPath = data + L"\\assets";
    project.icuDataPath = data + L"\\icudtl.dat";
    project.appLibraryPath = data + L"\\app.so";
    return project;
}

std::wstring executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // GetModuleFileNameW truncates when the buffer is too small and then returns the buffer's
        // size, so the loop doubles the buffer (260, 520, …) until the length fits below it.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Strips the file name, so "C:\app\zorvik.exe" gives "C:\app"; a path with no separator gives
    // "".
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

MainWindow::MainWindow(const EngineProject& project) : project_(project) {}

MainWindow::~MainWindow() {
    if (controller_) {
        ZorvikViewControllerDestroy(controller_);
        controller_ = nullptr;
    }
}

bool MainWindow::onCreated() {
    // The base window must exist first, because the engine is sized from its client rectangle.
    if (!Win32Window::onCreated()) return false;
    const zorvik::host::EngineProperties properties(project_);

    const RECT frame = clientRect();
    ZorvikViewControllerRef previous = controller_;
    controller_ = ZorvikViewControllerCreate(frame.right - frame.left, frame.bottom - frame.top,
                                             ZorvikEngineCreate(properties.get()));
    if (previous) ZorvikViewControllerDestroy(previous);
    ZorvikEngineRef engine = ZorvikViewControllerGetEngine(controller_);
    ZorvikViewRef view = ZorvikViewControllerGetView(controller_);
    if (!engine || !view) return false;
    registerLinkedPlugins(engine);
    embedChildWindow(ZorvikViewGetNativeWindow(view));
    ZorvikEngineSetNextFrameCallback(engine, &revealWindow, this);
    ZorvikViewControllerForceRedraw(controller_);
    return true;
}

void MainWindow::onDestroyed() {
    if (controller_) {
        ZorvikViewControllerRef controller = controller_;
        controller_ = nullptr;
        ZorvikViewControllerDestroy(controller);
    }
    Win32Window::onDestroyed();
}

LRESULT MainWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // The controller gets the first chance at each top-level message, and a message it handles
    // returns its result without reaching the base window.
    if (controller_) {
        LRESULT result = 0;
        if (ZorvikViewControllerHandleTopLevelMessage(controller_, window, message, wparam, lparam, &result)) {
            return result;
        }
    }
    // A font change makes the engine reload its system fonts, and the message still goes on to the
    // base window.
    if (message == WM_FONTCHANGE && controller_) ZorvikEngineReloadSystemFonts(ZorvikViewControllerGetEngine(controller_));
    return Win32Window::handleMessage(window, message, wparam, lparam);
}
