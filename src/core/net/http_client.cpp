/*
 * Performs blocking HTTP requests with libcurl and turns the way a transfer ended into one
 * HttpResult. A call on HttpClient fills a Transfer that says where the body goes, and a Request
 * sets up an easy handle around it and drives it through run_transfer(). Meanwhile take_body()
 * stores the data and notes in the Transfer why it stopped, which Request::perform() reads
 * afterwards to choose the outcome. A download goes to a partial file first and is renamed to its
 * target only after the transfer and the close succeeded.
 */
#include "core/net/http_client.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <random>
#include <stop_token>
#include <system_error>
#include <utility>

#include "core/net/curl_handles.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::core {
namespace {

// Where the body goes while a transfer runs; shared with libcurl's callbacks.
struct Transfer {
    // Set by Request::perform() before the transfer starts, so that take_body() can ask for the
    // status and the announced length.
    CURL* handle = nullptr;
    std::uint64_t limit = 0;
    // Never goes past `limit`, so the subtraction in take_body() cannot wrap around.
    std::uint64_t received = 0;
    // The callers set exactly one of `memory` and `file`; a non-null `file` also marks the
    // transfer as a download.
    std::string* memory = nullptr;  // get and post
    std::FILE* file = nullptr;      // download
    // Borrowed from the caller of download(). It may point to an empty function, so both the
    // pointer and the function are tested before a call.
    const HttpProgress* progress = nullptr;

    // The flags are needed because libcurl reports each of these endings as the same write error.
    bool too_large = false;
    bool refused_status = false;  // a download whose answer is not a 2xx
    bool write_failed = false;
    // Kept at the moment of failure, since later calls may overwrite errno before the message is
    // built.
    int write_errno = 0;
    bool progress_failed = false;
};

long response_status(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Returning less than was offered makes libcurl end the transfer with a write error; the
// flags tell the caller which of our reasons it was.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Only a download looks at the status here: an error page must not land in the file, while get
    // and post keep it for their caller.
    if (transfer.file != nullptr && !is_success(response_status(transfer.handle))) {
        transfer.refused_status = true;
        return 0;
    }
    // Compares with the room left because a sum could overflow. With a limit of 100 and 90 bytes
    // received, a block of 10 passes and one of 11 is refused whole.
    if (length > transfer.limit - transfer.received) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += length;
    if (transfer.memory != nullptr) {
        transfer.memory->append(data, length);
    } else if (std::fwrite(data, 1, length, transfer.file) != length) {
        transfer.write_failed = true;
        transfer.write_errno = errno;
        return 0;
    }
    if (transfer.progress != nullptr && *transfer.progress) {
        // Stays negative when the server announced no length, which the callback sees as nullopt.
        curl_off_t total = -1;
        curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // A callback's exception must not unwind through libcurl's C frames.
        try {
            (*transfer.progress)(
                transfer.received,
                total >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total))
                           : std::nullopt);
        } catch (...) {
            transfer.progress_failed = true;
            return 0;
        }
    }
    return length;
}

// libcurl's messages name hosts, not queries; the requested query is cut out all the same in
// case a future message quotes the URL.
std::string without_query_of(std::string error, std::string_view url) {
    const auto mark = url.find('?');
    // An empty query has to leave here: find() matches an empty string at once, so the loop below
    // would insert dots without end.
    if (mark == std::string_view::npos || mark + 1 >= url.size()) {
        return error;
    }
    const std::string query(url.substr(mark + 1));
    const std::string_view hidden = "...";
    // The search resumes behind the inserted dots; otherwise a query such as "." would be found
    // again in its own replacement forever.
    for (auto at = error.find(query); at != std::string::npos;
         at = error.find(query, at + hidden.size())) {
        error.replace(at, query.size(), hidden);
    }
    return error;
}

// How a transfer run by run_transfer() ended.
struct TransferEnd {
    // Says something about the transfer only when `cancelled` is false and `multi_error` is empty.
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    std::string multi_error;  // the multi interface itself failed
};

