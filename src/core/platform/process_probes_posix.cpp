#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/formats/text.hpp"
#include "core/platform/process_probes.hpp"
#include "core/platform/unique_fd.hpp"

namespace panelora::core {

namespace fs = std::filesystem;

namespace {

const fs::path PROC = "/proc";

std::optional<int> parse_int(std::string_view text, int base = 10) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> read_process_name(const fs::path& process_dir) {
    std::ifstream comm(process_dir / "comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) {
        return std::nullopt;
    }
    return name;
}

// The process ids listed under /proc.
std::vector<int> process_ids() {
    std::vector<int> pids;
    std::error_code error;
    for (fs::directory_iterator it(PROC, error), end; !error && it != end; it.increment(error)) {
        if (const auto pid = parse_int(it->path().filename().string())) {
            pids.push_back(*pid);
        }
    }
    return pids;
}

// Whether the process `pid` (its /proc entry's name) has ended and only waits for its parent to
// collect its exit status (a zombie), or is being torn down. Such an entry still carries the
// program's name for a while, and for as long as the parent never collects it; the program itself
// no longer runs.
bool has_ended(const char* pid) {
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const UniqueFd stat(::open(path, O_RDONLY | O_CLOEXEC));
    char buffer[512];
    const auto size = stat.valid() ? ::read(stat.get(), buffer, sizeof buffer) : -1;
    if (size <= 0) {
        return true;  // gone meanwhile
    }
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the
    // last closing one.
    const std::string_view text(buffer, static_cast<std::size_t>(size));
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) {
        return false;
    }
    const char state = text[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> processes;
    for (const int pid : process_ids()) {
        const fs::path dir = PROC / std::to_string(pid);
        auto name = read_process_name(dir);
        if (!name) {
            continue;
        }
        std::error_code error;
        const fs::path executable = fs::read_symlink(dir / "exe", error);
        processes.push_back({pid, std::move(*name), error ? "" : executable.filename().string(),
                             error ? "" : executable.string()});
    }
    return processes;
}

bool is_process_running(const std::vector<std::string_view>& targets) {
    // Polled several times a second: plain system calls into fixed buffers, and the executable
    // link read only for processes whose name does not already match.
    const auto matches = [&](std::string_view text) {
        const std::string lowered = to_lower(text);
        return std::any_of(targets.begin(), targets.end(),
                           [&](std::string_view target) { return contains(lowered, target); });
    };
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    char path[300];
    char buffer[4096];
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        std::snprintf(path, sizeof path, "/proc/%s/comm", entry->d_name);
        const UniqueFd comm(::open(path, O_RDONLY | O_CLOEXEC));
        if (!comm.valid()) {
            continue;  // gone meanwhile
        }
        const auto size = ::read(comm.get(), buffer, sizeof buffer);
        bool named = size > 0 && matches(std::string_view(buffer, static_cast<std::size_t>(size)));
        if (!named) {
            std::snprintf(path, sizeof path, "/proc/%s/exe", entry->d_name);
            const auto length = ::readlink(path, buffer, sizeof buffer);
            if (length > 0) {
                const std::string_view executable(buffer, static_cast<std::size_t>(length));
                named = matches(executable.substr(executable.rfind('/') + 1));
            }
        }
        if (named && !has_ended(entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string process_name(int pid) {
    return read_process_name(PROC / std::to_string(pid)).value_or("");
}

}  // namespace panelora::core
