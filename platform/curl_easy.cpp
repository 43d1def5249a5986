/*
 * Gives the owning handle types their libcurl and stdio releases and implements the transfer
 * helpers that every transfer uses: header-list growth, the stall watch, the received-byte count,
 * the https peer checks and the text for refused certificates. TransferHost parses the effective
 * address with libcurl's URL API only to name the host in that text.
 */
#include "platform/curl_easy.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstdlib>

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

// curl_slist_append returns the list's head, which is a new node when the list was empty.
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

// Example with a 30 s limit: 100 bytes at t, still 100 at t+30 s, so fired. Once fired it stays
// true even if more bytes arrive, until Restart.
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
    // CURLINFO_HEADER_SIZE sums the headers of every answer so far, redirects included; a failed
    // query counts no header bytes.
    if (curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes) != CURLE_OK) headerBytes = 0;
    return bodyBytes + headerBytes;
}

int RequireVerifiedPeer(void* handle, const std::string& address) {
    int result = 0;
    if (address.size() >= 8 && strncasecmp(address.c_str(), "https://", 8) == 0)
        result |= curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    result |= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    result |= curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const char* caFile = std::getenv(kCaFileVariable);
    // An unset or empty variable leaves libcurl's default trust store in place.
    if (caFile && *caFile) result |= curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
    return result;
}

namespace {

// The host of the address the transfer was last at; "?" when it cannot be told.
std::string TransferHost(void* handle) {
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return "?";
    std::string host = "?";
    CURLU* url = curl_url();
    char* part = nullptr;
    if (url && curl_url_set(url, CURLUPART_URL, effective, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        host = part;
        curl_free(part);
    }
    curl_url_cleanup(url);
    return host;
}

}  // namespace

std::string CertificateFailureText(void* handle, int result) {
    // Any other result, success included, gives the empty string.
    if (result != CURLE_PEER_FAILED_VERIFICATION && result != CURLE_SSL_CACERT_BADFILE &&
        result != CURLE_SSL_ISSUER_ERROR)
        return {};
    std::string why;
    long verify = X509_V_OK;
    // A failed query is taken as X509_V_OK, so the text comes from the result code alone.
    if (curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK) verify = X509_V_OK;
    // libcurl checks the host name itself after a good chain, and leaves the chain's result
    // empty or unspecified when only the name failed.
    if (verify != X509_V_OK && verify != X509_V_ERR_UNSPECIFIED && verify != X509_V_ERR_HOSTNAME_MISMATCH)
        why = X509_verify_cert_error_string(verify);
    else if (result == CURLE_SSL_CACERT_BADFILE)
        why = "the trusted certificate file cannot be read";
    else
        why = "the certificate does not name this host";
    // Example: a host-name failure on host.example gives "certificate of host.example refused: the
    // certificate does not name this host".
    return "certificate of " + TransferHost(handle) + " refused: " + why;
}

OwnedFile OpenFile(const char* path, const char* mode) {
    return OwnedFile(fopen(path, mode));
}

}  // namespace platform
