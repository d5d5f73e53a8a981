// Takes the system's dwmapi.dll's place beside the program (WINEDLLOVERRIDES=dwmapi=n)
// and appends each DwmSetWindowAttribute call to the file ZORVIK_DWM_LOG names: wine's
// own is a stub that changes nothing one could look at.
#include <windows.h>

#include <cstdio>
#include <string>

extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value,
                                                                     DWORD size) {
    wchar_t path[1024];
    const DWORD length = GetEnvironmentVariableW(L"ZORVIK_DWM_LOG", path, 1024);
    if (length == 0 || length >= 1024) return S_OK;
    FILE* log = _wfopen(path, L"ab");
    if (!log) return S_OK;
    const long long shown = value && size == sizeof(BOOL) ? *static_cast<const BOOL*>(value) : -1;
    std::fprintf(log, "attribute %lu value %lld size %lu\n", static_cast<unsigned long>(attribute), shown,
                 static_cast<unsigned long>(size));
    std::fclose(log);
    return S_OK;
}
