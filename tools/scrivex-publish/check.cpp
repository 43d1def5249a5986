/*
 * Checks a published release the way the installer would. It writes the given public key and
 * download type into the shared Config(), which the installer code and the keyed checks here both
 * read. It then resolves the address and records findings in a fixed order: resolution, ranges and
 * encoding, signature presence, and finally the download verdict. DownloadRun turns the
 * downloader's callback events from its worker into a blocking call, using a mutex and a condition
 * variable. The report is accepted only when no finding in it is kFail.
 */
#include "tools/scrivex-publish/check.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "config/installer_config.h"
#include "download/curl_client.h"
#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/package_resolution.h"
#include "download/package_signature.h"
#include "download/win_downloader.h"
#include "platform/curl_easy.h"
#include "utils/md5.h"
#include "utils/text.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// Caps how much of a probe answer is kept. Once this much has arrived, KeepProbeBody ends the
// transfer.
constexpr size_t kProbeBodyLimit = 4096;
// Limit for the whole probe, connection included, passed to CURLOPT_TIMEOUT.
constexpr long kProbeTimeoutSeconds = 30;

// What a GET of the first byte of the package answered.
struct RangeProbe {
    bool answered = false;
    long status = 0;
    std::string contentEncoding;
    std::string error;
    std::string body;  // the first bytes of the answer (at most kProbeBodyLimit)
};

// Appends only as much as still fits under the limit. With 4000 bytes kept and a 500-byte chunk,
// it appends 96 bytes and returns 0. libcurl takes a short return as a write error and aborts, and
// ProbeRange does not count that error as a failure. A one-byte 206 answer returns its full size.
size_t KeepProbeBody(char* data, size_t size, size_t count, void* probe) {
    auto* into = static_cast<RangeProbe*>(probe);
    const size_t bytes = size * count;
    if (into->body.size() < kProbeBodyLimit)
        into->body.append(data, std::min(bytes, kProbeBodyLimit - into->body.size()));
    return into->body.size() >= kProbeBodyLimit ? 0 : bytes;  // enough to judge: stop
}

std::string LowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// libcurl calls this once per header line, and the line still carries its CRLF. The name is
// matched case-insensitively and the value is trimmed at both ends, so "Content-Encoding:
// gzip\r\n" yields "gzip". Every line is returned in full, because a shorter return would abort
// the probe.
size_t KeepEncoding(char* data, size_t size, size_t count, void* probe) {
    std::string line(data, size * count);
    static const std::string kName = "content-encoding:";
    // The strict ">" skips a bare name with nothing after it. If the header appears more than
    // once, the last value wins.
    if (line.size() > kName.size() && LowerAscii(line.substr(0, kName.size())) == kName) {
        std::string value = line.substr(kName.size());
        while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        while (!value.empty() && isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
        static_cast<RangeProbe*>(probe)->contentEncoding = value;
    }
    return size * count;
}

// GET `address` with "Range: bytes=0-0" and "Accept-Encoding: identity", as a resumed or
// multi-part download asks (the certificate checked as the installer checks it).
RangeProbe ProbeRange(const std::string& address) {
    // A probe whose handle or options fail comes back with answered false and an empty error.
    RangeProbe probe;
    const platform::CurlEasy easy = platform::NewCurlEasy();
    if (!easy) return probe;
    CURL* const handle = easy.get();
    // The setopt results are ORed together, so any nonzero CURLcode from any option shows up as
    // nonzero here.
    int refused = 0;
    refused |= curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    refused |= curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
    refused |= curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "identity");
    // Decoding is off so the server's own Content-Encoding reaches KeepEncoding and the raw bytes
    // reach KeepProbeBody.
    refused |= curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Stops libcurl from using signals for its timeout, which it needs when it runs off the main
    // thread.
    refused |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    refused |= curl_easy_setopt(handle, CURLOPT_TIMEOUT, kProbeTimeoutSeconds);
    refused |= platform::RequireVerifiedPeer(handle, address);
    refused |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepProbeBody);
    refused |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&probe));
    refused |= curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, KeepEncoding);
    refused |= curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(&probe));
    if (refused != 0) return probe;
    const CURLcode result = curl_easy_perform(handle);
    // The status stays 0 when no HTTP answer came, so "answered" means some status line was
    // received.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &probe.status);
    probe.answered = probe.status != 0;
    // CURLE_WRITE_ERROR is the deliberate stop from KeepProbeBody, not a fault of the server.
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR) probe.error = curl_easy_strerror(result);
    return probe;
}

