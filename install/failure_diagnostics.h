#pragma once
// Failure-reason reports: when a download or an installation fails, one analytics task event
// ("下载失败原因" or "安装失败原因") says why, in a short text of numbered items. For a failed
// download the text adds what can be learned locally: free space where the package goes,
// whether that folder can be written, and the state of the network.
//
// Every detail text is cut to 199 characters. The reports go through ReportTask, so they do
// nothing while analytics is off.
#include <cstdint>
#include <functional>
#include <string>

// The step texts of the two reports.
constexpr const wchar_t* kDownloadFailureStep = L"下载失败原因";
constexpr const wchar_t* kInstallFailureStep = L"安装失败原因";
// The longest detail text sent (the rest is cut).
constexpr std::size_t kMaxFailureDetailChars = 199;

// What the five-item download-failure text is made of.
struct DownloadFailureFacts {
    int32_t code = 0;          // the event value, truncated toward zero
    std::wstring message;      // the event text ("LibCurl", "URLDownloadToFile", or empty)
    double freeGiB = 0;        // bytes available to the user / 2^30; 0 when the query failed
    bool writable = false;     // the write probe on the package path
    uint32_t networkCode = 0;  // Utils::CheckNetwork
};

// "1.code=%ld；2.msg=%s；3.缓存磁盘容量=%.2fG；4.缓存读写权限=可读|无权限；5.服务器连接状态code=%d", cut to
// 199.
std::wstring FormatDownloadFailure(const DownloadFailureFacts& facts);
// ":1.code=%ld；2.msg=%s", cut to 199.
std::wstring FormatFailureReason(double eventValue, const std::wstring& eventText);

// An event value as a 32-bit integer: truncated toward zero, clamped to the 32-bit range, 0 for NaN.
int32_t EventValueCode(double eventValue);

// Whether a file can be created at the package path: a file already there that cannot be
// removed, or a creation that fails, means no. A successful probe leaves no file behind.
bool ProbePackagePathWritable(const std::wstring& packagePath);
// Free space (bytes available to the user, in GiB) of the file system that holds the path's
// folder; 0 when the query fails.
double FreeSpaceGiB(const std::wstring& packagePath);

// Gathers the facts for a DL_CODE_FAIL event (free space, write probe, network code).
DownloadFailureFacts GatherDownloadFailureFacts(double eventValue, const std::wstring& eventText,
                                                const std::wstring& packagePath,
                                                const std::function<uint32_t()>& networkCode = {});

// DL_CODE_FAIL reached the window: the five-item text under "下载失败原因". abValue is the
// window's A/B value ("IN").
void ReportDownloadFailure(double eventValue, const std::wstring& eventText, const std::wstring& packagePath,
                           const std::wstring& abValue);
// A failure reason the single-stream download client finds on its own (its size queries'
// "1.获取文件大小的状态码为=%ld；"): sent as it is under "下载失败原因" with {"AB", "IN"}.
void ReportDownloadClientReason(const std::wstring& reason);
// DL_CODE_REASON (isDownload) or IST_CODE_FAIL: ":1.code=…；2.msg=…" under "下载失败原因" or
// "安装失败原因".
void ReportFailureReason(double eventValue, const std::wstring& eventText, bool isDownload,
                         const std::wstring& abValue);
