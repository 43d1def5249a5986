#pragma once
// What every libcurl transfer of the installer holds and shares: owning types for easy
// handles, header lists and C stdio files (each released exactly once, on every exit path),
// and the redirect limit. Declared without <curl/curl.h>, so a header that only holds a handle
// does not pull libcurl's declarations into its includers.
#include <cstdio>
#include <memory>

struct curl_slist;

namespace platform {

// Redirect hops any transfer follows (package requests, byte ranges, the system download);
// libcurl would follow without limit otherwise.
constexpr long kMaxRedirects = 30;

struct CurlEasyCleanup {
    void operator()(void* handle) const;  // curl_easy_cleanup
};
struct CurlHeaderListFree {
    void operator()(curl_slist* list) const;  // curl_slist_free_all
};
struct FileClose {
    void operator()(FILE* file) const;  // fclose; its result is lost: release() to check it
};

// A libcurl easy handle (CURL*); get() is what curl_easy_* take.
using CurlEasy = std::unique_ptr<void, CurlEasyCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListFree>;
using OwnedFile = std::unique_ptr<FILE, FileClose>;

// curl_easy_init; empty when libcurl refuses.
CurlEasy NewCurlEasy();
// Appends one "Name: value" line; false, with the list unchanged, when libcurl cannot.
bool AppendHeader(CurlHeaderList& list, const char* line);
// fopen; empty when the file cannot be opened (errno tells why).
OwnedFile OpenFile(const char* path, const char* mode);

}  // namespace platform
