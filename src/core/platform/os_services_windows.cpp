// The Windows side of the platform layer (see platform.hpp).
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/configuration/config.hpp"
#include "core/integration/steam_library.hpp"
#include "core/platform/os_services.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/smbios.hpp"
#include "core/platform/win_registry.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::core::platform {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* APP_USER_MODEL_ID = L"panelora.server.1.0";
constexpr std::string_view XPLANE_LOCATIONS = "Software\\Laminar Research\\X-Plane Locations";
constexpr std::string_view STEAM_KEY = "Software\\Valve\\Steam";
// X-Plane 12, then X-Plane 11.
constexpr std::string_view STEAM_APP_IDS[] = {"2014780", "269950"};
constexpr std::string_view STEAM_FOLDERS[] = {"X-Plane 12", "X-Plane 11"};

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The attribute list that limits what a child process inherits to the handles given.
// Without it a child receives every inheritable handle of this process, and whatever the
// service holds open would stay open for as long as the child (or a child of it) runs.
class InheritedHandles {
  public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : _handles(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        _storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_storage.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        _list = list;
        if (!::UpdateProcThreadAttribute(_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         _handles.data(), _handles.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            release();
        }
    }
    ~InheritedHandles() { release(); }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // Null when the list could not be made.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return _list; }

  private:
    void release() {
        if (_list != nullptr) {
            ::DeleteProcThreadAttributeList(_list);
            _list = nullptr;
        }
    }

    std::vector<HANDLE> _handles;  // the list points into it
    std::vector<std::byte> _storage;
    LPPROC_THREAD_ATTRIBUTE_LIST _list = nullptr;
};

// Logs why a command could not be run; `error` is the step's GetLastError.
std::nullopt_t command_failed(std::string_view step, DWORD error) {
    log("Cannot run a command through the command shell: ", step, " failed (error ", error, ")");
    return std::nullopt;
}

// Runs `command` through the command shell with its output and error output in one pipe.
std::optional<FirewallSystem::CommandResult> run_shell_command(const std::string& command) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        return command_failed("creating the output pipe", ::GetLastError());
    }
    const UniqueHandle reader(read_end);
    UniqueHandle writer(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const UniqueHandle nothing_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                                OPEN_EXISTING, 0, nullptr));
    if (nothing_in.get() == INVALID_HANDLE_VALUE) {
        return command_failed("opening the null device", ::GetLastError());
    }
    const InheritedHandles inherited({nothing_in.get(), write_end});
    if (inherited.get() == nullptr) {
        return command_failed("listing the inherited handles", ::GetLastError());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nothing_in.get();
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = write_end;
    startup.lpAttributeList = inherited.get();
    wchar_t shell[MAX_PATH] = L"";
    if (::GetEnvironmentVariableW(L"ComSpec", shell, MAX_PATH) == 0) {
        ::GetSystemDirectoryW(shell, MAX_PATH);
        ::wcscat_s(shell, L"\\cmd.exe");
    }
    // /s with the outer quotes: cmd keeps the quotes inside the command as they are.
    std::wstring line =
        L"\"" + std::wstring(shell) + L"\" /d /s /c \"" + win::widen(command) + L"\"";
    // The shell is named as the program to start: no search of the command line decides it.
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(shell, line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &process)) {
        const DWORD error = ::GetLastError();
        return command_failed("starting " + win::narrow(shell), error);
    }
    const UniqueHandle child(process.hProcess);
    const UniqueHandle child_thread(process.hThread);
    writer.reset();  // the pipe ends when the child (and its children) close their copies

    FirewallSystem::CommandResult result;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        result.output.append(buffer, got);
    }
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD status = 0;
    if (!::GetExitCodeProcess(child.get(), &status)) {
        return command_failed("reading the exit status", ::GetLastError());
    }
    result.status = static_cast<int>(status);
    return result;
}

// Opens the script through the shell's "runas" verb. Its window is shown: the script ends with
// "pause", and a hidden one would wait there unseen for ever.
long long run_elevated(const fs::path& script) {
    const std::wstring file = script.wstring();
    const std::wstring folder = script.parent_path().wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = ::ShellExecuteExW(&info);
    const auto code = static_cast<long long>(reinterpret_cast<std::intptr_t>(info.hInstApp));
    if (started) {
        return code > 32 ? code : 33;
    }
    return code > 32 ? static_cast<long long>(::GetLastError()) : code;
}

