/* The UI engine's plain-function interface, one header for every host.
 *
 * A host describes the engine project, creates a view controller for its main window
 * (which starts the application), embeds the controller's view, registers its plugins
 * by name and shows its window when the engine reports the next rendered frame.
 * Handles are opaque; strings are UTF-8 unless they are paths on Windows, which are
 * wide like the rest of Win32. */
#ifndef ZORVIK_ENGINE_H
#define ZORVIK_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(ZORVIK_ENGINE_IMPLEMENTATION)
#define ZORVIK_ENGINE_API __declspec(dllexport)
#else
#define ZORVIK_ENGINE_API __declspec(dllimport)
#endif
typedef wchar_t ZorvikPathChar;
typedef HWND ZorvikNativeWindow;
typedef HMONITOR ZorvikMonitor;
typedef UINT ZorvikMessage;
typedef WPARAM ZorvikWParam;
typedef LPARAM ZorvikLParam;
typedef LRESULT ZorvikLResult;
#else
#define ZORVIK_ENGINE_API __attribute__((visibility("default")))
typedef char ZorvikPathChar;
/* The Qt engine's views are QWidget pointers; its monitors QScreen pointers. */
typedef void* ZorvikNativeWindow;
typedef void* ZorvikMonitor;
typedef unsigned int ZorvikMessage;
typedef uintptr_t ZorvikWParam;
typedef intptr_t ZorvikLParam;
typedef intptr_t ZorvikLResult;
#endif

typedef struct ZorvikEngineState* ZorvikEngineRef;
typedef struct ZorvikViewControllerState* ZorvikViewControllerRef;
typedef struct ZorvikViewState* ZorvikViewRef;
typedef struct ZorvikPluginRegistrarState* ZorvikPluginRegistrarRef;

/* What the engine is started with. The engine copies everything it keeps. */
typedef struct {
    /* The engine's asset folder, the ICU data file and the application library. */
    const ZorvikPathChar* assets_path;
    const ZorvikPathChar* icu_data_path;
    const ZorvikPathChar* app_library_path;
    /* The application's entry point; null or empty for the default one. */
    const char* entrypoint;
    /* The arguments handed to the application's entry point, UTF-8. */
    int entrypoint_argc;
    const char** entrypoint_argv;
} ZorvikEngineProperties;

typedef void (*ZorvikVoidCallback)(void* user_data);

/* The engine for a project, not running yet; null on failure. */
ZORVIK_ENGINE_API ZorvikEngineRef ZorvikEngineCreate(const ZorvikEngineProperties* properties);
/* Destroys an engine that no view controller has taken over. */
ZORVIK_ENGINE_API bool ZorvikEngineDestroy(ZorvikEngineRef engine);

/* A view controller of that size for the engine, which it takes over and runs (this
 * starts the application). Its engine or its view may be missing when starting failed.
 * Sizes are physical pixels on Windows and the widget's own pixels on Qt. */
ZORVIK_ENGINE_API ZorvikViewControllerRef ZorvikViewControllerCreate(int width, int height, ZorvikEngineRef engine);
/* Ends the engine and the application and destroys the view. */
ZORVIK_ENGINE_API void ZorvikViewControllerDestroy(ZorvikViewControllerRef controller);
ZORVIK_ENGINE_API ZorvikEngineRef ZorvikViewControllerGetEngine(ZorvikViewControllerRef controller);
ZORVIK_ENGINE_API ZorvikViewRef ZorvikViewControllerGetView(ZorvikViewControllerRef controller);
/* Makes the engine produce a frame without waiting for input. */
ZORVIK_ENGINE_API void ZorvikViewControllerForceRedraw(ZorvikViewControllerRef controller);
/* Offers a message of the top-level window to the engine first. True when the engine
 * handled it; then *result holds the answer and the host does nothing more. */
ZORVIK_ENGINE_API bool ZorvikViewControllerHandleTopLevelMessage(ZorvikViewControllerRef controller,
                                                                    ZorvikNativeWindow window, ZorvikMessage message,
                                                                    ZorvikWParam wparam, ZorvikLParam lparam,
                                                                    ZorvikLResult* result);
/* The native window of the view, to embed as the host window's content. */
ZORVIK_ENGINE_API ZorvikNativeWindow ZorvikViewGetNativeWindow(ZorvikViewRef view);

/* Called once, after the next frame is rendered (also while the view is hidden). */
ZORVIK_ENGINE_API void ZorvikEngineSetNextFrameCallback(ZorvikEngineRef engine, ZorvikVoidCallback callback,
                                                        void* user_data);
/* The system's fonts changed. */
ZORVIK_ENGINE_API void ZorvikEngineReloadSystemFonts(ZorvikEngineRef engine);
/* The registrar a plugin registers with; null when the engine is not running. */
ZORVIK_ENGINE_API ZorvikPluginRegistrarRef ZorvikEngineGetPluginRegistrar(ZorvikEngineRef engine,
                                                                          const char* plugin_name);
/* Dots per inch of a monitor, 96 meaning 100 %. */
ZORVIK_ENGINE_API unsigned int ZorvikGetDpiForMonitor(ZorvikMonitor monitor);
/* The engine's own standard output and error follow the process's current ones. */
ZORVIK_ENGINE_API void ZorvikEngineResyncOutputStreams(void);

/* Called by a host from inside its handler of an error that escaped an event handler
 * of its own event loop; true when the engine takes it as handled and the loop goes on. */
ZORVIK_ENGINE_API bool ZorvikEngineHandleUncaughtError(ZorvikEngineRef engine, const char* where);

/* A plugin's registration entry point. */
typedef void (*ZorvikPluginRegisterFunction)(ZorvikPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif
