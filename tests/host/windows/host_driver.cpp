// Drives the Windows host under wine: each case named on the command line starts
// zorvik.exe (the stand-in engine beside it records every call into a file) or runs
// the host's window in this process, and prints every check that fails.
#include "main_window.h"
#include "utils.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Failed checks in the chosen case; main turns the count into the exit code.
int failures = 0;

// Counts a failure and prints the file, line, condition text and a printf-style message, flushing
// at once so the output survives if the process is killed. A failed check does not stop the case.
#define CHECK(condition, ...)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            ++failures;                                                                    \
            std::printf("%s:%d: check failed: %s  ", __FILE__, __LINE__, #condition);      \
            std::printf(__VA_ARGS__);                                                      \
            std::printf("\n");                                                             \
            std::fflush(stdout);                                                           \
        }                                                                                  \
    } while (0)

// The host's window class: it finds the host's top-level window and tells whether the class is
// registered.
constexpr wchar_t hostClass[] = L"ZORVIK_RUNNER_WINDOW";

// The full module path cut at its last slash or backslash, e.g. C:\bin\host_driver.exe gives
// C:\bin.
std::wstring folderOfThisProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/"));
}

std::wstring hostProgram() {
    // The host program is expected to lie beside this driver.
    return folderOfThisProgram() + L"\\zorvik.exe";
}

// A fresh file in the temporary folder.
std::wstring freshFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + name;
    // Any leftover file is deleted so a later read sees only this run's lines; the file itself is
    // left for its writer to create.
    DeleteFileW(path.c_str());
    return path;
}

// Reads the whole file as bytes and splits it on '\n'. A missing file gives an empty list, which
// the checks read as nothing recorded.
std::vector<std::string> readLines(const std::wstring& path) {
    std::vector<std::string> lines;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return lines;
    std::string content;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, read);
    std::fclose(file);
    std::istringstream stream(content);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    // Puts each line on its own indented line, for the failure messages.
    for (const std::string& line : lines) text += "\n    " + line;
    return text;
}

// Keeps this thread's messages flowing while it waits (the in-process cases' windows
// live on it); false when `condition` still fails after a generous deadline.
bool waitUntil(const std::function<bool()>& condition, DWORD deadlineMs = 30000) {
    // GetTickCount64 cannot wrap around during the wait, so the elapsed time stays correct.
    const ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start > deadlineMs) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // A short sleep between polls keeps the loop from spinning.
        Sleep(5);
    }
    return true;
}

// A started host process. The destructor ends it with code 99 if it is still running and closes
// both handles.
struct Host {
    PROCESS_INFORMATION process{};
    std::wstring log;

    ~Host() {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }

