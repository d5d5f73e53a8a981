#pragma once

#include <windows.h>

#include <string>

// A DPI-aware top-level window with one child window as its content.
class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();

    // Creates the window hidden at `origin` with `size`, both in logical pixels scaled
    // by the DPI of the monitor nearest the origin, and runs onCreated; false when
    // either fails. A window made earlier by this object is destroyed first.
    bool createWindow(const std::wstring& title, const Point& origin, const Size& size);
    // Shows the window; true when it was visible before.
    bool reveal();
    void closeWindow();
    void embedChildWindow(HWND content);
    void setQuitWhenClosed(bool quitWhenClosed) { quitWhenClosed_ = quitWhenClosed; }
    HWND handle() const { return windowHandle_; }
    RECT clientRect() const;

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    virtual bool onCreated() { return true; }
    virtual void onDestroyed() {}

private:
    friend class RunnerWindowClass;
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

    bool quitWhenClosed_ = false;
    HWND windowHandle_ = nullptr;
    HWND childContent_ = nullptr;
};

// The registration of the windows' class: made on first use, undone when no window
// object is left.
class RunnerWindowClass {
public:
    static RunnerWindowClass& instance();
    const wchar_t* name();
    void unregister();

private:
    bool registered_ = false;
};

// The title bar dark or light after the user's app theme.
void applySystemTheme(HWND window);