// The events of one download, as the installer's download handler sees them.
class DownloadRun {
public:
    // Runs the download type's downloader to its end (a restart asked for is granted, as the
    // installer grants it); true when it ended in DL_CODE_SUCCESS.
    bool Run(int type, const std::string& url, const std::string& destination) {
        // Downloader events may arrive on the downloader's worker thread, so OnEvent locks mutex_
        // for the fields the waiting thread reads.
        const DownloadCallback callback = [this](int32_t code, double, const std::wstring& text) {
            OnEvent(code, Utils::ToNarrow(text, Utils::kCodePageUtf8));
        };
        const std::wstring wideUrl = Utils::ToWide(url, Utils::kCodePageUtf8);
        // The URL is converted as UTF-8 but the destination path with the ANSI code page.
        const std::wstring path = Utils::ToWide(destination, Utils::kCodePageAnsi);
        // Type 2 and type 3 get their own downloaders, and every other value falls back to the
        // single-stream curl downloader.
        if (type == 2)
            downloader_ = std::make_unique<CWinDownloader>(callback, wideUrl, path);
        else if (type == 3)
            downloader_ = std::make_unique<CMTCurlDownloader>(callback, wideUrl, path);
        else
            downloader_ = std::make_unique<CCurlDownloader>(callback, wideUrl, path);
        downloader_->Start();
        std::unique_lock<std::mutex> lock(mutex_);
        // Blocks until OnEvent sees DL_CODE_SUCCESS or DL_CODE_FAIL. done_ is never cleared, so
        // each DownloadRun serves one Run.
        ended_.wait(lock, [this] { return done_; });
        // The lock is released before the downloader is destroyed, so an event still taking mutex_
        // is not held up by this thread.
        lock.unlock();
        downloader_.reset();
        return succeeded_;
    }
    const std::vector<std::string>& Reasons() const { return reasons_; }
    const std::string& FailReason() const { return failReason_; }
    int Restarts() const { return restarts_; }

private:
    void OnEvent(int32_t code, const std::string& text) {
        // A retry is granted at once by restarting the same downloader. This counter is touched
        // without the mutex and is read only after Run returns.
        if (code == DL_CODE_RETRY) {
            ++restarts_;
            downloader_->Start();  // from the downloader's own worker, as the installer does
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Reasons are kept in arrival order, duplicates included. CheckDownload drops the repeats.
        if (code == DL_CODE_REASON && !text.empty()) reasons_.push_back(text);
        if (code == DL_CODE_FAIL_REASON) failReason_ = text;
        // done_ and succeeded_ are set under the mutex before the notify, so the wait predicate
        // cannot miss the end.
        if (code == DL_CODE_SUCCESS || code == DL_CODE_FAIL) {
            succeeded_ = code == DL_CODE_SUCCESS;
            done_ = true;
            ended_.notify_all();
        }
    }

    std::unique_ptr<CDownloader> downloader_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool succeeded_ = false;
    int restarts_ = 0;
    std::vector<std::string> reasons_;
    std::string failReason_;
};

bool HasUpperCase(const std::string& text) {
    for (const char c : text)
        if (isupper(static_cast<unsigned char>(c))) return true;
    return false;
}

// The resolution's findings; false when the package cannot be downloaded at all.
bool CheckResolution(const CheckRequest& request, const ResolvedPackage& resolved, CheckReport& report) {
    auto& findings = report.findings;
    // Without a final address nothing else can be judged. The resolution's own failure text is
    // used when it has one.
    if (resolved.realUrl.empty()) {
        findings.push_back(
            {Verdict::kFail, "resolution",
             resolved.failure.Empty() ? "no answer from " + request.url : resolved.failure.text});
        return false;
    }
    findings.push_back({Verdict::kOk, "final address", resolved.realUrl});
    // keyed decides whether a missing digest or signature is fatal. With a public key, the
    // signature can still vouch for the package.
    const bool keyed = !Config().PackagePublicKey.empty();
    const std::string& md5 = resolved.referenceMd5;
    // An upper-case digest fails even though it is otherwise well formed, because the comparison
    // is exact and in lower case.
    if (IsPackageDigest(md5) && HasUpperCase(md5)) {
        findings.push_back({Verdict::kFail, "digest",
                            md5 + " has upper-case letters: the installer compares the MD5 exactly, in "
                                  "lower case, so no download would ever match it"});
    } else if (IsPackageDigest(md5)) {
        findings.push_back({Verdict::kOk, "digest", md5});
    } else {
        findings.push_back({keyed ? Verdict::kNote : Verdict::kFail, "digest",
                            "no package MD5 (32 hexadecimal digits) as the last folder of the final address" +
                                std::string(keyed ? ": only the publisher's signature vouches for the package"
                                                  : ": the installer refuses to download it")});
    }
    // The system-style download (type 2) asks for no size: it takes what a GET brings.
    const bool sizeNeeded = request.downloadType != 2;
    // A missing or non-positive length fails types 1 and 3 and stops the checks there. For type 2
    // it is only a note, and the package stays downloadable.
    if (!resolved.lengthStored || resolved.length <= 0) {
        findings.push_back({sizeNeeded ? Verdict::kFail : Verdict::kNote, "length",
                            "no Content-Length in the answer to HEAD at " + resolved.realUrl});
        return !sizeNeeded;
    }
    // The type-1 minimum applies to every type except 2 and 3. For example, type 3 with 200 bytes
    // is not smallForType1 but fails the 256-byte rule, while type 2 with 200 bytes passes.
    const bool smallForType1 = request.downloadType != 2 && request.downloadType != 3 &&
                               static_cast<double>(resolved.length) < kCurlClientMinimumLength;
    if (smallForType1 || (sizeNeeded && resolved.length <= 255)) {
        findings.push_back({Verdict::kFail, "length",
                            std::to_string(resolved.length) + " bytes: the download type " +
                                std::to_string(request.downloadType) + " refuses packages under " +
                                (smallForType1 ? "1 MiB" : "256 bytes")});
        return false;
    }
    findings.push_back({Verdict::kOk, "length", std::to_string(resolved.length) + " bytes"});
    return true;
}

void CheckRangesAndEncoding(const std::string& finalAddress, CheckReport& report) {
    const RangeProbe probe = ProbeRange(finalAddress);
    // Missing range support is only a note. The error text is empty when the request was never
    // sent.
    if (!probe.answered) {
        report.findings.push_back({Verdict::kNote, "ranges", "no answer to a range request: " + probe.error});
        return;
    }
    if (probe.status == 206)
        report.findings.push_back({Verdict::kOk, "ranges", "answered 206: downloads resume, type 3 works"});
    else
        report.findings.push_back({Verdict::kNote, "ranges",
                                   "a request for the first byte was answered " +
                                       std::to_string(probe.status) +
                                       ", not 206: a broken download starts over from its first byte"});
    // No Content-Encoding header at all counts the same as "identity".
    if (!probe.contentEncoding.empty() && probe.contentEncoding != "identity")
        report.findings.push_back(
            {Verdict::kNote, "encoding",
             "the server sends the package with Content-Encoding: " + probe.contentEncoding +
                 " although it is asked for as itself; the installer decodes it, but "
                 "serve packages unencoded (no gzip for them)"});
    else
        report.findings.push_back({Verdict::kOk, "encoding", "the package is sent as itself"});
}

void CheckSignaturePresence(const std::string& finalAddress, CheckReport& report) {
    // Both 200 and 206 mean the signature file is there. Any other outcome fails only when a
    // public key is configured.
    const std::string address = SignatureAddress(finalAddress);
    const RangeProbe probe = ProbeRange(address);
    const bool keyed = !Config().PackagePublicKey.empty();
    if (probe.status == 200 || probe.status == 206) {
        report.findings.push_back({Verdict::kOk, "signature",
                                   address + (keyed ? " answers; its verdict comes with the download"
                                                    : " answers (not checked: no --public-key)")});
    } else {
        const std::string status = probe.answered ? "answered " + std::to_string(probe.status) : probe.error;
        report.findings.push_back({keyed ? Verdict::kFail : Verdict::kNote, "signature",
                                   address + " " + status +
                                       (keyed ? ": the installer would refuse the package"
                                              : " (an installer with a PackagePublicKey would refuse it)")});
    }
}

void CheckDownload(const CheckRequest& request, CheckReport& report) {
    // A failure to create the folder is ignored here and surfaces instead as the download's own
    // failure.
    std::error_code code;
    fs::create_directories(request.scratch, code);
    const std::string destination = (fs::path(request.scratch) / "package").string();
    DownloadRun run;
    report.accepted = run.Run(request.downloadType, request.url, destination);
    std::vector<std::string> said;
    // Each distinct reason becomes one note, in the order it first arrived.
    for (const std::string& reason : run.Reasons()) {
        if (std::find(said.begin(), said.end(), reason) != said.end()) continue;
        said.push_back(reason);
        report.findings.push_back({Verdict::kNote, "download", reason});
    }
    if (report.accepted) {
        const bool keyed = !Config().PackagePublicKey.empty();
        // The MD5 is computed from the downloaded file, before the scratch folder is removed
        // below.
        report.findings.push_back({Verdict::kOk, "verdict",
                                   "the installer accepts the package: downloaded (type " +
                                       std::to_string(request.downloadType) + "), MD5 " +
                                       Utils::FileMd5(destination) +
                                       (keyed ? ", signature verified" : ", no signature required")});
    } else {
        report.findings.push_back(
            {Verdict::kFail, "verdict",
             "the installer refuses the package: " +
                 (run.FailReason().empty() ? "the download failed" : run.FailReason())});
    }
    // Runs whether the download succeeded or not, and errors are ignored.
    fs::remove_all(request.scratch, code);
}

}  // namespace