    // zorvik.exe with `arguments` after its name and `environment` added to ours;
    // `program` and `folder` replace the built program and the temporary folder
    // as the current one.
    bool start(const std::wstring& arguments, const std::map<std::wstring, std::wstring>& environment,
               const std::wstring& program = hostProgram(), const std::wstring& folder = {}) {
        log = freshFile(L"zorvik-standin.log");
        std::map<std::wstring, std::wstring> variables = environment;
        variables[L"ZORVIK_STANDIN_LOG"] = log;
        std::wstring block;
        wchar_t* own = GetEnvironmentStringsW();
        // Builds a block of NUL-terminated name=value entries ending in one extra NUL. Own entries
        // whose names are overridden are skipped so each name appears once. The search for '='
        // starts at index 1 because some entries' names begin with '='.
        for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
            const std::wstring text(entry);
            const size_t equals = text.find(L'=', 1);
            if (equals != std::wstring::npos && variables.count(text.substr(0, equals))) continue;
            block += text;
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(own);
        for (const auto& [name, value] : variables) {
            block += name + L"=" + value;
            block.push_back(L'\0');
        }
        block.push_back(L'\0');
        // The program is quoted so a path with spaces stays one argument, and any arguments must
        // begin with their own space.
        std::wstring commandLine = L"\"" + program + L"\"" + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        wchar_t temporary[MAX_PATH];
        GetTempPathW(MAX_PATH, temporary);
        // The block is wide text, hence CREATE_UNICODE_ENVIRONMENT. No handles are inherited, and
        // the current folder is the temporary folder unless one is given.
        return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              block.data(), folder.empty() ? temporary : folder.c_str(), &startup, &process);
    }

    // Enumerates top-level windows for one of the host's class owned by the host's process;
    // returning FALSE stops at the first match.
    HWND window() const {
        struct Search {
            DWORD processId;
            HWND found;
        } search{process.dwProcessId, nullptr};
        EnumWindows(
            [](HWND candidate, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(candidate, &owner);
                wchar_t name[64] = {};
                GetClassNameW(candidate, name, 64);
                if (owner != s->processId || wcscmp(name, hostClass) != 0) return TRUE;
                s->found = candidate;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND waitForWindow() const {
        HWND found = nullptr;
        // The wait also ends if the process exits, so a host that fails returns null at once.
        waitUntil([&] { return (found = window()) != nullptr || exited(); });
        return found;
    }

    bool exited() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }

    // The exit code once the process ended; 259 (still active) after the deadline.
    DWORD exitCode() const {
        // Waits up to 30 s; if the process is still running, the code stays STILL_ACTIVE.
        WaitForSingleObject(process.hProcess, 30000);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    std::vector<std::string> calls() const { return readLines(log); }
};

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs a program of wine's (reg.exe) to its end.
DWORD runSystemProgram(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // 0xFFFFFFFF is answered when the program could not be started.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

void closeAndExpectZero(Host& host, HWND window) {
    // The message is posted, not sent, because the window belongs to another process. exitCode
    // then waits for the host to end, and the last recorded call must be destroying the
    // controller.
    PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK(host.exitCode() == 0, "exit code %lu after WM_CLOSE", host.exitCode());
    const std::vector<std::string> calls = host.calls();
    CHECK(!calls.empty() && calls.back() == "destroy controller", "the engine ends last:%s", joined(calls).c_str());
}

void dpiRectangles() {
    struct Case {
        const wchar_t* dpi;
        RECT expected;  // left, top, width, height
    };
    // Place and size scale by dpi / 96: at 120 that is 1.25, giving 1280 -> 1600, 720 -> 900 and
    // 12.5 expected as 12; at 144 that is 1.5, giving 15, 1920 and 1080.
    const Case cases[] = {
        {L"96", {10, 10, 1280, 720}},
        {L"120", {12, 12, 1600, 900}},
        {L"144", {15, 15, 1920, 1080}},
    };
    for (const Case& c : cases) {
        Host host;
        CHECK(host.start(L"", {{L"ZORVIK_STANDIN_DPI", c.dpi}}), "start");
        HWND window = host.waitForWindow();
        CHECK(window, "no window at DPI %ls", c.dpi);
        if (!window) continue;
        RECT rect{};
        GetWindowRect(window, &rect);
        CHECK(rect.left == c.expected.left && rect.top == c.expected.top &&
                  rect.right - rect.left == c.expected.right && rect.bottom - rect.top == c.expected.bottom,
              "DPI %ls: window at %ld,%ld size %ldx%ld", c.dpi, rect.left, rect.top, rect.right - rect.left,
              rect.bottom - rect.top);
        closeAndExpectZero(host, window);
    }
}

void firstFrame() {
    Host host;
    CHECK(host.start(L"", {{L"ZORVIK_STANDIN_HOLD_FRAME", L"1"}}), "start");
    HWND window = host.waitForWindow();
    CHECK(window, "no window");
    if (!window) return;
    // The redraw request comes after the next-frame callback is set, so once it is logged the host
    // is waiting for its first frame.
    CHECK(waitUntil([&] { return hasLine(host.calls(), "redraw"); }), "no redraw asked for");
    // Lets the host finish handling pending input before its visibility is checked.
    WaitForInputIdle(host.process.hProcess, 10000);
    CHECK(!IsWindowVisible(window), "visible before the first frame");
    HWND view = GetWindow(window, GW_CHILD);
    wchar_t name[64] = {};
    GetClassNameW(view, name, 64);
    CHECK(view && wcscmp(name, L"ZorvikStandInView") == 0, "the view is not the child: %ls", name);
    CHECK(GetWindow(view, GW_HWNDNEXT) == nullptr, "more than one child");
    // Posting this registered message to the view produces the frame, after which the window must
    // become visible.
    PostMessageW(view, RegisterWindowMessageW(L"ZorvikStandInRender"), 0, 0);
    CHECK(waitUntil([&] { return IsWindowVisible(window) != FALSE; }), "not shown after the first frame");
    RECT client{}, child{};
    GetClientRect(window, &client);
    GetWindowRect(view, &child);
    // A RECT is two POINTs, so this maps the child's screen corners into the window's client
    // coordinates for the comparison.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&child), 2);
    CHECK(EqualRect(&client, &child), "the view does not fill the client area");
    closeAndExpectZero(host, window);
}

void pluginOrder() {
    Host host;
    CHECK(host.start(L"", {}), "start");
    HWND window = host.waitForWindow();
    CHECK(window && waitUntil([&] { return IsWindowVisible(window) != FALSE; }), "never shown");
    const std::vector<std::string> calls = host.calls();
    std::vector<std::string> order;
    for (const std::string& call : calls) {
        if (call.rfind("registrar", 0) == 0 || call.rfind("plugin", 0) == 0 || call.rfind("controller", 0) == 0 ||
            call == "next frame callback" || call == "redraw") {
            order.push_back(call);
        }
    }
    std::vector<std::string> expected;
    RECT client{};
    GetClientRect(window, &client);
    // The client rectangle starts at 0,0, so its right and bottom are the width and height the
    // controller must be made with.
    expected.push_back("controller " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
    for (const char* name :
         {"cloud_firestore", "cloud_app_check", "cloud_auth", "cloud_core", "secure_storage", "libgit2_binaries"}) {
        expected.push_back(std::string("registrar ") + name);
        // Each plugin registers right after its registrar is fetched, one plugin at a time.
        expected.push_back(std::string("plugin ") + name + " with " + name);
    }
    expected.push_back("next frame callback");
    expected.push_back("redraw");
    CHECK(order == expected, "calls:%s", joined(order).c_str());
    const std::vector<std::string> engine = linesStartingWith(calls, "engine ");
    const std::string folder = toUtf8(folderOfThisProgram().c_str());
    // On this host the engine line joins the three paths with '|'; all of them lie in the data
    // folder beside the program.
    const std::string project = "engine " + folder + "\\data\\assets|" + folder + "\\data\\icudtl.dat|" + folder +
                                "\\data\\app.so";
    CHECK(engine.size() == 1 && engine[0] == project, "project:%s", joined(engine).c_str());
    closeAndExpectZero(host, window);
}

void exitCodes() {
    // When the view or the engine fails, the host must end with 1 and register no plugins; a
    // normal run after that must still show its window and close with 0.
    for (const wchar_t* failing : {L"view", L"engine"}) {
        Host host;
        CHECK(host.start(L"", {{L"ZORVIK_STANDIN_FAIL", failing}}), "start");
        CHECK(host.exitCode() == 1, "missing %ls: exit code %lu", failing, host.exitCode());
        const std::vector<std::string> calls = host.calls();
        CHECK(linesStartingWith(calls, "registrar").empty(), "plugins registered without a %ls", failing);
    }
    Host host;
    CHECK(host.start(L"", {}), "start");
    HWND window = host.waitForWindow();
    CHECK(window && waitUntil([&] { return IsWindowVisible(window) != FALSE; }), "never shown");
    if (window) closeAndExpectZero(host, window);
}

// A fresh, empty folder in the temporary folder.
std::wstring freshFolder(const std::wstring& name) {
    // freshFile gives the path and removes a file of that name. SHFileOperation then removes a
    // leftover folder with its contents: pFrom must end in two NULs, hence the extra L'\0' before
    // the string's own terminator.
    const std::wstring path = freshFile(name.c_str());
    SHFILEOPSTRUCTW remove{};
    std::wstring from = path + L'\0';
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    // No progress or confirmation dialogs.
    remove.fFlags = FOF_NO_UI;
    SHFileOperationW(&remove);
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// The host's libraries are looked for only in its own folder and the system folder:
// decoys of them in the current folder are never loaded, also when the real one is
// missing, and the host ends with 1 instead.
void dllSearch() {
    const std::wstring bin = folderOfThisProgram();
    // The decoys folder beside the driver holds decoy builds under the libraries' names.
    const std::wstring decoys = bin + L"\\decoys";
    const wchar_t* const libraries[] = {L"zorvik_engine.dll", L"secure_storage_plugin.dll",
                                        L"libgit2_binaries_plugin.dll"};
    struct Case {
        const char* name;
        int installed;  // how many of the libraries, in order, lie beside the program
    };
    // installed copies that many libraries in order: 0 leaves out the engine, 1 keeps only the
    // engine and so lacks the first plugin, and 2 lacks only the second plugin.
    const Case cases[] = {{"no engine", 0}, {"no second plugin", 2}, {"no first plugin", 1}};
    for (const Case& c : cases) {
        const std::wstring app = freshFolder(L"zorvik-dll-search-app");
        const std::wstring current = freshFolder(L"zorvik-dll-search-current");
        const std::wstring program = app + L"\\zorvik.exe";
        // The copied host sits alone in a fresh folder, so only the chosen libraries lie beside
        // it.
        CHECK(CopyFileW(hostProgram().c_str(), program.c_str(), FALSE), "%s: copy the host", c.name);
        for (int i = 0; i < c.installed; ++i) {
            CHECK(CopyFileW((bin + L"\\" + libraries[i]).c_str(), (app + L"\\" + libraries[i]).c_str(), FALSE),
                  "%s: copy %ls", c.name, libraries[i]);
        }
        for (const wchar_t* library : libraries) {
            CHECK(CopyFileW((decoys + L"\\" + library).c_str(), (current + L"\\" + library).c_str(), FALSE),
                  "%s: place the decoy %ls", c.name, library);
        }
        const std::wstring log = freshFile(L"zorvik-decoys.log");
        Host host;
        // The current folder holds every decoy, and a decoy that loads writes its name to the log.
        CHECK(host.start(L"", {{L"ZORVIK_DECOY_LOG", log}}, program, current), "%s: start", c.name);
        CHECK(host.exitCode() == 1, "%s: exit code %lu", c.name, host.exitCode());
        const std::vector<std::string> loaded = readLines(log);
        CHECK(loaded.empty(), "%s: decoys loaded from the current folder:%s", c.name, joined(loaded).c_str());
        // No controller line means the engine never started.
        CHECK(linesStartingWith(host.calls(), "controller").empty(), "%s: the engine was started", c.name);
    }
    // The same decoys beside a complete installation: the host runs on its own libraries.
    const std::wstring current = freshFolder(L"zorvik-dll-search-current");
    // Copy failures are not checked here; a missing decoy only means fewer chances for one to
    // load.
    for (const wchar_t* library : libraries) CopyFileW((decoys + L"\\" + library).c_str(), (current + L"\\" + library).c_str(), FALSE);
    const std::wstring log = freshFile(L"zorvik-decoys.log");
    Host host;
    CHECK(host.start(L"", {{L"ZORVIK_DECOY_LOG", log}}, hostProgram(), current), "start");
    HWND window = host.waitForWindow();
    CHECK(window && waitUntil([&] { return IsWindowVisible(window) != FALSE; }), "never shown");
    CHECK(readLines(log).empty(), "decoys loaded:%s", joined(readLines(log)).c_str());
    if (window) closeAndExpectZero(host, window);
}

void arguments() {
    struct Case {
        const char* name;
        std::wstring commandLine;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"none", L"", {"arguments 0"}},
        {"unpaired surrogate in the second",
         std::wstring(L" alpha \"b") + wchar_t(0xD800) + L"c\" gamma",
         {"arguments 3", "argument 0 [alpha]", "argument 1 []", "argument 2 [gamma]"}},
        {"quoted and non-ASCII",
         L" \"two words\" Gr\u00fc\u00dfe \"\"",
         {"arguments 3", "argument 0 [two words]", "argument 1 [Gr\xc3\xbc\xc3\x9f" "e]", "argument 2 []"}},
    };
    for (const Case& c : cases) {
        Host host;
        CHECK(host.start(c.commandLine, {}), "start");
        HWND window = host.waitForWindow();
        CHECK(window && waitUntil([&] { return IsWindowVisible(window) != FALSE; }), "%s: never shown", c.name);
        std::vector<std::string> seen = linesStartingWith(host.calls(), "argument");
        CHECK(seen == c.expected, "%s:%s", c.name, joined(seen).c_str());
        if (window) closeAndExpectZero(host, window);
    }
}

void theme() {
    const std::wstring key = L"\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize\"";
    struct Case {
        const char* name;
        const wchar_t* value;  // null: no value
        std::vector<std::string> expected;
    };
    // AppsUseLightTheme 0 must lead to attribute lines with value 1 and 1 to value 0, each seen
    // twice while the colorization message below is sent once. A missing value must lead to no
    // attribute call at all.
    const std::vector<Case> cases = {
        {"dark", L"0", {"attribute 20 value 1 size 4", "attribute 20 value 1 size 4"}},
        {"light", L"1", {"attribute 20 value 0 size 4", "attribute 20 value 0 size 4"}},
        {"missing", nullptr, {}},
    };
    for (const Case& c : cases) {
        if (c.value) {
            CHECK(runSystemProgram(L"reg.exe add " + key + L" /v AppsUseLightTheme /t REG_DWORD /d " + c.value + L" /f") == 0,
                  "%s: reg add failed", c.name);
        } else {
            // The result is ignored, since the value may already be absent.
            runSystemProgram(L"reg.exe delete " + key + L" /v AppsUseLightTheme /f");
        }
        const std::wstring dwmLog = freshFile(L"zorvik-dwm.log");
        Host host;
        // WINEDLLOVERRIDES leaves mscoree and mshtml unloaded and has wine load a native dwmapi
        // rather than its own.
        CHECK(host.start(L"", {{L"ZORVIK_DWM_LOG", dwmLog}, {L"WINEDLLOVERRIDES", L"mscoree,mshtml=;dwmapi=n"}}), "start");
        HWND window = host.waitForWindow();
        CHECK(window && waitUntil([&] { return IsWindowVisible(window) != FALSE; }), "%s: never shown", c.name);
        if (!window) continue;
        DWORD_PTR unused = 0;
        // A timeout keeps a hung host from blocking the driver for more than 10 s.
        SendMessageTimeoutW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0, SMTO_NORMAL, 10000, &unused);
        closeAndExpectZero(host, window);
        // The log is read only after the host ended, so every attribute call is in it.
        const std::vector<std::string> seen = readLines(dwmLog);
        CHECK(seen == c.expected, "%s:%s", c.name, joined(seen).c_str());
    }
    // Leaves the registry without the value once all cases have run.
    runSystemProgram(L"reg.exe delete " + key + L" /v AppsUseLightTheme /f");
}

// Reads one string from the version block's 040904e4 table; "(none)" when it is missing.
std::wstring versionString(const std::vector<char>& data, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(data.data(), path.c_str(), &value, &length) || !value) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(value));
}

void resources() {
    const std::wstring program = hostProgram();
    DWORD handle = 0;
    // A size of 0 means no version resource, leaving data empty.
    std::vector<char> data(GetFileVersionInfoSizeW(program.c_str(), &handle));
    CHECK(!data.empty() && GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(data.size()), data.data()),
          "no version resource");
    if (!data.empty()) {
        const std::map<std::wstring, std::wstring> expected = {
            {L"FileVersion", L"0.1.3+21"},   {L"ProductVersion", L"0.1.3+21"}, {L"FileDescription", L"zorvik"},
            {L"InternalName", L"zorvik"},     {L"ProductName", L"zorvik"},      {L"OriginalFilename", L"zorvik.exe"},
            {L"CompanyName", L"Zorvik"},
        };
        for (const auto& [name, value] : expected) {
            const std::wstring seen = versionString(data, name.c_str());
            CHECK(seen == value, "%ls is %ls", name.c_str(), seen.c_str());
        }
        CHECK(versionString(data, L"LegalCopyright").find(L"Zorvik") != std::wstring::npos, "legal notice");
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        CHECK(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
                  fixed->dwFileVersionMS == MAKELONG(1, 0) && fixed->dwFileVersionLS == MAKELONG(21, 3),
              "numeric file version");
    }

    // Mapped as a data file and resource image, so the resources can be read without running the
    // program's code.
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    CHECK(image, "can't open the program's resources");
    if (!image) return;
    // Type 24 is RT_MANIFEST; the manifest is looked up with id 1.
    HRSRC manifestResource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    CHECK(manifestResource, "no manifest");
    if (manifestResource) {
        const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifestResource)));
        const std::string manifest(text, SizeofResource(image, manifestResource));
        for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2</dpiAwareness>",
                                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
            CHECK(manifest.find(part) != std::string::npos, "manifest lacks %s", part);
        }
    }
    // Type 14 is RT_GROUP_ICON, looked up with id 101.
    HRSRC iconGroup = FindResourceW(image, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));
    CHECK(iconGroup, "no icon group 101");
    if (iconGroup) {
        // The group header (reserved, type, count) and one entry per image.
        const auto* group = static_cast<const unsigned char*>(LockResource(LoadResource(image, iconGroup)));
        // A little-endian 16-bit image count follows the 4-byte reserved and type fields. Each
        // entry starts with width and height bytes and holds its bit count at offset 6. Width and
        // height 0 mean 256 in the icon format, so one 256x256, 32-bit image is expected.
        const unsigned count = group[4] | group[5] << 8;
        const unsigned char* entry = group + 6;
        const unsigned bits = entry[6] | entry[7] << 8;
        CHECK(count == 1 && entry[0] == 0 && entry[1] == 0 && bits == 32,
              "icon: %u images, first %ux%u at %u bits", count, entry[0], entry[1], bits);
    }
    FreeLibrary(image);
}