// Runs the transfer as curl_easy_perform would, through a multi handle whose wait a stop request
// cuts short at once. (libcurl calls a progress callback only about once a second while the peer
// is silent: too late for a program that has a few seconds to end.)
TransferEnd run_transfer(CURL* easy, const std::stop_token& stop) {
    // Upper bound for one wait; socket activity, libcurl's own timers or a wake-up end it earlier.
    constexpr int POLL_LIMIT_MS = 1000;
    TransferEnd end;
    if (stop.stop_requested()) {
        end.cancelled = true;
        return end;
    }
    const CurlMulti multi(curl_multi_init());
    if (!multi) {
        end.multi_error = "HTTP library could not create a transfer";
        return end;
    }
    if (const CURLMcode added = curl_multi_add_handle(multi.get(), easy); added != CURLM_OK) {
        end.multi_error = curl_multi_strerror(added);
        return end;
    }
    // Locals are destroyed in reverse order: first `wake`, then this, then `multi`. So the easy
    // handle, which the caller owns, leaves the multi handle on every return below before either
    // is cleaned up.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } const detach{multi.get(), easy};
    // Runs on the thread that requests the stop, which is allowed because curl_multi_wakeup() may
    // be called from other threads. If the stop came after the check above, it runs right here and
    // the next poll returns at once. Its destructor waits for a call in progress, so the multi
    // handle outlives its use.
    const std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
    for (;;) {
        int running = 0;
        if (const CURLMcode status = curl_multi_perform(multi.get(), &running);
            status != CURLM_OK) {
            end.multi_error = curl_multi_strerror(status);
            return end;
        }
        // Checked before the stop request, so a transfer that has already finished counts as
        // finished even if a stop arrives at the same moment.
        if (running == 0) {
            break;
        }
        if (const CURLMcode status =
                curl_multi_poll(multi.get(), nullptr, 0, POLL_LIMIT_MS, nullptr);
            status != CURLM_OK) {
            end.multi_error = curl_multi_strerror(status);
            return end;
        }
        if (stop.stop_requested()) {
            end.cancelled = true;
            return end;
        }
    }
    int left = 0;
    // curl_multi_perform() reports only failures of the multi interface; the transfer's own result
    // arrives as a message.
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            end.code = message->data.result;
        }
    }
    return end;
}

// One request with its libcurl settings. It keeps references only, so the options and the URL must
// outlive it; the HttpClient methods use it within a single call.
class Request {
  public:
    Request(const HttpOptions& options, const std::string& url) : _options(options), _url(url) {}

