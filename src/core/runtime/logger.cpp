/*
 * Carries a log line from the calling code to its outputs. log_line and log_block escape the text
 * and pass it to write_line, which gives it to the logger held in installed_logger or, with none
 * installed, prints it to standard output. QueueLogger::write then filters the line and sends it
 * to the debug file, the echo stream and the LogQueue, as far as each is set up. The logger's
 * mutex covers its file and echo output, while LogQueue has a lock of its own.
 */
#include "core/runtime/logger.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>

#include "core/formats/text.hpp"

namespace panelora::core {

namespace {

// Not owned: LogCaptureInstallation puts a logger here and takes it back, and null means standard
// output.
std::atomic<QueueLogger*> installed_logger{nullptr};

std::string local_time_text(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[64];
    // The formats are the few constants of this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
#pragma GCC diagnostic pop
    // strftime returns 0 when the text does not fit, which gives an empty string here rather than
    // unset buffer bytes.
    return {buffer, length};
}

}  // namespace

void LogQueue::push(std::string line) {
    const std::lock_guard lock(_mutex);
    _lines.push_back(std::move(line));
}

std::optional<std::string> LogQueue::try_pop() {
    const std::lock_guard lock(_mutex);
    if (_lines.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(_lines.front());
    _lines.pop_front();
    return line;
}

std::deque<std::string> LogQueue::take_all() {
    std::deque<std::string> lines;
    const std::lock_guard lock(_mutex);
    // Swapping moves no line, so pushing threads wait only briefly however long the queue is.
    lines.swap(_lines);
    return lines;
}

bool LogQueue::empty() const {
    const std::lock_guard lock(_mutex);
    return _lines.empty();
}

// Finds a marker anywhere in the text, in upper or lower case, so new markers must be written in
// lower case. "[xtexture" has no closing bracket and so also matches a longer tag that begins that
// way.
bool is_debug_chatter(std::string_view msg) {
    const std::string lowered = to_lower(msg);
    for (const std::string_view marker : {"[debug]", "debug:", "[xtexture"}) {
        if (lowered.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

QueueLogger::QueueLogger(LogCaptureOptions options) : _options(std::move(options)) {}

QueueLogger::~QueueLogger() {
    // Taking the lock can throw, and an exception leaving a destructor would end the process.
    try {
        flush();
    } catch (...) {
    }
}

bool QueueLogger::debug_mode() const {
    return _options.debug_mode != nullptr && _options.debug_mode->load();
}

std::optional<std::filesystem::path> QueueLogger::log_path() const {
    const std::lock_guard lock(_mutex);
    return _log_path;
}

void QueueLogger::write(std::string_view msg) {
    try {
        // Read once, so the filter and the file decision agree even if the flag flips during the
        // call.
        const bool debug = debug_mode();
        const std::string_view trimmed = trim(msg);
        if (trimmed.empty() || (!debug && is_debug_chatter(msg))) {
            return;
        }
        const std::lock_guard lock(_mutex);
        // When the file cannot be opened, the line still reaches echo and queue, and the next
        // debug line tries again.
        if (debug && _ensure_file()) {
            _file_handle << local_time_text("[%H:%M:%S] ") << msg;
            // back() needs a non-empty msg, which the check on trimmed has ensured. The file gets
            // msg untrimmed, the other outputs the trimmed text.
            if (msg.back() != '\n') {
                _file_handle << '\n';
            }
            _file_handle.flush();
            // A failing disk must not stop logging: forget the error, the line is still queued.
            _file_handle.clear();
        }
        if (_options.echo != nullptr) {
            *_options.echo << trimmed << '\n' << std::flush;
        }
        if (_options.queue != nullptr) {
            _options.queue->push(std::string(trimmed));
        }
    } catch (...) {
        // Logging never fails the code that logs.
    }
}

void QueueLogger::flush() {
    const std::lock_guard lock(_mutex);
    if (_file_handle.is_open()) {
        _file_handle.flush();
        _file_handle.clear();
    }
}

// Opens the file at the first accepted debug line. It stays open when debug mode goes off, so
// switching it on again continues the same file.
bool QueueLogger::_ensure_file() {
    if (_file_handle.is_open()) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(_options.log_directory, error);
    if (error) {
        return false;
    }
    std::filesystem::path path =
        _options.log_directory /
        ("panelora_server_" + local_time_text("%Y-%m-%d_%H-%M-%S") + ".log");
    // Append mode keeps existing content when two starts within one second produce the same file
    // name.
    _file_handle.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!_file_handle.is_open()) {
        _file_handle.clear();
        return false;
    }
    // Set only after a successful open, so log_path() never names a file that failed to open.
    _log_path = std::move(path);
    _file_handle << "--- Panelora Server Log Started at " << local_time_text("%Y-%m-%d %H:%M:%S")
                 << " ---\n";
    _file_handle.flush();
    _file_handle.clear();
    return true;
}

namespace {

void write_line(std::string_view line) {
    if (QueueLogger* logger = installed_logger.load()) {
        logger->write(line);
        return;
    }
    const std::string_view trimmed = trim(line);
    if (!trimmed.empty() && !is_debug_chatter(trimmed)) {
        std::cout << trimmed << '\n' << std::flush;
    }
}

}  // namespace

void log_line(std::string_view message) {
    // Must come before escaping, which would turn the final line end into visible text: "done\r\n"
    // becomes "done".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.remove_suffix(1);
    }
    write_line(escape_controls(message));
}

// Head and block go out as one write, so other lines cannot come between them. The chatter filter
// also sees them as one: a marker inside the block drops the whole text when debug mode is off.
void log_block(std::string_view line, std::string_view block) {
    write_line(escape_controls(line) + "\n" + escape_controls(block, /*keep_line_ends=*/true));
}

bool debug_logging_enabled() {
    const QueueLogger* logger = installed_logger.load();
    return logger != nullptr && logger->debug_mode();
}

LogCaptureInstallation::LogCaptureInstallation(QueueLogger& logger)
    : _previous(installed_logger.exchange(&logger)) {}

LogCaptureInstallation::~LogCaptureInstallation() {
    // Nested installations must end in reverse order, otherwise this puts back a logger whose own
    // installation is already over.
    installed_logger.store(_previous);
}

}  // namespace panelora::core
