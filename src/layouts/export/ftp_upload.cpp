#include "layouts/export/ftp_upload.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#include "core/net/curl_handles.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::layouts {

namespace {

using core::curl_ready;
using core::CurlEasy;
using core::CurlList;
using core::CurlText;
using core::UniqueFile;

bool has_control_character(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// A text meant for a user or a log line, with every trace of the password replaced.
std::string without_secret(std::string text, const std::string& secret) {
    if (secret.empty()) {
        return text;
    }
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

// How long removing an unfinished upload may take in all; it runs after a failure or a cancel,
// when the caller is waiting to end.
constexpr auto CLEANUP_LIMIT = std::chrono::seconds(20);

struct Callbacks {
    const FtpUploadOptions* options = nullptr;
    bool callback_failed = false;
    // The session got as far as the store: a partial file may be on the server.
    bool store_begun = false;
};

int before_transfer(void* user, char*, char*, int, int) {
    auto& callbacks = *static_cast<Callbacks*>(user);
    callbacks.store_begun = true;
    if (callbacks.options->on_logged_in) {
        // An exception must not unwind through libcurl's C frames.
        try {
            callbacks.options->on_logged_in();
        } catch (...) {
            callbacks.callback_failed = true;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    return CURL_PREREQFUNC_OK;
}

bool stop_requested(const FtpUploadOptions& options) {
    return options.stop != nullptr && options.stop->load();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return stop_requested(*static_cast<Callbacks*>(user)->options) ? 1 : 0;
}

// Adds one command to a libcurl command list (made on the first).
bool append(CurlList& list, const std::string& command) {
    curl_slist* head = curl_slist_append(list.get(), command.c_str());
    if (head == nullptr) {
        return false;
    }
    if (!list) {
        list.reset(head);
    }
    return true;
}

// The change into the account's folder, when it names one; the leading "*" lets the session go
// on when the server refuses it, and the file then goes into the login folder.
bool append_folder_change(CurlList& list, const FtpAccount& account) {
    const std::string& folder = account.directory;
    if (folder.empty() || folder == "/" || has_control_character(folder)) {
        return true;
    }
    return append(list, "*CWD " + folder);
}

// The name the archive travels under until it is whole. A reader of the folder never takes a
// half-stored file for a package, and two senders of the same package never write into one file.
std::string partial_name(const std::string& remote_name) {
    std::random_device random;
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    return remote_name + "." + suffix + ".part";
}

// What every session of the account shares: the server, the login, TLS when offered, time-outs.
// No folder in the URL: libcurl then works in whatever folder the session is in, which the
// optional change decides.
void set_session(CURL* curl, const FtpAccount& account, const std::string& path, char* error_text,
                 const FtpUploadOptions& options) {
    const std::string url =
        "ftp://" + account.host + ":" + std::to_string(account.port) + "/" + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!account.ca_bundle.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, account.ca_bundle.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_FTPPORT, nullptr);  // passive data connections
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
}

// Deletes what an unfinished store left under `partial`, on a session of its own: the upload's
// may be gone with its abort. Best effort; a failure is logged and changes nothing of what the
// upload reports.
void remove_partial(const FtpAccount& account, const std::string& partial,
                    const FtpUploadOptions& options) {
    CurlEasy handle(curl_easy_init());
    CurlList commands;
    if (!handle || !append_folder_change(commands, account) ||
        !append(commands, "DELE " + partial)) {
        core::log("[FTP] Cannot remove the unfinished upload ", partial);
        return;
    }
    CURL* curl = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};
    set_session(curl, account, "", error_text, options);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);  // the commands only, no listing
    curl_easy_setopt(curl, CURLOPT_QUOTE, commands.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(CLEANUP_LIMIT).count()));
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        const std::string text =
            error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
        core::log("[FTP] Cannot remove the unfinished upload ", partial, ": ",
                  without_secret(text, account.password));
    }
}

}  // namespace

std::string ftp_upload(const FtpAccount& account, const std::filesystem::path& file,
                       const std::string& remote_name, const FtpUploadOptions& options) {
    if (account.host.empty()) {
        return "no FTP server is configured";
    }
    if (remote_name.empty() || has_control_character(remote_name) ||
        remote_name.find('/') != std::string::npos) {
        return "not a plain file name: " + remote_name;
    }
    std::error_code size_error;
    const auto size = std::filesystem::file_size(file, size_error);
    UniqueFile input(size_error ? nullptr : core::open_c_file(file, "rb"));
    if (!input) {
        return "cannot read " + file.string();
    }
    if (!curl_ready()) {
        return "FTP library could not be initialised";
    }
    CurlEasy handle(curl_easy_init());
    if (!handle) {
        return "FTP library could not create a session";
    }
    CURL* curl = handle.get();
    const std::string partial = partial_name(remote_name);
    const CurlText escaped(
        curl_easy_escape(curl, partial.c_str(), static_cast<int>(partial.size())));
    if (!escaped) {
        return "FTP library could not encode the file name";
    }

    // Stored under the partial name, then renamed over the real one: the folder never shows a
    // half-stored package under its name. The earlier file goes first, since not every server
    // renames over an existing file.
    CurlList before;
    CurlList after;
    if (!append_folder_change(before, account) || !append(after, "*DELE " + remote_name) ||
        !append(after, "RNFR " + partial) || !append(after, "RNTO " + remote_name)) {
        return "FTP library could not prepare the commands";
    }

    Callbacks callbacks{&options};
    char error_text[CURL_ERROR_SIZE] = {};
    set_session(curl, account, escaped.get(), error_text, options);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);  // binary
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, input.get());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    if (before) {
        curl_easy_setopt(curl, CURLOPT_QUOTE, before.get());
    }
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, after.get());
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, before_transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &callbacks);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &callbacks);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        return {};
    }
    const std::string text =
        error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    // The upload's own connection goes first, so that the server has closed the partial file.
    handle.reset();
    if (callbacks.store_begun) {
        remove_partial(account, partial, options);
    }
    if (callbacks.callback_failed) {
        return "upload aborted";
    }
    if (stop_requested(options)) {
        return "upload cancelled";
    }
    return without_secret(text, account.password);
}

}  // namespace panelora::layouts