    // Sends the request with `transfer` receiving the body and classifies the answer.
    HttpResult perform(Transfer& transfer, const char* method, std::string_view post_body = {},
                       bool json = false) {
        HttpResult result;
        if (!curl_ready()) {
            return fail(std::move(result), method, HttpOutcome::transport_error,
                        "HTTP library could not be initialised");
        }
        CurlEasy handle(curl_easy_init());
        if (!handle) {
            return fail(std::move(result), method, HttpOutcome::transport_error,
                        "HTTP library could not create a request");
        }
        // libcurl stores the pointer and does not copy the list, so it has to live until the
        // transfer is over.
        CurlList headers;
        if (json) {
            headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
            // Without this libcurl may wait for a "100 Continue" that many servers never send.
            if (headers) {
                // Appending to a non-empty list leaves its head unchanged, so the returned pointer
                // need not be kept.
                curl_slist_append(headers.get(), "Expect:");
            }
        }
        // Zeroed so that an empty text afterwards means libcurl left no message of its own.
        char error_text[CURL_ERROR_SIZE] = {};
        transfer.handle = handle.get();
        transfer.limit = _options.max_body_bytes;

        CURL* curl = handle.get();
        curl_easy_setopt(curl, CURLOPT_URL, _url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
        // Keeps libcurl from using signals for its time-outs, which would not suit a client shared
        // by several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects have their own list, whose default would admit FTP as well.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(_options.max_redirects));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!_options.ca_bundle.empty()) {
            // The configured bundle alone is trusted, not the system's folder beside it.
            curl_easy_setopt(curl, CURLOPT_CAINFO, _options.ca_bundle.c_str());
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }
        if (!_options.user_agent.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERAGENT, _options.user_agent.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(_options.connect_timeout.count()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(_options.total_timeout.count()));
        if (_options.stall_timeout.count() > 0) {
            // libcurl takes whole seconds, so the value is rounded up: 1500 ms gives 2499 / 1000 =
            // 2. Rounding down would turn 500 ms into 0, which switches the check off.
            const long seconds = static_cast<long>((_options.stall_timeout.count() + 999) / 1000);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        // This is only the early check. take_body() still enforces the limit when the length is
        // not announced, when the limit does not fit curl_off_t, and when it is 0, which libcurl
        // reads as no limit.
        if (_options.max_body_bytes <=
            static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
            // Refuses an announced oversize body before any of it is read.
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(_options.max_body_bytes));
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        if (headers) {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        }
        if (std::string_view(method) == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // The body is not copied, so the caller's text must stay valid until the transfer
            // ends. A string_view need not end in a null character, hence the explicit size.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(post_body.size()));
        }

        const TransferEnd end = run_transfer(curl, _options.stop);
        const CURLcode code = end.code;
        // Read before the outcome is decided, so a failed result also carries the status and
        // content type if an answer had arrived.
        result.status = response_status(curl);
        if (char* type = nullptr;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            result.content_type = type;
        }

        if (end.cancelled) {
            return fail(std::move(result), method, HttpOutcome::transport_error,
                        "request cancelled");
        }
        if (!end.multi_error.empty()) {
            return fail(std::move(result), method, HttpOutcome::transport_error, end.multi_error);
        }
        // The flags set by take_body() must be tested before `code`, which would show them only as
        // a general write error.
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            return fail(
                std::move(result), method, HttpOutcome::too_large,
                "response body larger than " + std::to_string(_options.max_body_bytes) + " bytes");
        }
        if (transfer.write_failed) {
            return fail(
                std::move(result), method, HttpOutcome::file_error,
                "cannot write the download: " + std::string(std::strerror(transfer.write_errno)));
        }
        if (transfer.progress_failed) {
            return fail(std::move(result), method, HttpOutcome::transport_error,
                        "progress callback failed");
        }
        // A refused download ends with a write error, so its flag is needed. The second test
        // covers answers read to the end, including a download answered by a 404 without a body,
        // for which take_body() never ran.
        if (transfer.refused_status || (code == CURLE_OK && !is_success(result.status))) {
            std::string error = "HTTP status " + std::to_string(result.status);
            return fail(std::move(result), method, HttpOutcome::http_error, std::move(error));
        }
        if (code != CURLE_OK) {
            // The buffer's text is usually more specific than the fixed description of the code.
            std::string text =
                error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
            return fail(std::move(result), method, HttpOutcome::transport_error,
                        without_query_of(std::move(text), _url));
        }
        result.outcome = HttpOutcome::ok;
        return result;
    }

    // Marks `result` as failed with one debug line; the URL is logged without its query.
    HttpResult fail(HttpResult result, const char* method, HttpOutcome outcome,
                    std::string error) const {
        // Fields filled earlier, such as the status, stay as they are.
        result.outcome = outcome;
        result.error = std::move(error);
        debug("[DEBUG] HTTP ", method, " ", redact_url(_url), " failed: ", result.error);
        return result;
    }

  private:
    const HttpOptions& _options;
    const std::string& _url;
};

// `file` is null when creation failed, and `error` then holds the errno. After a success `error`
// may still hold EEXIST from an earlier attempt, so test `file` and not `error`.
struct PartialFile {
    UniqueFile file;
    std::filesystem::path path;
    int error = 0;
};

// A new file beside `target` that no one else has open: created exclusively under a random
// name, so two downloads of the same target never write into one file.
PartialFile create_partial_file(const std::filesystem::path& target) {
    std::random_device entropy;
    PartialFile partial;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(entropy()));
        partial.path = target;
        partial.path += std::string(".part-") + suffix;
        // The "x" mode makes opening fail with EEXIST when the name is taken, instead of
        // truncating that file.
        partial.file.reset(core::open_c_file(partial.path, "wbx"));
        if (partial.file) {
            return partial;
        }
        partial.error = errno;
        // Only a taken name is worth another try; a missing folder would fail the same way with a
        // new suffix.
        if (partial.error != EEXIST) {
            break;
        }
    }
    return partial;
}

}  // namespace

