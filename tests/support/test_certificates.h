#pragma once
// A private certificate authority and server certificates made for this test process with the
// openssl command (nothing secret is committed). Made once, on first use, below TestRoot().
#include <filesystem>
#include <string>

namespace testsupport {

// A certificate and its private key, both PEM files.
struct TlsIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

struct TestCertificates {
    std::filesystem::path authority;  // the test authority's certificate: the file to trust
    TlsIdentity loopback;             // issued by the authority to 127.0.0.1 and localhost
    TlsIdentity wrongHost;            // issued by the authority to another host name only
    TlsIdentity selfSigned;           // names 127.0.0.1 but is signed by its own key
};

// Throws std::runtime_error when the openssl command fails.
const TestCertificates& Certificates();

}  // namespace testsupport
