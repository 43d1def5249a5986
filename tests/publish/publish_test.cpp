// scrivex-publish: the key, the signature and the release layout it makes are what the installer
// accepts; its redirect files keep every other route; bad input is refused before anything is
// written.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "download/package_signature.h"
#include "tests/publish/publish_tool.h"
#include "tests/support/temp_home.h"
#include "tools/scrivex-publish/publish_keys.h"
#include "tools/scrivex-publish/release.h"
#include "utils/md5.h"

namespace fs = std::filesystem;

namespace {

// This is 1 MiB, the smallest package size Release accepts; kMiB - 1 bytes is refused and kMiB
// bytes is accepted.
constexpr size_t kMiB = 1048576;

using publish_test::Quote;
using publish_test::RunTool;

// Every 4096th byte holds a block counter, so blocks differ and a one-byte change is detectable.
// For example, 300000 bytes get 74 marked bytes, 0 through 73. At 2 MiB the 512 counters wrap past
// 255.
std::string Package(const fs::path& path, size_t size, char fill) {
    std::string bytes(size, fill);
    for (size_t i = 0; i < size; i += 4096) bytes[i] = static_cast<char>(i / 4096);
    testsupport::WriteFile(path, bytes);
    return bytes;
}

// Every file below the folder with its bytes: two equal snapshots are the same tree.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Keys are paths relative to the root, and only regular files are recorded, so a hard-linked
    // package counts as an ordinary file.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = testsupport::ReadFile(entry.path());
    return files;
}