HttpOptions http_options_from(const Config& config) {
    HttpOptions options;
    options.ca_bundle = config.CA_BUNDLE;
    options.user_agent = "Panelora-Server/" + config.VERSION;
    return options;
}

HttpClient::HttpClient(HttpOptions options) : _options(std::move(options)) {}

// Changes a copy of the options, so this client keeps its own token and threads using it notice
// nothing.
HttpClient HttpClient::with_stop(std::stop_token stop) const {
    HttpOptions options = _options;
    options.stop = std::move(stop);
    return HttpClient(std::move(options));
}

HttpResult HttpClient::get(const std::string& url) const {
    std::string body;
    Transfer transfer;
    transfer.memory = &body;
    HttpResult result = Request(_options, url).perform(transfer, "GET");
    // Attached whatever the outcome, so after a failure the body may be an error page or only the
    // part that arrived.
    result.body = std::move(body);
    return result;
}

HttpResult HttpClient::post_json(const std::string& url, std::string_view json) const {
    std::string body;
    Transfer transfer;
    transfer.memory = &body;
    HttpResult result = Request(_options, url).perform(transfer, "POST", json, true);
    result.body = std::move(body);
    return result;
}

HttpResult HttpClient::download(const std::string& url, const std::filesystem::path& target,
                                const HttpProgress& progress) const {
    // Built before the file so that its fail() can also report that the file could not be created.
    Request request(_options, url);
    PartialFile partial = create_partial_file(target);
    if (!partial.file) {
        return request.fail(
            {}, "GET", HttpOutcome::file_error,
            "cannot create a file beside " + target.string() + ": " + std::strerror(partial.error));
    }
    Transfer transfer;
    transfer.file = partial.file.get();
    transfer.progress = &progress;
    HttpResult result = request.perform(transfer, "GET");

    // Closing flushes the last buffered bytes, so its failure is a failed write.
    const bool closed = std::fclose(partial.file.release()) == 0;
    // A transfer that failed earlier keeps its own, more telling error.
    if (result.ok() && !closed) {
        result = request.fail(std::move(result), "GET", HttpOutcome::file_error,
                              "cannot write " + partial.path.string());
    }
    // Renaming comes after the close, so the target never appears with bytes still unwritten. Both
    // names are in one folder, so the data need not be copied.
    if (result.ok()) {
        std::error_code error;
        std::filesystem::rename(partial.path, target, error);
        if (error) {
            result = request.fail(
                std::move(result), "GET", HttpOutcome::file_error,
                "cannot move the download to " + target.string() + ": " + error.message());
        }
    }
    // Also reached when the close or the rename failed. An error in removing is dropped so that
    // the result keeps the first cause.
    if (!result.ok()) {
        std::error_code ignored;
        std::filesystem::remove(partial.path, ignored);
    }
    return result;
}

std::string redact_url(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    std::string_view kept = url.substr(0, cut);
    const auto scheme_end = kept.find("://");
    const std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto authority_end = kept.find('/', authority_start);
    // Searches only up to the first slash of the path, so an "@" in the path is kept, and takes
    // the last one, so a password containing "@" goes whole.
    const auto at = kept.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority_start) {
        return std::string(kept);
    }
    return std::string(kept.substr(0, authority_start)) + std::string(kept.substr(at + 1));
}

bool curl_ready() {
    // A local static is initialised once while other threads wait for it. A failure is remembered
    // too, so later calls do not try again.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

}  // namespace panelora::core
