#pragma once
// "scrivex-publish check": asks a published address what the installer would ask it, with the
// installer's own code, and says what it found and whether the installer would accept the package.
//
// The findings, in order: the resolution (HEAD through the redirects: the final address, its
// status and Content-Length), the MD5 segment of the final address, the package size against
// the download type's minimum, a one-byte range request on the final address (206 or not, and
// any Content-Encoding the server applies although the package is asked for as itself), the
// signature beside the package, and the verdict: the download type's own downloader fetches the
// package into a scratch folder and applies the MD5 and signature rules, so the verdict is the
// installer's. The scratch folder is removed afterwards.
#include <string>
#include <vector>

namespace publish {

struct CheckRequest {
    std::string url;        // the software-information address (the installer's DownloadUrl)
    std::string publicKey;  // the PackagePublicKey the installer is given; empty: the built-in one
    int downloadType = 1;   // 1 single stream, 2 system-style download, 3 two ranges
    std::string scratch;    // a folder the package may be downloaded into (created, then removed)
};

enum class Verdict { kOk, kNote, kFail };

struct Finding {
    Verdict verdict;
    std::string subject;  // "final address", "digest", ...
    std::string text;
};

struct CheckReport {
    std::vector<Finding> findings;
    bool accepted = false;  // the installer would install the package
};

CheckReport CheckRelease(const CheckRequest& request);

// "ok    final address: ..." / "FAIL  digest: ..." / "note  ranges: ...".
std::string FormatFinding(const Finding& finding);

}  // namespace publish
