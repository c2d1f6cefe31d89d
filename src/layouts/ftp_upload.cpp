/*
 * Uploads one local file over FTP in a single blocking libcurl session. The arguments are checked
 * first, then the URL and the optional folder command are built, the options set and the transfer
 * run. Two C callbacks reach the caller's options through a shared struct: one announces the
 * login, the other polls the stop flag. Everything the session points to lives in locals of the
 * upload function, so it must stay in scope until the transfer returns.
 */
#include "layouts/ftp_upload.hpp"

#include <cstdio>
#include <memory>
#include <system_error>

#include "core/curl_handles.hpp"

namespace panelora::layouts {

namespace {

using core::curl_ready;
using core::CurlEasy;
using core::CurlList;
using core::CurlText;
using core::UniqueFile;

// Guards the file name and folder, since a CR or LF inside an FTP command would end it and start
// another. The cast matters: where char is signed, UTF-8 bytes from 0x80 up are negative and would
// pass for values below 0x20.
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
    // An empty secret is found at every position, so the loop below would never end.
    if (secret.empty()) {
        return text;
    }
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

// Handed to both callbacks as their user pointer. The flag carries a thrown exception past
// libcurl, which reports only an aborted transfer.
struct Callbacks {
    const FtpUploadOptions* options = nullptr;
    bool callback_failed = false;
};

int before_transfer(void* user, char*, char*, int, int) {
    auto& callbacks = *static_cast<Callbacks*>(user);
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

// Any result other than 0 makes libcurl abort the transfer. The flag is atomic because another
// thread sets it while this one is polling.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& callbacks = *static_cast<Callbacks*>(user);
    const std::atomic<bool>* stop = callbacks.options->stop;
    return stop != nullptr && stop->load() ? 1 : 0;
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
    // The error_code overload reports instead of throwing. A failed size query leaves the handle
    // null, so a missing file, a folder and an unreadable file share one error return.
    const auto size = std::filesystem::file_size(file, size_error);
    UniqueFile input(size_error ? nullptr : std::fopen(file.c_str(), "rb"));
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
    // Characters with a meaning in URLs must be encoded: "a#1.zip" becomes "a%231.zip", otherwise
    // "#" would start a fragment and cut the name short.
    const CurlText escaped(
        curl_easy_escape(curl, remote_name.c_str(), static_cast<int>(remote_name.size())));
    if (!escaped) {
        return "FTP library could not encode the file name";
    }
    // No folder in the URL: libcurl then stores into whatever folder the session is in, which
    // the optional change below decides.
    const std::string url =
        "ftp://" + account.host + ":" + std::to_string(account.port) + "/" + escaped.get();

    CurlList commands;
    const std::string& folder = account.directory;
    // A folder with control characters is treated like no folder, and the file goes to the login
    // folder.
    if (!folder.empty() && folder != "/" && !has_control_character(folder)) {
        // The leading "*" lets the session go on when the server refuses the change.
        commands.reset(curl_slist_append(nullptr, ("*CWD " + folder).c_str()));
        if (!commands) {
            return "FTP library could not prepare the folder change";
        }
    }

    Callbacks callbacks{&options};
    // Starts out zeroed, so an empty buffer after a failure means libcurl left no detailed
    // message.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for time-outs, which is needed in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    // These checks apply once the server has accepted TLS: the certificate must come from a known
    // authority and name the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!account.ca_bundle.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, account.ca_bundle.c_str());
        // Clears the default certificate folder, so that the configured bundle alone decides.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_FTPPORT, nullptr);  // passive data connections
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);  // binary
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    // Fewer than 1 byte per second over the whole stall time, 30 seconds by default, ends the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // With no read function set, libcurl reads this FILE* itself with fread.
    curl_easy_setopt(curl, CURLOPT_READDATA, input.get());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    if (commands) {
        // libcurl does not copy the list, so it must outlive the transfer.
        curl_easy_setopt(curl, CURLOPT_QUOTE, commands.get());
    }
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, before_transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &callbacks);
    // Progress calls are off by default; without this line on_progress would not run and a stop
    // would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &callbacks);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        return {};
    }
    // Tested before the libcurl text, which would describe the abort but not that the caller's
    // callback failed.
    if (callbacks.callback_failed) {
        return "upload aborted";
    }
    const std::string text =
        error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    return without_secret(text, account.password);
}

}  // namespace panelora::layouts
