#pragma once

#include "win32_window.h"
#include "zorvik_engine.h"

#include <string>
#include <vector>

// What the engine is started with.
struct EngineProject {
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring appLibraryPath;
    // The default entry point.
    std::string entrypoint;
    std::vector<std::string> arguments;
};

// The project in the folder "data" inside `folder`.
EngineProject projectIn(const std::wstring& folder);
// The folder of the running executable, never the current one.
std::wstring executableFolder();

// The main window: runs the engine and embeds its view.
class MainWindow : public Win32Window {
public:
    explicit MainWindow(const EngineProject& project);
    ~MainWindow() override;

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool onCreated() override;
    void onDestroyed() override;

private:
    EngineProject project_;
    ZorvikViewControllerRef controller_ = nullptr;
};