// The stand-in engine of this process records into a fresh file, whose path this answers.
std::wstring recordInProcess() {
    const std::wstring log = freshFile(L"zorvik-inprocess.log");
    SetEnvironmentVariableW(L"ZORVIK_STANDIN_LOG", log.c_str());
    return log;
}

bool createMainWindow(MainWindow& host) {
    // The same title, place and size for every in-process window.
    return host.createWindow(L"zorvik", {10, 10}, {1280, 720});
}

// In this process: the window's answers to the messages the system sends it.
void messages() {
    const std::wstring log = recordInProcess();
    MainWindow host(projectIn(folderOfThisProgram()));
    CHECK(createMainWindow(host), "createWindow");
    HWND window = host.handle();
    HWND view = GetWindow(window, GW_CHILD);

    // A suggested 1000x600 rectangle at 100,50, which the window must take exactly.
    RECT suggested{100, 50, 1100, 650};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    RECT placed{};
    GetWindowRect(window, &placed);
    CHECK(EqualRect(&placed, &suggested), "after WM_DPICHANGED at %ld,%ld,%ld,%ld", placed.left, placed.top,
          placed.right, placed.bottom);

    // Resizing sends WM_SIZE, after which the view must fill the new client area, which must not
    // be empty.
    SetWindowPos(window, nullptr, 0, 0, 800, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{}, child{};
    GetClientRect(window, &client);
    GetWindowRect(view, &child);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&child), 2);
    CHECK(EqualRect(&client, &child) && client.right > 0, "after WM_SIZE the child is %ld,%ld,%ld,%ld of %ldx%ld",
          child.left, child.top, child.right, child.bottom, client.right, client.bottom);

    // Activation gives the view the keyboard focus.
    host.reveal();
    // Focus goes to the frame first, so focus on the view afterwards proves that WM_ACTIVATE moved
    // it.
    SetFocus(window);
    CHECK(GetFocus() == window, "focus could not be moved off the view");
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    CHECK(GetFocus() == view, "after WM_ACTIVATE the focus is on %p, not the view", static_cast<void*>(GetFocus()));

    // A font change must reach the engine as a font reload.
    SendMessageW(window, WM_FONTCHANGE, 0, 0);
    CHECK(hasLine(readLines(log), "reload fonts"), "WM_FONTCHANGE reloaded no fonts");

    // A message the engine's hook handles goes no further: WM_CLOSE leaves the window.
    SetEnvironmentVariableW(L"ZORVIK_STANDIN_HOOK", std::to_wstring(WM_CLOSE).c_str());
    const LRESULT answer = SendMessageW(window, WM_CLOSE, 0, 0);
    CHECK(answer == 0x5A && IsWindow(window), "hooked WM_CLOSE: answer %lld, window %s",
          static_cast<long long>(answer), IsWindow(window) ? "kept" : "gone");
    // With the hook cleared, the next WM_CLOSE reaches the window's own close handling.
    SetEnvironmentVariableW(L"ZORVIK_STANDIN_HOOK", nullptr);
    SendMessageW(window, WM_CLOSE, 0, 0);
    CHECK(!IsWindow(window), "declined WM_CLOSE kept the window");
    CHECK(readLines(log).back() == "destroy controller", "closing ended no engine");
}

