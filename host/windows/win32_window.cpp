/*
 * A top-level Win32 window that scales to its monitor's DPI and hosts one child window filling its
 * client area. The first createWindow registers the window class through the RunnerWindowClass
 * singleton. The window procedure stores the Win32Window pointer passed at creation in the
 * window's user data and routes later messages to the virtual handleMessage. activeWindowCount
 * counts live Win32Window objects, and a close or destroy that finds it at zero unregisters the
 * class. Subclasses hook in through onCreated and onDestroyed, and the title bar follows the
 * user's light or dark app theme.
 */
#include "win32_window.h"

#include "zorvik_engine.h"

#include <dwmapi.h>

namespace {

constexpr const wchar_t windowClassName[] = L"ZORVIK_RUNNER_WINDOW";
// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers lack.
constexpr DWORD useImmersiveDarkMode = 20;
constexpr int iconResource = 101;

// Counts Win32Window objects, not open windows: only the constructor and destructor change it.
int activeWindowCount = 0;

int scaled(int logical, double scale) {
    // Truncates toward zero. For example, 1280 at scale 1.5 gives 1920, and 101 at 1.25 gives 126.
    return static_cast<int>(logical * scale);
}

// Scales the non-client area with the monitor where the system offers it. User32 comes
// from the system folder, never from the program's or the current folder.
void enableNonClientDpiScaling(HWND window) {
    // LoadLibraryExW only adds a reference to the User32 already in the process, so the
    // FreeLibrary below just drops that reference.
    HMODULE user32 = LoadLibraryExW(L"User32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!user32) return;
    using Function = BOOL(WINAPI*)(HWND);
    // Looked up at run time because not every Windows version exports it. When it is absent, the
    // call is skipped.
    auto enable = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable) enable(window);
    FreeLibrary(user32);
}

}  // namespace

RunnerWindowClass& RunnerWindowClass::instance() {
    static RunnerWindowClass windowClass;
    return windowClass;
}

const wchar_t* RunnerWindowClass::name() {
    // registered_ is set even when RegisterClassW fails, so registration is not tried again until
    // unregister clears the flag.
    if (!registered_) {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = Win32Window::windowProcedure;
        windowClass.hInstance = module;
        // The icon comes from the executable's resources. Without that resource hIcon stays null
        // and the system's default icon is shown.
        windowClass.hIcon = LoadIconW(module, MAKEINTRESOURCEW(iconResource));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = windowClassName;
        RegisterClassW(&windowClass);
        // A failed registration shows when the window can't be created.
        registered_ = true;
    }
    return windowClassName;
}

void RunnerWindowClass::unregister() {
    UnregisterClassW(windowClassName, GetModuleHandleW(nullptr));
    registered_ = false;
}

Win32Window::Win32Window() {
    ++activeWindowCount;
}

Win32Window::~Win32Window() {
    --activeWindowCount;
    // The count is lowered before closeWindow, so the last object to go unregisters the class.
    // Here closeWindow's virtual calls reach only Win32Window's own onDestroyed, because the
    // derived part is already destroyed.
    closeWindow();
}

bool Win32Window::createWindow(const std::wstring& title, const Point& origin, const Size& size) {
    // Destroys any earlier window of this object. It never unregisters the class here, since this
    // object is still counted.
    closeWindow();
    const wchar_t* className = RunnerWindowClass::instance().name();
    HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    // 96 DPI is 100%: a monitor at 144 DPI gives a scale of 1.5, applied to position and size
    // alike.
    const double scale = ZorvikGetDpiForMonitor(monitor) / 96.0;
    HWND window = CreateWindowExW(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, scale),
                                  scaled(origin.y, scale), scaled(size.width, scale), scaled(size.height, scale),
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window) return false;
    applySystemTheme(window);
    return onCreated();
}

bool Win32Window::reveal() {
    // ShowWindow reports whether the window was visible before, not whether the call succeeded.
    return ShowWindow(windowHandle_, SW_SHOWNORMAL);
}

void Win32Window::closeWindow() {
    // onDestroyed also runs when there is no window, and again from WM_DESTROY when DestroyWindow
    // sends it, so overrides must bear repeated calls.
    onDestroyed();
    if (windowHandle_) {
        HWND window = windowHandle_;
        // Cleared before DestroyWindow, so the WM_DESTROY it sends and any reentrant closeWindow
        // both find no window left to destroy.
        windowHandle_ = nullptr;
        DestroyWindow(window);
    }
    if (activeWindowCount == 0) RunnerWindowClass::instance().unregister();
}

void Win32Window::embedChildWindow(HWND content) {
    childContent_ = content;
    // Reparents the content, fills the client area with it and gives it focus. After this, WM_SIZE
    // and WM_ACTIVATE keep the size and focus current.
    SetParent(content, windowHandle_);
    const RECT frame = clientRect();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::clientRect() const {
    RECT frame{};
    GetClientRect(windowHandle_, &frame);
    return frame;
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        // The pointer stored here routes every later message to handleMessage. Messages before
        // WM_NCCREATE, and all messages of windows created without a pointer, go to
        // DefWindowProcW. WM_NCCREATE itself falls through to DefWindowProcW, whose TRUE lets
        // creation go on.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        enableNonClientDpiScaling(window);
        if (auto* that = static_cast<Win32Window*>(create->lpCreateParams)) that->windowHandle_ = window;
    } else if (auto* that = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return that->handleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        // Both handles are cleared first, so a later closeWindow, such as the destructor's, does
        // not destroy the window again.
        windowHandle_ = nullptr;
        childContent_ = nullptr;
        onDestroyed();
        // When the destructor's closeWindow caused this message, the count is already lowered and
        // the class can go here.
        if (activeWindowCount == 0) RunnerWindowClass::instance().unregister();
        if (quitWhenClosed_) PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // lParam points at the rectangle Windows suggests for the new DPI. Applying it resizes the
        // window for the monitor it moved to.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        // The child content is resized to fill the new client area. Without content nothing moves.
        if (childContent_) {
            const RECT frame = clientRect();
            MoveWindow(childContent_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                       TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (childContent_) SetFocus(childContent_);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applySystemTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void applySystemTheme(HWND window) {
    DWORD lightTheme = 0;
    DWORD size = sizeof lightTheme;
    // AppsUseLightTheme is 0 when the user chose dark apps.
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    // Without the value, the title bar is left as the system draws it.
    if (status != ERROR_SUCCESS) return;
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    // The result is not checked, so a system that lacks attribute 20 simply keeps its default
    // title bar.
    DwmSetWindowAttribute(window, useImmersiveDarkMode, &dark, sizeof dark);
}
