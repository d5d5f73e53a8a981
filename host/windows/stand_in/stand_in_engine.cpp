// Our stand-in for the UI engine library, over the same interface as the Qt engine:
// Debian has no Qt or libgit2 for mingw-w64, so the application can't run here. Its
// view is a child window that paints; it renders its frames off screen and calls the
// next-frame callback; it reports the DPI that ZORVIK_STANDIN_DPI gives (96 when
// unset) and appends every call to the file ZORVIK_STANDIN_LOG names.
// ZORVIK_STANDIN_FAIL=engine|view makes that part missing, ZORVIK_STANDIN_HOLD_FRAME=1
// holds the frame until the message "ZorvikStandInRender" reaches the view, and
// ZORVIK_STANDIN_HOOK=<message number> makes the top-level hook handle that message.
#define ZORVIK_ENGINE_IMPLEMENTATION
#include "zorvik_engine.h"
#include "stand_in_record.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr wchar_t viewClassName[] = L"ZorvikStandInView";
constexpr LRESULT hookAnswer = 0x5A;

// Empty both when the variable is unset and when it takes 1024 or more characters, so the option
// then counts as unset.
std::wstring environment(const wchar_t* name) {
    wchar_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

std::string utf8(const wchar_t* text) {
    if (!text) return "(null)";
    // The first call measures the text, counting the terminating null; the string is sized one
    // less and filled in place, and text that fails to convert gives an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

HMODULE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

UINT renderMessage() {
    static const UINT message = RegisterWindowMessageW(L"ZorvikStandInRender");
    return message;
}

}  // namespace

struct ZorvikPluginRegistrarState {
    std::string name;
};

// Holds one pending next-frame callback at a time and every registrar handed out, which it owns so
// their pointers stay valid as long as the engine lives.
struct ZorvikEngineState {
    ZorvikVoidCallback frameCallback = nullptr;
    void* frameUserData = nullptr;
    std::vector<std::unique_ptr<ZorvikPluginRegistrarState>> registrars;
};

// Owns the engine, which is deleted with the controller. holder is a hidden popup that parents the
// view until the host embeds it.
struct ZorvikViewControllerState {
    std::unique_ptr<ZorvikEngineState> engine;
    HWND holder = nullptr;
    HWND view = nullptr;
};

namespace {

void renderFrame(HWND view) {
    // The controller comes from the view's user data. ZorvikViewControllerDestroy clears that
    // first, so a render message that arrives afterwards does nothing.
    auto* controller = reinterpret_cast<ZorvikViewControllerState*>(GetWindowLongPtrW(view, GWLP_USERDATA));
    if (!controller || !controller->engine) return;
    // Off screen, as an engine does: a hidden window gets no paint messages.
    RECT area{};
    GetClientRect(view, &area);
    HDC screen = GetDC(view);
    HDC memory = CreateCompatibleDC(screen);
    // Each side is kept at least 1 when the client area is empty.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, area.right > 0 ? area.right : 1, area.bottom > 0 ? area.bottom : 1);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    HBRUSH brush = CreateSolidBrush(RGB(0x2f, 0x5f, 0xd0));
    FillRect(memory, &area, brush);
    DeleteObject(brush);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(view, screen);
    recordCall("frame");
    // The callback is cleared before it runs, so each callback that is set fires once, and a
    // callback that sets a new one keeps it.
    ZorvikVoidCallback callback = controller->engine->frameCallback;
    controller->engine->frameCallback = nullptr;
    if (callback) callback(controller->engine->frameUserData);
}

LRESULT CALLBACK viewProcedure(HWND view, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == renderMessage()) {
        renderFrame(view);
        return 0;
    }
    // Painting happens only once the view is shown; the frames behind the next-frame callback come
    // from renderFrame instead.
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(view, &paint);
        RECT area{};
        GetClientRect(view, &area);
        HBRUSH brush = CreateSolidBrush(RGB(0x2f, 0x5f, 0xd0));
        FillRect(dc, &area, brush);
        DeleteObject(brush);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextW(dc, L"zorvik \u2013 stand-in engine", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(view, &paint);
        return 0;
    }
    return DefWindowProcW(view, message, wparam, lparam);
}

void registerViewClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = viewProcedure;
    viewClass.hInstance = thisModule();
    viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    viewClass.lpszClassName = viewClassName;
    RegisterClassW(&viewClass);
    registered = true;
}

}  // namespace

