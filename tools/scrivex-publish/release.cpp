/*
 * Checks a release request, places the package in a folder named by its MD5, signs it when a key
 * is given, and rewrites two redirect files so that the route points at the new address. Release
 * runs these steps in order and stops at the first failure. The redirect files are rewritten last,
 * so a route moves only once the package and its signature are in place. Both redirect formats go
 * through ReplaceLine, which finds a route's line by a fixed prefix and keeps all other lines;
 * each file is written whole through ReplaceFile.
 */
#include "tools/scrivex-publish/release.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "download/curl_client.h"
#include "tools/scrivex-publish/publish_keys.h"
#include "utils/md5.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNameLimit = 200;
// This block answers 404 for anything under /.redirects/, so the redirect files are not served; ^~
// keeps regex locations from overriding it.
constexpr const char* kNginxHeader =
    "# Written by scrivex-publish release. Include this file inside the server block whose root is\n"
    "# the release folder. One line per route: a release replaces its route's line, keeps the others.\n"
    "location ^~ /.redirects/ { return 404; }\n";
constexpr const char* kApacheHeader =
    "# Written by scrivex-publish release, for the release folder served at \"/\" (as its .htaccess,\n"
    "# or included in its <VirtualHost>). One line per route: a release replaces its route's line.\n"
    "RedirectMatch 404 ^/\\.redirects/\n";

// True for exactly 32 hexadecimal digits, the form of an MD5 folder name; upper-case digits count
// too.
bool IsHexDigest(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Each character must be an ASCII letter or digit or appear in `extra`.
bool AllowedIn(const std::string& text, const char* extra) {
    for (const char c : text)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr(extra, c)) return false;
    return true;
}

// Every line of `existing` except the one that begins with `prefix`, then `line` in its place
// (or at the end); `header` begins a new file.
std::string ReplaceLine(const std::string& existing, const std::string& header, const std::string& prefix,
                        const std::string& line) {
    // An empty existing text starts from the header, whose lines are then copied like existing
    // ones.
    std::istringstream in(existing.empty() ? header : existing);
    std::string out, current;
    bool replaced = false;
    while (std::getline(in, current)) {
        // Every line with the prefix is dropped and only the first is replaced, so duplicates
        // collapse into one at the first one's place. Example: lines A, the route's line, B become
        // A, the new line, B.
        if (current.compare(0, prefix.size(), prefix) == 0) {
            if (!replaced) out += line + "\n";
            replaced = true;
        } else {
            out += current + "\n";
        }
    }
    if (!replaced) out += line + "\n";
    return out;
}

// A missing or unreadable file yields empty text, which ReplaceLine treats as a new file.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts the package at `destination`: kept when it already holds the package's bytes, else a
// hard link (or a copy) moved into place in one step.
bool PlacePackage(const fs::path& package, const fs::path& destination, const std::string& md5,
                  ReleaseResult& result, std::string& error) {
    std::error_code code;
    // An existing destination is kept when it is the same file (an earlier hard link) or has the
    // same MD5; result.linked then stays false.
    if (fs::exists(destination, code)) {
        if (fs::equivalent(package, destination, code) || Utils::FileMd5(destination.string()) == md5)
            return true;
    }
    const fs::path temporary = destination.string() + ".new";
    // A stale temporary is removed first because link fails when the new name already exists.
    fs::remove(temporary, code);
    // A hard link takes no extra space; copy_file is the fallback when linking fails, as across
    // file systems.
    if (link(package.c_str(), temporary.c_str()) == 0) {
        result.linked = true;
    } else if (!fs::copy_file(package, temporary, code)) {
        error = "cannot copy the package to " + temporary.string() + ": " + code.message();
        return false;
    }
    // rename replaces the destination in one step, so a partly written package is never at the
    // served name.
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        error = "cannot move the package to " + destination.string() + ": " + strerror(errno);
        fs::remove(temporary, code);
        return false;
    }
    return true;
}

bool UpdateRouteFiles(const fs::path& root, const std::string& route, const std::string& target,
                      std::string& error) {
    const fs::path folder = root / ".redirects";
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot create " + folder.string() + ": " + code.message();
        return false;
    }
    const fs::path nginx = folder / "nginx.conf", apache = folder / "apache.htaccess";
    // The nginx file is written first; if the Apache file then fails, the nginx file already holds
    // the new line.
    return ReplaceFile(nginx.string(), UpdateNginxRoutes(ReadText(nginx), route, target), error) &&
           ReplaceFile(apache.string(), UpdateApacheRoutes(ReadText(apache), route, target), error);
}

}  // namespace