// The installation location of a Steam application, through the normal and the 32-bit view.
std::vector<fs::path> steam_uninstall_places() {
    std::vector<fs::path> places;
    for (const std::string_view app : STEAM_APP_IDS) {
        const std::string key =
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Steam App " +
            std::string(app);
        for (const REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}}) {
            if (const auto entry = win::RegistryKey::open(HKEY_LOCAL_MACHINE, key, view)) {
                if (auto location = entry->text("InstallLocation");
                    location && !location->empty()) {
                    places.emplace_back(win::widen(*location));
                }
            }
        }
    }
    return places;
}

// The Steam folder the client recorded for this user, else the machine's.
fs::path steam_root() {
    if (const auto key = win::RegistryKey::open(HKEY_CURRENT_USER, STEAM_KEY)) {
        if (auto path = key->text("SteamPath"); path && !path->empty()) {
            return fs::path(win::widen(*path));
        }
    }
    for (const REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{0}}) {
        if (const auto key =
                win::RegistryKey::open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Valve\\Steam", view)) {
            if (auto path = key->text("InstallPath"); path && !path->empty()) {
                return fs::path(win::widen(*path));
            }
        }
    }
    return {};
}

}  // namespace

std::unique_ptr<SettingsStore> open_settings_store() {
    return std::make_unique<win::RegistrySettingsStore>(Config{}.REG_PATH);
}

void set_process_identity() {
    ::SetCurrentProcessExplicitAppUserModelID(APP_USER_MODEL_ID);
}

bool desktop_session_available() {
    return true;
}

namespace {

bool goes_somewhere(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_console() {
    const bool output_taken = goes_somewhere(::GetStdHandle(STD_OUTPUT_HANDLE));
    // The console of a command prompt also delivers its Ctrl+C and its closing to this process,
    // even when the output was redirected.
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == 0) {
        if (output_taken || ::AllocConsole() == 0) {
            return;
        }
    }
    if (output_taken) {
        return;
    }
    // The C runtime's streams, which the log writes to, onto the console.
    FILE* ignored = nullptr;
    ::freopen_s(&ignored, "CONOUT$", "w", stdout);
    ::freopen_s(&ignored, "CONOUT$", "w", stderr);
}

bool show_error_box(const std::string& title, const std::string& text) {
    return ::MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(),
                         MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

std::optional<bool> top_level_window_exists(std::string_view window_class) {
    ::SetLastError(ERROR_SUCCESS);
    if (::FindWindowW(win::widen(window_class).c_str(), nullptr) != nullptr) {
        return true;
    }
    const DWORD error = ::GetLastError();
    // No window of the class, or the class is not even registered: a plain "no".
    if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_CLASS_DOES_NOT_EXIST) {
        return false;
    }
    return std::nullopt;
}

std::optional<std::string> system_product_uuid() {
    constexpr DWORD RSMB = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
    const UINT size = ::GetSystemFirmwareTable(RSMB, 0, nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> table(size);
    if (::GetSystemFirmwareTable(RSMB, 0, table.data(), size) != size) {
        return std::nullopt;
    }
    return product_uuid_from_smbios(table);
}

InstallationPlaces xplane_installation_places(const fs::path& /*home*/) {
    InstallationPlaces known{{}, {"X-Plane.exe"}};
    if (const auto key = win::RegistryKey::open(HKEY_CURRENT_USER, XPLANE_LOCATIONS)) {
        for (std::string name : key->value_names()) {
            std::replace(name.begin(), name.end(), '/', '\\');
            if (!name.empty()) {
                known.places.emplace_back(win::widen(name));
            }
        }
    }
    for (fs::path& place : steam_uninstall_places()) {
        known.places.push_back(std::move(place));
    }
    for (const fs::path& library : steam_libraries(steam_root())) {
        for (const std::string_view folder : STEAM_FOLDERS) {
            known.places.push_back(library / "steamapps" / "common" / folder);
        }
    }
    return known;
}

void open_in_file_browser(const fs::path& folder) {
    const auto result = reinterpret_cast<std::intptr_t>(
        ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        log("[ExportManager] Cannot open ", folder.string(), ": shell error ", result);
    }
}

std::optional<FirewallSystem> firewall_system() {
    FirewallSystem system;
    system.run_command = run_shell_command;
    system.run_elevated = run_elevated;
    system.wait = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
    // Beside the program as a rule; an installed one cannot write there.
    system.script_folder = writable_or_app_data(get_executable_dir());
    system.executable = get_executable_path();
    return system;
}

}  // namespace panelora::core::platform
