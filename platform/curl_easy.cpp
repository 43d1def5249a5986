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

OwnedFile OpenFile(const char* path, const char* mode) {
    return OwnedFile(fopen(path, mode));
}

}  // namespace platform