extern "C" {

ZORVIK_ENGINE_API void ZorvikStandInRecord(const char* line) {
    const std::wstring path = environment(L"ZORVIK_STANDIN_LOG");
    if (path.empty() || !line) return;
    // The file is opened, appended to and closed for each line, so every recorded line is in the
    // file when the call returns.
    FILE* log = _wfopen(path.c_str(), L"ab");
    if (!log) return;
    std::fprintf(log, "%s\n", line);
    std::fclose(log);
}

ZORVIK_ENGINE_API const char* ZorvikStandInRegistrarName(ZorvikPluginRegistrarRef registrar) {
    return registrar ? registrar->name.c_str() : "(none)";
}

ZorvikEngineRef ZorvikEngineCreate(const ZorvikEngineProperties* properties) {
    // properties must not be null. The call and each argument are logged before
    // ZORVIK_STANDIN_FAIL is checked, so a failed start still shows what it was given; the
    // brackets make an empty argument visible, as in "argument 0 []".
    recordCall("engine " + utf8(properties->assets_path) + "|" + utf8(properties->icu_data_path) + "|" +
               utf8(properties->app_library_path));
    recordCall("arguments " + std::to_string(properties->entrypoint_argc));
    for (int i = 0; i < properties->entrypoint_argc; ++i) {
        recordCall("argument " + std::to_string(i) + " [" + properties->entrypoint_argv[i] + "]");
    }
    if (environment(L"ZORVIK_STANDIN_FAIL") == L"engine") return nullptr;
    return new ZorvikEngineState;
}

bool ZorvikEngineDestroy(ZorvikEngineRef engine) {
    delete engine;
    return true;
}

ZorvikViewControllerRef ZorvikViewControllerCreate(int width, int height, ZorvikEngineRef engine) {
    recordCall("controller " + std::to_string(width) + "x" + std::to_string(height));
    auto* controller = new ZorvikViewControllerState;
    // The controller takes the engine even when it is null. It comes back without windows when the
    // engine is missing or when ZORVIK_STANDIN_FAIL=view, so GetView gives null.
    controller->engine.reset(engine);
    if (!engine || environment(L"ZORVIK_STANDIN_FAIL") == L"view") return controller;
    registerViewClass();
    controller->holder = CreateWindowExW(0, viewClassName, L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                         thisModule(), nullptr);
    controller->view = CreateWindowExW(0, viewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                       controller->holder, nullptr, thisModule(), nullptr);
    // Lets renderFrame find the controller from the view alone.
    SetWindowLongPtrW(controller->view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
    return controller;
}

void ZorvikViewControllerDestroy(ZorvikViewControllerRef controller) {
    // Logged before the null check, so every call shows up in the log.
    recordCall("destroy controller");
    if (!controller) return;
    // A child window is destroyed along with its parent, so the view may already be gone once the
    // host's window has closed, and IsWindow covers that case.
    if (controller->view && IsWindow(controller->view)) {
        SetWindowLongPtrW(controller->view, GWLP_USERDATA, 0);
        DestroyWindow(controller->view);
    }
    if (controller->holder) DestroyWindow(controller->holder);
    delete controller;
}

ZorvikEngineRef ZorvikViewControllerGetEngine(ZorvikViewControllerRef controller) {
    return controller ? controller->engine.get() : nullptr;
}

ZorvikViewRef ZorvikViewControllerGetView(ZorvikViewControllerRef controller) {
    return controller && controller->view ? reinterpret_cast<ZorvikViewRef>(controller->view) : nullptr;
}

void ZorvikViewControllerForceRedraw(ZorvikViewControllerRef controller) {
    recordCall("redraw");
    if (!controller || !controller->view) return;
    // With ZORVIK_STANDIN_HOLD_FRAME=1 no frame is posted, so the host's window stays hidden until
    // a ZorvikStandInRender message reaches the view.
    if (environment(L"ZORVIK_STANDIN_HOLD_FRAME") == L"1") return;
    PostMessageW(controller->view, renderMessage(), 0, 0);
}

bool ZorvikViewControllerHandleTopLevelMessage(ZorvikViewControllerRef, HWND, UINT message, WPARAM, LPARAM,
                                               LRESULT* result) {
    const std::wstring hooked = environment(L"ZORVIK_STANDIN_HOOK");
    // Reads the variable as a decimal message number: ZORVIK_STANDIN_HOOK=126 answers message 126
    // only, and every other message is left to the host.
    if (hooked.empty() || std::wcstoul(hooked.c_str(), nullptr, 10) != message) return false;
    recordCall("hook " + std::to_string(message));
    *result = hookAnswer;
    return true;
}

HWND ZorvikViewGetNativeWindow(ZorvikViewRef view) {
    // The view ref is the HWND itself, as ZorvikViewControllerGetView builds it.
    return reinterpret_cast<HWND>(view);
}

void ZorvikEngineSetNextFrameCallback(ZorvikEngineRef engine, ZorvikVoidCallback callback, void* userData) {
    recordCall("next frame callback");
    // Replaces any callback that is still pending.
    engine->frameCallback = callback;
    engine->frameUserData = userData;
}

void ZorvikEngineReloadSystemFonts(ZorvikEngineRef) {
    recordCall("reload fonts");
}

ZorvikPluginRegistrarRef ZorvikEngineGetPluginRegistrar(ZorvikEngineRef engine, const char* pluginName) {
    recordCall(std::string("registrar ") + pluginName);
    // Makes a new registrar for each request, duplicate names included. The engine owns it, and
    // the unique_ptr keeps the returned pointer stable as the vector grows.
    auto registrar = std::make_unique<ZorvikPluginRegistrarState>();
    registrar->name = pluginName;
    engine->registrars.push_back(std::move(registrar));
    return engine->registrars.back().get();
}

unsigned int ZorvikGetDpiForMonitor(HMONITOR) {
    const std::wstring dpi = environment(L"ZORVIK_STANDIN_DPI");
    // Unset gives 96; a value that is not a number gives 0 from wcstoul.
    const unsigned int value = dpi.empty() ? 96 : static_cast<unsigned int>(std::wcstoul(dpi.c_str(), nullptr, 10));
    recordCall("dpi " + std::to_string(value));
    return value;
}

void ZorvikEngineResyncOutputStreams(void) {
    recordCall("resync output streams");
}

bool ZorvikEngineHandleUncaughtError(ZorvikEngineRef, const char*) {
    // Always declines, so the caller keeps its own handling of the error.
    return false;
}

}  // extern "C"
