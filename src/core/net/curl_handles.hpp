#pragma once

// Owning handles for libcurl's objects, for the modules that speak to libcurl directly.

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace panelora::core {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Texts libcurl allocates (curl_easy_escape and the like).
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// libcurl's global set-up is not thread-safe and must run before the first handle; this runs it
// exactly once, whichever thread comes first. False when it failed.
bool curl_ready();

}  // namespace panelora::core
