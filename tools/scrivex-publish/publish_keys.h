#pragma once
// The publisher's Ed25519 key and the package signature, as the installer verifies them: the
// private key is a PKCS#8 PEM file; the public key the installer is configured with is the 32
// raw key bytes in base64; a package's signature is the 64 raw bytes of the Ed25519 signature
// over the whole file, served at the package's address followed by ".sig".
#include <string>

namespace publish {

constexpr size_t kSignatureBytes = 64;

// Writes a new private key to `path`, readable by its owner only. Refuses (false, `error` set)
// when anything exists at `path`: a key is never overwritten.
bool GenerateKey(const std::string& path, std::string& error);

// The public key of the private key in `keyPath`, as the installer's PackagePublicKey value.
bool PublicKeyBase64(const std::string& keyPath, std::string& base64, std::string& error);

// The 64-byte signature over the bytes of the file `path`.
bool SignFile(const std::string& keyPath, const std::string& path, std::string& signature,
              std::string& error);

// Signs `path` and writes the signature to `path`.sig (replaced in one step).
bool WriteSignatureFile(const std::string& keyPath, const std::string& path, std::string& error);

// Writes `bytes` to `path` through a temporary file beside it and a rename, so a reader sees
// the old file or the new one, never a part; mode 0644.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace publish
