#pragma once
// The publisher's signature over a downloaded package: a detached Ed25519 signature (the 64
// raw bytes) served at the package's final address followed by ".sig", checked against the
// publisher key the installer is configured with (the 32 raw key bytes, in base64).
#include <cstdint>
#include <functional>
#include <string>

#include "download/downloader.h"
#include "download/package_resolution.h"

enum class SignatureCheck {
    Verified,    // the signature verifies over the file's bytes
    BadKey,      // the configured key is not base64 of 32 bytes
    Missing,     // no signature could be fetched (status, transport failure, wrong length)
    Unreadable,  // the package file cannot be read
    Invalid,     // the signature does not verify: the bytes are not what the publisher signed
};

// Where the signature of the package at `finalAddress` lies: the address's path followed by
// ".sig", its query string (and fragment) kept after it, so a signed object-storage or CDN link
// ("/<md5>/pkg.exe?expires=1&sig=ab") names its signature as "/<md5>/pkg.exe.sig?expires=1&sig=ab".
std::string SignatureAddress(const std::string& finalAddress);

// Verifies `signature` (64 bytes) over `data` with the Ed25519 key in base64.
SignatureCheck VerifyPackageBytes(const std::string& publicKeyBase64, const void* data, size_t size,
                                  const std::string& signature);

// Fetches SignatureAddress(finalAddress) (certificate checked, redirects followed, at most 1 KiB) and
// verifies it over the file at `packagePath`. `detail` receives what went wrong.
SignatureCheck CheckPackageSignature(const std::string& publicKeyBase64, const std::string& finalAddress,
                                     const std::string& packagePath, std::string& detail,
                                     const std::function<bool()>& stop = {});

// The signature rule every downloader applies after the integrity rule accepted the package.
// No publisher key configured (Config().PackagePublicKey empty): Accepted, nothing fetched.
// Otherwise anything but a verified signature deletes the package, sends DL_CODE_REASON with
// the reason ("package signature ...") and answers Mismatch, so the downloader retries or
// fails as after an MD5 mismatch; `failure` (when given) receives the same reason.
IntegrityResult CheckPublisherSignature(const std::string& finalAddress, const std::wstring& destinationPath,
                                        const DownloadCallback& callback,
                                        const std::function<bool()>& stop = {},
                                        DownloadFailure* failure = nullptr);