bool classRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    // GetClassInfoExW succeeds only while the class is registered for this module.
    return GetClassInfoExW(GetModuleHandleW(nullptr), hostClass, &info) != FALSE;
}

// In this process: one class for all windows, gone with the last window object.
void secondWindow() {
    const std::wstring log = recordInProcess();
    {
        MainWindow host(projectIn(folderOfThisProgram()));
        CHECK(createMainWindow(host), "first createWindow");
        HWND first = host.handle();
        // A second createWindow on the same object replaces its first window.
        CHECK(createMainWindow(host), "second createWindow");
        HWND second = host.handle();
        CHECK(!IsWindow(first) && IsWindow(second) && first != second, "the first window survived");
        CHECK(classRegistered(), "class not registered while a window lives");
        const std::vector<std::string> lifecycle = linesStartingWith(readLines(log), "controller");
        // One controller line for each createWindow.
        CHECK(lifecycle.size() == 2, "controllers:%s", joined(lifecycle).c_str());
    }
    // Leaving the scope destroyed the last MainWindow, so its class must be unregistered by now.
    CHECK(!classRegistered(), "class still registered after the last window object");
    MainWindow again(projectIn(folderOfThisProgram()));
    // A new window must register the class again.
    CHECK(createMainWindow(again), "a new window after the class was unregistered");
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, void (*)()> cases = {
        {"dpi-rectangles", dpiRectangles}, {"first-frame", firstFrame}, {"plugin-order", pluginOrder},
        {"exit-codes", exitCodes},         {"arguments", arguments},    {"theme", theme},
        {"resources", resources},          {"messages", messages},      {"second-window", secondWindow},
        {"dll-search", dllSearch},
    };
    // Exactly one argument naming a known case runs it; anything else prints the list of cases and
    // returns 2. A run returns 0 when every check passed and 1 otherwise, so a caller can tell a
    // usage error from a failure.
    const auto found = argc == 2 ? cases.find(argv[1]) : cases.end();
    if (found == cases.end()) {
        std::printf("usage: host_driver CASE; cases:");
        for (const auto& entry : cases) std::printf(" %s", entry.first.c_str());
        std::printf("\n");
        return 2;
    }
    found->second();
    std::printf("%s: %s\n", found->first.c_str(), failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
