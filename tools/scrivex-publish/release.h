#pragma once
// "scrivex-publish release": lays a package out under a web server's folder as the installer
// expects it and switches the route the installer resolves to it.
//
//   DIR/<md5>/<FILE>              the package (a hard link to it where the file system allows)
//   DIR/<md5>/<FILE>.sig          its signature, when a key is given
//   DIR/.redirects/nginx.conf     "location = ROUTE { return 302 /<md5>/<FILE>; }" per route,
//                                 to include inside the server block whose root is DIR
//   DIR/.redirects/apache.htaccess "RedirectMatch 302 ^ROUTE$ /<md5>/<FILE>" per route
//
// A release replaces its route's line and keeps every other line, so several products or
// channels share one folder; running it twice leaves the same tree. Earlier releases' folders
// stay: a rollback is the release of the earlier package again.
#include <cstdint>
#include <string>

namespace publish {

struct ReleaseRequest {
    std::string package;  // the package file
    std::string root;     // DIR: the folder the web server serves at "/"
    std::string route;    // the path the installer's DownloadUrl names, "/software/430"
    std::string name;     // FILE: the name in the address; empty: the package's own file name
    std::string keyPath;  // the publisher's private key; empty: no signature is written
};

struct ReleaseResult {
    std::string md5;     // the package's MD5, 32 lowercase hexadecimal digits
    std::string target;  // "/<md5>/<FILE>": where the route now redirects
    int64_t size = 0;
    bool linked = false;  // the package was hard-linked (false: copied, or already in place)
    bool signedNow = false;
};

// Lays out the release; false with `error` saying why nothing (or what) was done. A package the
// installer would refuse (below 1 MiB, which the single-stream download refuses) is refused
// before anything is written.
bool Release(const ReleaseRequest& request, ReleaseResult& result, std::string& error);

// The route a release may switch: begins with "/", segments of letters, digits and "._~-" (none
// empty, none beginning with "."), and its first segment is not a package MD5.
bool ValidRoute(const std::string& route, std::string& why);
// A package file name in the address: letters, digits and "._+~-", not beginning with ".".
bool ValidFileName(const std::string& name, std::string& why);

// The redirect files' text after a release of `route` to `target`: `existing` (empty for a new
// file) with the route's line replaced, or added at the end, and every other line kept.
std::string UpdateNginxRoutes(const std::string& existing, const std::string& route,
                              const std::string& target);
std::string UpdateApacheRoutes(const std::string& existing, const std::string& route,
                               const std::string& target);

}  // namespace publish