TEST(PublishKeys, SignatureIsWhatTheInstallerVerifiesAndOnlyForTheSignedBytes) {
    const fs::path dir = testsupport::MakeTempDir("keys");
    const fs::path key = dir / "publisher.pem", file = dir / "pkg.exe";
    std::string error, publicKey, signature;
    ASSERT_TRUE(publish::GenerateKey(key.string(), error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    // The private key file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string keyBytes = testsupport::ReadFile(key);
    // An existing key file is refused and its bytes stay unchanged.
    EXPECT_FALSE(publish::GenerateKey(key.string(), error));
    EXPECT_NE(error.find("never overwritten"), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(key), keyBytes);

    const std::string bytes = Package(file, 300000, 'a');
    ASSERT_TRUE(publish::PublicKeyBase64(key.string(), publicKey, error)) << error;
    ASSERT_TRUE(publish::WriteSignatureFile(key.string(), file.string(), error)) << error;
    signature = testsupport::ReadFile(dir / "pkg.exe.sig");
    // The .sig file holds the raw 64-byte Ed25519 signature.
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_EQ(VerifyPackageBytes(publicKey, bytes.data(), bytes.size(), signature), SignatureCheck::Verified);
    std::string changed = bytes;
    // Flipping one bit in the middle of the package must turn the check to Invalid.
    changed[150000] ^= 1;
    EXPECT_EQ(VerifyPackageBytes(publicKey, changed.data(), changed.size(), signature),
              SignatureCheck::Invalid);
}

TEST(PublishKeys, RefusesKeysThatAreNotEd25519) {
    const fs::path dir = testsupport::MakeTempDir("keys");
    // This is an unencrypted P-256 key in PEM, a valid private key of the wrong type.
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(ec, nullptr);
    FILE* out = fopen((dir / "ec.pem").c_str(), "w");
    PEM_write_PrivateKey(out, ec, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(out);
    EVP_PKEY_free(ec);
    testsupport::WriteFile(dir / "junk.pem", "not a key\n");
    Package(dir / "pkg.exe", 1000, 'b');
    const struct {
        const char* key;
        const char* says;
    } cases[] = {
        {"ec.pem", "not an Ed25519 key"}, {"junk.pem", "no private key"}, {"missing.pem", "cannot open"}};
    for (const auto& c : cases) {
        std::string error, text;
        EXPECT_FALSE(publish::PublicKeyBase64((dir / c.key).string(), text, error)) << c.key;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(publish::WriteSignatureFile((dir / c.key).string(), (dir / "pkg.exe").string(), error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // None of the bad keys may leave a signature file behind.
    EXPECT_FALSE(fs::exists(dir / "pkg.exe.sig"));
}

// The executable's keygen, pubkey and sign: what the publisher runs makes what the installer
// accepts, the same as the plain-openssl recipe's output.
TEST(PublishTool, KeyCommandsMakeASignatureTheInstallerAccepts) {
    const fs::path dir = testsupport::MakeTempDir("cli");
    const std::string key = (dir / "k.pem").string(), file = (dir / "Acme.exe").string();
    const std::string bytes = Package(file, 200000, 'c');
    std::string out, publicKey;
    // keygen exits 0 the first time and 1 when the key file already exists.
    ASSERT_EQ(RunTool({"keygen", key}, out), 0) << out;
    EXPECT_EQ(RunTool({"keygen", key}, out), 1) << out;
    ASSERT_EQ(RunTool({"pubkey", key}, publicKey), 0) << publicKey;
    ASSERT_EQ(RunTool({"sign", key, file}, out), 0) << out;
    std::string expected, error;
    ASSERT_TRUE(publish::PublicKeyBase64(key, expected, error));
    // pubkey prints the same base64 text as the library, followed by a newline.
    EXPECT_EQ(publicKey, expected + "\n");
    const std::string signature = testsupport::ReadFile(file + ".sig");
    EXPECT_EQ(VerifyPackageBytes(expected, bytes.data(), bytes.size(), signature), SignatureCheck::Verified);
    // The recipe of plain openssl signs the same bytes to the same signature (Ed25519 is
    // deterministic), so either may be used.
    const std::string recipe = "openssl pkeyutl -sign -inkey " + Quote(key) + " -rawin -in " + Quote(file) +
                               " -out " + Quote(file + ".openssl") + " 2>/dev/null";
    // This needs an openssl executable on the PATH.
    ASSERT_EQ(std::system(recipe.c_str()), 0);
    EXPECT_EQ(testsupport::ReadFile(file + ".openssl"), signature);
}

TEST(PublishTool, WrongCommandLinesAreRefusedWithUsage) {
    const fs::path dir = testsupport::MakeTempDir("cli");
    const std::string pkg = (dir / "p.exe").string();
    Package(pkg, kMiB + 1, 'd');
    // The cases are: no command, an unknown command, missing arguments, an extra argument, release
    // without --root or --route, an unknown option, a repeated option, an option with no value,
    // check with an option, a non-HTTP URL, and check with no URL.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"publish"},
        {"keygen"},
        {"sign", "k.pem"},
        {"pubkey", "a", "b"},
        {"release", pkg, "--route", "/software/430"},
        {"release", pkg, "--root", (dir / "www").string()},
        {"release", pkg, "--root", (dir / "www").string(), "--route", "/a", "--colour", "x"},
        {"release", pkg, "--root", (dir / "www").string(), "--route", "/a", "--root", "/b"},
        {"release", pkg, "--root"},
        {"check", "http://127.0.0.1:1/x", "--type", "4"},
        {"check", "ftp://127.0.0.1/x"},
        {"check"},
    };
    for (const auto& args : cases) {
        std::string out;
        // Exit status 2 marks a usage error, as distinct from 1 for a refused operation.
        EXPECT_EQ(RunTool(args, out), 2) << testing::PrintToString(args) << out;
        EXPECT_NE(out.find("usage: scrivex-publish"), std::string::npos) << out;
    }
    // No refused command line may create the web root.
    EXPECT_FALSE(fs::exists(dir / "www"));
    std::string help;
    EXPECT_EQ(RunTool({"--help"}, help), 0);
    EXPECT_NE(help.find("release PACKAGE --root DIR --route PATH"), std::string::npos) << help;
}

TEST(Release, LaysOutSignsAndSwitchesTheRouteTheSameWayTwice) {
    const fs::path dir = testsupport::MakeTempDir("release");
    const fs::path www = dir / "www", key = dir / "k.pem";
    std::string error, publicKey;
    ASSERT_TRUE(publish::GenerateKey(key.string(), error));
    ASSERT_TRUE(publish::PublicKeyBase64(key.string(), publicKey, error));
    const std::string bytes = Package(dir / "Acme.exe", 2 * kMiB, 'e');
    const std::string md5 = Utils::FileMd5((dir / "Acme.exe").string());

    // The fields are the package, the web root, the route, an empty name so the package's own file
    // name is used, and the signing key.
    publish::ReleaseRequest request{(dir / "Acme.exe").string(), www.string(), "/software/430", "",
                                    key.string()};
    publish::ReleaseResult result;
    ASSERT_TRUE(publish::Release(request, result, error)) << error;
    EXPECT_EQ(result.md5, md5);
    EXPECT_EQ(result.target, "/" + md5 + "/Acme.exe");
    // equivalent is true, so the release file is the same file as the package, not a copy.
    EXPECT_TRUE(fs::equivalent(dir / "Acme.exe", www / md5 / "Acme.exe"));  // a hard link
    const std::string signature = testsupport::ReadFile(www / md5 / "Acme.exe.sig");
    EXPECT_EQ(VerifyPackageBytes(publicKey, bytes.data(), bytes.size(), signature), SignatureCheck::Verified);
    const std::string nginx = testsupport::ReadFile(www / ".redirects/nginx.conf");
    EXPECT_NE(nginx.find("location = /software/430 { return 302 /" + md5 + "/Acme.exe; }\n"),
              std::string::npos);
    // The redirect files' own folder is answered with 404, so the configuration is never served.
    EXPECT_NE(nginx.find("location ^~ /.redirects/ { return 404; }"), std::string::npos);
    const std::string apache = testsupport::ReadFile(www / ".redirects/apache.htaccess");
    // The route is anchored at both ends, so only that exact path matches.
    EXPECT_NE(apache.find("RedirectMatch 302 ^/software/430$ /" + md5 + "/Acme.exe\n"), std::string::npos);

    const auto first = Snapshot(www);
    ASSERT_TRUE(publish::Release(request, result, error)) << error;
    // Releasing the same package again leaves every file byte for byte as it was.
    EXPECT_EQ(Snapshot(www), first);

    // Another route and a new version of the first: each route has one line, the other stays,
    // the earlier release's folder stays for a rollback.
    Package(dir / "Acme2.exe", 2 * kMiB, 'f');
    const std::string md5b = Utils::FileMd5((dir / "Acme2.exe").string());
    ASSERT_TRUE(publish::Release(
        {(dir / "Acme.exe").string(), www.string(), "/beta/v1.2", "Acme-beta.exe", ""}, result, error))
        << error;
    ASSERT_TRUE(publish::Release(
        {(dir / "Acme2.exe").string(), www.string(), "/software/430", "Acme.exe", key.string()}, result,
        error))
        << error;
    const std::string routes = testsupport::ReadFile(www / ".redirects/nginx.conf");
    EXPECT_NE(routes.find("location = /software/430 { return 302 /" + md5b + "/Acme.exe; }\n"),
              std::string::npos);
    EXPECT_NE(routes.find("location = /beta/v1.2 { return 302 /" + md5 + "/Acme-beta.exe; }\n"),
              std::string::npos);
    // The first release's line for /software/430 was replaced, not kept beside the new one. The
    // beta line names Acme-beta.exe, so it does not match this search.
    EXPECT_EQ(routes.find(md5 + "/Acme.exe"), std::string::npos) << routes;
    // The dot in the route is escaped in the Apache regular expression.
    EXPECT_NE(testsupport::ReadFile(www / ".redirects/apache.htaccess").find("^/beta/v1\\.2$"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(www / md5 / "Acme.exe"));
}

TEST(Release, RefusesWhatTheInstallerWouldRefuseBeforeWritingAnything) {
    const fs::path dir = testsupport::MakeTempDir("release");
    const fs::path www = dir / "www";
    Package(dir / "small.exe", kMiB - 1, 'g');
    Package(dir / "ok.exe", kMiB, 'h');
    const struct {
        const char* package;
        const char* route;
        const char* name;
        const char* says;
    } cases[] = {
        {"small.exe", "/software/430", "", "1048575 bytes"},
        {"missing.exe", "/software/430", "", "no package file"},
        {"ok.exe", "software/430", "", "beginning with \"/\""},
        {"ok.exe", "/software//430", "", "not empty"},
        {"ok.exe", "/software/../430", "", "not empty"},
        {"ok.exe", "/.redirects/x", "", "not empty"},
        {"ok.exe", "/software/430/", "", "does not end"},
        {"ok.exe", "/soft ware", "", "only letters"},
        {"ok.exe", "/a;b", "", "only letters"},
        {"ok.exe", "/0123456789abcdef0123456789abcdef/x", "", "package MD5"},
        {"ok.exe", "/software/430", "a b.exe", "file name"},
        {"ok.exe", "/software/430", ".hidden", "file name"},
        {"ok.exe", "/software/430", "a/b.exe", "file name"},
    };
    for (const auto& c : cases) {
        std::string error;
        publish::ReleaseResult result;
        EXPECT_FALSE(
            publish::Release({(dir / c.package).string(), www.string(), c.route, c.name, ""}, result, error))
            << c.route;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.route << ": " << error;
    }
    // Every refusal happens before the web root is created.
    EXPECT_FALSE(fs::exists(www));
    std::string out;
    EXPECT_EQ(
        RunTool({"release", (dir / "small.exe").string(), "--root", www.string(), "--route", "/a"}, out), 1);
    EXPECT_NE(out.find("refuses packages under 1 MiB"), std::string::npos) << out;
}

TEST(Release, RedirectFilesKeepLinesWrittenByHand) {
    const std::string existing =
        "# mine\nlocation = /other { return 302 /x/y; }\nlocation = /a { return 302 /old/a.exe; }\n";
    EXPECT_EQ(publish::UpdateNginxRoutes(existing, "/a", "/new/a.exe"),
              "# mine\nlocation = /other { return 302 /x/y; }\nlocation = /a { return 302 /new/a.exe; }\n");
    // "/a" is not "/ab": a route's line is found by its whole path.
    EXPECT_EQ(publish::UpdateNginxRoutes(existing, "/ab", "/n/ab.exe"),
              existing + "location = /ab { return 302 /n/ab.exe; }\n");
    // The Apache update replaces only the route's own RedirectMatch line and keeps other
    // directives.
    EXPECT_EQ(
        publish::UpdateApacheRoutes("RedirectMatch 302 ^/a$ /old/a.exe\nHeader set X y\n", "/a", "/n/a.exe"),
        "RedirectMatch 302 ^/a$ /n/a.exe\nHeader set X y\n");
}

}  // namespace
