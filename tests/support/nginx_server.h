#pragma once
// nginx (the Debian package nginx-light) as a child process on 127.0.0.1, for tests that need a
// production web server's own behaviour: sendfile, ranges, If-Range, ETag and, when asked,
// "gzip on" for application/octet-stream answers. Files are served from a folder; a package is
// published at "/pkg/<md5>/<name>" behind "/software/430", which redirects to it twice.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

class NginxServer {
public:
    struct Options {
        bool gzip = false;  // "gzip on" for application/octet-stream, at any size
        // Directives added to the server block as they are ("root DIR; include FILE;").
        std::string serverDirectives{};
    };

    // Chooses a free port; nothing runs before Start(). Every answer is logged to AccessLog() as
    //   <method> <uri> <status> <body bytes sent> "<Range>" "<Accept-Encoding>" "<Content-Encoding>"
    NginxServer(const std::filesystem::path& work, Options options);
    // Writes the configuration and starts nginx; true once it accepts connections (bounded).
    bool Start();
    // Stops nginx and waits for it.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Asks the running nginx to read its configuration (and the files it includes) again. The
    // old workers finish their answers first: wait for the new configuration's effect.
    bool Reload();

    static bool Installed();
    bool Started() const { return started_; }
    std::string Url(const std::string& path) const;

    // Serves the file (linked, not copied) at "/pkg/<md5>/<name>" and makes "/software/430"
    // redirect to it (two hops); before Start(). Returns the "/software/430" address.
    std::string PublishPackage(const std::filesystem::path& file, const std::string& md5,
                               const std::string& name = "pkg.exe");
    std::filesystem::path AccessLog() const { return work_ / "access.log"; }

private:
    void WriteConfig() const;

    std::filesystem::path work_;
    Options options_;
    std::string locations_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool started_ = false;
};

}  // namespace testsupport
