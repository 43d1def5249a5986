/*
 * Builds, once per process, a private test certificate authority and three server identities by
 * running the openssl command through the shell. Certificates() makes a folder with MakeTempDir,
 * creates the authority's P-256 key and self-signed CA certificate, then has Issue make each
 * identity, signed by that authority or by its own key. std::call_once makes concurrent first
 * callers wait for one build, and every later call returns the same static result. Run hides
 * openssl's output and throws std::runtime_error on any nonzero exit status.
 */
#include "tests/support/test_certificates.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "tests/support/temp_home.h"

namespace testsupport {
namespace {

void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("test certificates: failed: " + command);
}

// Single quotes keep a path with spaces as one shell word.
std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// An EC key and a certificate for `names` (subjectAltName entries), issued by the authority
// or, without one, signed by its own key.
TlsIdentity Issue(const std::filesystem::path& folder, const std::string& stem, const std::string& names,
                  const TlsIdentity* issuer) {
    TlsIdentity identity{folder / (stem + ".pem"), folder / (stem + ".key")};
    const std::filesystem::path extensions = folder / (stem + ".ext");
    WriteFile(extensions, "subjectAltName=" + names + "\n");
    Run("openssl ecparam -name prime256v1 -genkey -noout -out " + Quoted(identity.key));
    if (!issuer) {
        // Without an issuer, a single req -x509 call makes the certificate straight from the key
        // and adds the names with -addext.
        Run("openssl req -new -x509 -days 2 -subj /CN=" + stem + " -key " + Quoted(identity.key) +
            " -addext subjectAltName=" + names + " -out " + Quoted(identity.certificate));
        return identity;
    }
    const std::filesystem::path request = folder / (stem + ".csr");
    Run("openssl req -new -subj /CN=" + stem + " -key " + Quoted(identity.key) + " -out " + Quoted(request));
    // x509 -req takes the names from the .ext file written above. -CAcreateserial creates the
    // authority's serial file on the first issue, and later issues reuse it.
    Run("openssl x509 -req -days 2 -in " + Quoted(request) + " -CA " + Quoted(issuer->certificate) +
        " -CAkey " + Quoted(issuer->key) + " -CAcreateserial -extfile " + Quoted(extensions) + " -out " +
        Quoted(identity.certificate));
    return identity;
}

}  // namespace

const TestCertificates& Certificates() {
    static std::once_flag once;
    static TestCertificates made;
    // If the lambda throws, the flag stays unset, so the next call tries again in a new folder.
    std::call_once(once, [] {
        const std::filesystem::path folder = MakeTempDir("tls");
        const TlsIdentity authority{folder / "authority.pem", folder / "authority.key"};
        Run("openssl ecparam -name prime256v1 -genkey -noout -out " + Quoted(authority.key));
        // The critical CA:TRUE and keyCertSign extensions let TLS clients accept this certificate
        // as an issuer.
        Run("openssl req -new -x509 -days 2 -subj /CN=scrivex-test-authority -key " + Quoted(authority.key) +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out " +
            Quoted(authority.certificate));
        // Only the authority's certificate is kept for tests. Its key stays in the folder for
        // Issue.
        made.authority = authority.certificate;
        made.loopback = Issue(folder, "loopback", "IP:127.0.0.1,DNS:localhost", &authority);
        made.wrongHost = Issue(folder, "wronghost", "DNS:elsewhere.invalid", &authority);
        // Same names as loopback, so a test can show that the issuer alone makes the difference.
        made.selfSigned = Issue(folder, "selfsigned", "IP:127.0.0.1,DNS:localhost", nullptr);
    });
    return made;
}

}  // namespace testsupport