CheckReport CheckRelease(const CheckRequest& request) {
    CheckReport report;
    // Without --public-key, whatever key Config() already holds stays in force.
    if (!request.publicKey.empty())
        Config().PackagePublicKey = Utils::ToWide(request.publicKey, Utils::kCodePageUtf8);
    // The download type goes into Config() so the installer's resolution and download code sees
    // it.
    Config().DownloadType = request.downloadType;
    ResolvedPackage resolved;
    ResolveRealDownloadUrl(NarrowDownloadAddress(Utils::ToWide(request.url, Utils::kCodePageUtf8)), resolved);
    const bool downloadable = CheckResolution(request, resolved, report);
    // The range and signature probes run whenever a final address exists, even when the package
    // cannot be downloaded.
    if (!resolved.realUrl.empty()) {
        CheckRangesAndEncoding(resolved.realUrl, report);
        CheckSignaturePresence(resolved.realUrl, report);
    }
    // The real download runs only when the resolution allows it and the final address is
    // verifiable. Otherwise a single refusal verdict stands in for it.
    if (downloadable && PackageVerifiable(resolved.realUrl)) {
        CheckDownload(request, report);
    } else {
        report.findings.push_back({Verdict::kFail, "verdict", "the installer refuses the package"});
    }
    // Any kFail anywhere clears accepted, even after a successful download. Notes never do.
    for (const Finding& finding : report.findings)
        if (finding.verdict == Verdict::kFail) report.accepted = false;
    return report;
}

std::string FormatFinding(const Finding& finding) {
    // Each mark is four characters wide, so the subjects line up.
    const char* mark = finding.verdict == Verdict::kOk     ? "ok  "
                       : finding.verdict == Verdict::kNote ? "note"
                                                           : "FAIL";
    return std::string(mark) + "  " + finding.subject + ": " + finding.text;
}

}  // namespace publish
