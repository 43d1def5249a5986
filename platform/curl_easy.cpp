#include "platform/curl_easy.h"

#include <curl/curl.h>

namespace platform {

void CurlEasyCleanup::operator()(void* handle) const {
    curl_easy_cleanup(handle);
}

void CurlHeaderListFree::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

void FileClose::operator()(FILE* file) const {
    fclose(file);
}

CurlEasy NewCurlEasy() {
    return CurlEasy(curl_easy_init());
}

bool AppendHeader(CurlHeaderList& list, const char* line) {
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (!longer) return false;
    // The list grows in place: the first node stays the head once there is one.
    (void)list.release();
    list.reset(longer);
    return true;
}

void StallWatch::Restart() {
    lastGrowth_ = std::chrono::steady_clock::now();
    received_ = 0;
    fired_ = false;
}

bool StallWatch::Stalled(int64_t received) {
    const auto now = std::chrono::steady_clock::now();
    if (received != received_) {
        received_ = received;
        lastGrowth_ = now;
        return fired_;
    }
    if (now - lastGrowth_ >= limit_) fired_ = true;
    return fired_;
}

int64_t ReceivedBytes(void* handle, int64_t bodyBytes) {
    long headerBytes = 0;
    if (curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes) != CURLE_OK) headerBytes = 0;
    return bodyBytes + headerBytes;
}

OwnedFile OpenFile(const char* path, const char* mode) {
    return OwnedFile(fopen(path, mode));
}

}  // namespace platform