bool ValidRoute(const std::string& route, std::string& why) {
    // Example: "/software/430" passes this check, while "software", "" and a 201-character path
    // fail here.
    if (route.empty() || route[0] != '/' || route.size() > kNameLimit) {
        why = "a route is a path beginning with \"/\" (at most 200 characters)";
        return false;
    }
    if (!AllowedIn(route, "/._~-")) {
        why = "a route holds only letters, digits and \"/._~-\"";
        return false;
    }
    // Segments are read after the leading slash, so "/" alone yields none and is accepted. getline
    // gives no empty final segment for "/a/", which is why the trailing slash is checked
    // separately below.
    std::istringstream segments(route.substr(1));
    std::string segment;
    bool first = true;
    while (std::getline(segments, segment, '/')) {
        if (segment.empty() || segment[0] == '.') {
            why = "a route's segments are not empty and do not begin with \".\"";
            return false;
        }
        // Only the first segment is checked, because release folders sit at the top as /<md5>/.
        if (first && IsHexDigest(segment)) {
            why = "a route must not begin with a package MD5: that is where releases lie";
            return false;
        }
        first = false;
    }
    if (route.size() > 1 && route.back() == '/') {
        why = "a route does not end with \"/\"";
        return false;
    }
    return true;
}

bool ValidFileName(const std::string& name, std::string& why) {
    if (name.empty() || name[0] == '.' || name.size() > kNameLimit || !AllowedIn(name, "._+~-")) {
        why =
            "a package file name holds only letters, digits and \"._+~-\", does not begin with \".\" "
            "and has at most 200 characters";
        return false;
    }
    return true;
}

std::string UpdateNginxRoutes(const std::string& existing, const std::string& route,
                              const std::string& target) {
    // The prefix ends with " {", so the line for route /a does not match route /ab.
    const std::string prefix = "location = " + route + " {";
    return ReplaceLine(existing, kNginxHeader, prefix, prefix + " return 302 " + target + "; }");
}

std::string UpdateApacheRoutes(const std::string& existing, const std::string& route,
                               const std::string& target) {
    // Only dots are escaped, since the other characters ValidRoute allows are literal in a regular
    // expression. Example: /v1.2 becomes ^/v1\.2$.
    std::string pattern = "^";
    for (const char c : route) {
        if (c == '.') pattern += '\\';
        pattern += c;
    }
    // The "$ " ending keeps /a from matching the line of /ab.
    const std::string prefix = "RedirectMatch 302 " + pattern + "$ ";
    return ReplaceLine(existing, kApacheHeader, prefix, prefix + target);
}

bool Release(const ReleaseRequest& request, ReleaseResult& result, std::string& error) {
    // Reset first, so a failed call returns no fields left over from an earlier call.
    result = ReleaseResult{};
    const fs::path package(request.package);
    const std::string name = request.name.empty() ? package.filename().string() : request.name;
    std::string why;
    if (!ValidRoute(request.route, why) || !ValidFileName(name, why)) {
        error = why;
        return false;
    }
    struct stat info {};
    if (stat(package.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "no package file at " + request.package;
        return false;
    }
    result.size = info.st_size;
    // Sizes below kCurlClientMinimumLength are refused before any folder or file is made.
    if (static_cast<double>(info.st_size) < kCurlClientMinimumLength) {
        error = "the package has " + std::to_string(info.st_size) +
                " bytes: the installer's single-stream download (DownloadType 1, the default) refuses "
                "packages under 1 MiB (1048576 bytes)";
        return false;
    }
    result.md5 = Utils::FileMd5(request.package);
    // A digest of any other length is taken as a failure to read the package.
    if (result.md5.size() != 32) {
        error = "cannot read " + request.package;
        return false;
    }
    result.target = "/" + result.md5 + "/" + name;
    const fs::path folder = fs::path(request.root) / result.md5;
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot create " + folder.string() + ": " + code.message();
        return false;
    }
    const fs::path destination = folder / name;
    if (!PlacePackage(package, destination, result.md5, result, error)) return false;
    // A signature is written on every run with a key, even when the package was already in place.
    if (!request.keyPath.empty()) {
        if (!WriteSignatureFile(request.keyPath, destination.string(), error)) return false;
        result.signedNow = true;
    }
    // The route files change only after the package and its signature are in place.
    return UpdateRouteFiles(request.root, request.route, result.target, error);
}

}  // namespace publish
