#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace panelora::layouts {

// The maker's FTP account, from the deployment file.
struct FtpAccount {
    std::string host;
    std::uint16_t port = 21;
    std::string user;
    std::string password;
    // Folder to store into; empty or "/" means the login folder.
    std::string directory;
    // Trusted authorities for the TLS upgrade; empty: the system's bundle.
    std::string ca_bundle;
};

struct FtpUploadOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    // The transfer is given up when no byte moved for this long.
    std::chrono::seconds stall_timeout{30};
    // Called once the server has let us in, right before the folder change and the store.
    std::function<void()> on_logged_in;
    // Set from another thread to abort the transfer; it ends within about a second.
    const std::atomic<bool>* stop = nullptr;
};

// Stores `file` under `remote_name` (a plain file name) in the account's folder, replacing a
// file of that name, in binary mode over a passive data connection. The file travels under a
// temporary name beside it and is renamed once whole, so the folder never shows a half-stored
// file under `remote_name`; when the store fails or is stopped, the partial file is deleted
// again (on a session of its own, best effort). The session is upgraded to TLS when the server
// offers it; credentials never travel in a URL. A folder the server refuses is skipped and the
// file goes into the login folder. Returns an empty text on success, else one line saying why
// ("upload cancelled" after a stop), which never holds the password. Never throws.
std::string ftp_upload(const FtpAccount& account, const std::filesystem::path& file,
                       const std::string& remote_name, const FtpUploadOptions& options = {});

}  // namespace panelora::layouts
