// Turns a stand-in library into a decoy: the same exports, and on loading it appends
// "decoy <its file name>" to the file that ZORVIK_DECOY_LOG names. The dll-search
// case puts decoys in the host's current folder; a host that loads one shows here.
#include <windows.h>

#include <cstdio>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t log[1024];
    const DWORD length = GetEnvironmentVariableW(L"ZORVIK_DECOY_LOG", log, 1024);
    if (length == 0 || length >= 1024) return TRUE;
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(instance, self, MAX_PATH);
    const wchar_t* name = self;
    for (DWORD i = 0; i < selfLength; ++i) {
        if (self[i] == L'\\' || self[i] == L'/') name = self + i + 1;
    }
    if (FILE* file = _wfopen(log, L"ab")) {
        std::fprintf(file, "decoy %ls\n", name);
        std::fclose(file);
    }
    return TRUE;
}
