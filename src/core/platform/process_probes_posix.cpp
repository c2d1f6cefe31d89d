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
        if (size > 0 && matches(std::string_view(buffer, static_cast<std::size_t>(size)))) {
            found = true;
            break;
        }
        std::snprintf(path, sizeof path, "/proc/%s/exe", entry->d_name);
        const auto length = ::readlink(path, buffer, sizeof buffer);
        if (length > 0) {
            const std::string_view executable(buffer, static_cast<std::size_t>(length));
            if (matches(executable.substr(executable.rfind('/') + 1))) {
                found = true;
                break;
            }
        }
    }
    ::closedir(proc);
    return found;
}

std::string process_name(int pid) {
    return read_process_name(PROC / std::to_string(pid)).value_or("");
}

}  // namespace panelora::core
