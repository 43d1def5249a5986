/*
 * Runs nginx as a child process, configured from a file written into the work folder, and stops it
 * again. The constructor picks the port and makes the www/pkg and tmp folders. PublishPackage
 * links a file under www/pkg and appends two redirect locations to locations_. WriteConfig copies
 * locations_ into the server block, so publishing must happen before Start. Start writes the
 * configuration, forks and execs nginx, and polls until nginx either exits or accepts on the port.
 * Reload and the destructor signal the pid recorded there.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/wait_until.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

NginxServer::NginxServer(const fs::path& work, Options options)
    : work_(work), options_(options), port_(FreePort()) {
    fs::create_directories(work_ / "www" / "pkg");
    fs::create_directories(work_ / "tmp");
}

NginxServer::~NginxServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);  // fast shutdown: the master stops its workers, then itself
    // Polls with WNOHANG for up to 10 seconds so a normal shutdown gets reaped; past that, SIGKILL
    // and a blocking waitpid ensure the child does not outlive the object.
    if (!WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(10))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// SIGHUP makes the nginx master reread its configuration. This is false when Start never ran or
// nginx had exited, since pid_ is then -1.
bool NginxServer::Reload() {
    return pid_ > 0 && kill(pid_, SIGHUP) == 0;
}

bool NginxServer::Installed() {
    return access(kNginx, X_OK) == 0;
}

std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::PublishPackage(const fs::path& file, const std::string& md5,
                                        const std::string& name) {
    const fs::path folder = work_ / "www" / "pkg" / md5;
    fs::create_directories(folder);
    std::error_code error;
    // Removing an earlier link first lets the same name be published again; create_symlink fails
    // when the link already exists.
    fs::remove(folder / name, error);
    // The link target is made absolute so it resolves the same from inside the www folder.
    fs::create_symlink(fs::absolute(file), folder / name);
    const std::string target = "/pkg/" + md5 + "/" + name;
    // Two exact-match locations chain /software/430 to /software/430/hop/1 to the package, each a
    // 302 to a full address carrying this server's port.
    locations_ += "    location = /software/430 { return 302 " + Url("/software/430/hop/1") + "; }\n";
    locations_ += "    location = /software/430/hop/1 { return 302 " + Url(target) + "; }\n";
    return Url("/software/430");
}

void NginxServer::WriteConfig() const {
    const std::string w = work_.string();
    std::ofstream conf(work_ / "nginx.conf");
    // Workers of a master started as root would otherwise run as nobody.
    if (geteuid() == 0) conf << "user root;\n";
    // With daemon off, the forked pid is the master itself, so kill and waitpid reach it. The pid
    // file, logs and temp folders all lie under work_. The log format is the one AccessLog's
    // callers parse.
    conf << "daemon off;\nmaster_process on;\nworker_processes 1;\npid " << w << "/nginx.pid;\n"
         << "error_log " << w << "/error.log warn;\nevents { worker_connections 64; }\nhttp {\n"
         << "  log_format t '$request_method $uri $status $body_bytes_sent \"$http_range\" "
            "\"$http_accept_encoding\" \"$sent_http_content_encoding\"';\n"
         << "  access_log " << w << "/access.log t;\n"
         << "  client_body_temp_path " << w << "/tmp/body;\n  proxy_temp_path " << w << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << w << "/tmp/fastcgi;\n  uwsgi_temp_path " << w << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << w << "/tmp/scgi;\n"
         << "  default_type application/octet-stream;\n  sendfile on;\n";
    // gzip_min_length 0 together with the octet-stream type compresses even the smallest package.
    if (options_.gzip) conf << "  gzip on;\n  gzip_types application/octet-stream;\n  gzip_min_length 0;\n";
    // serverDirectives and the redirects go before the /pkg/ location. disable_symlinks off lets
    // nginx follow the links PublishPackage made.
    conf << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
         << options_.serverDirectives << locations_ << "    location /pkg/ { root " << w
         << "/www; disable_symlinks off; }\n  }\n}\n";
}

bool NginxServer::Start() {
    WriteConfig();
    const std::string conf = (work_ / "nginx.conf").string(), prefix = work_.string() + "/",
                      errors = (work_ / "error.log").string();
    // argv is built before fork, so the child only has to call execv. The const_casts suit execv's
    // char* const[] parameter; the strings are not written.
    std::vector<char*> argv = {const_cast<char*>(kNginx),         const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()), const_cast<char*>("-c"),
                               const_cast<char*>(conf.c_str()),   const_cast<char*>("-e"),
                               const_cast<char*>(errors.c_str()), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
        execv(argv[0], argv.data());
        // If execv returns, _exit(127) ends the child without running the parent's exit handlers
        // or flushing its copied buffers; the poll below then sees the exit.
        _exit(127);
    }
    if (pid_ < 0) return false;
    bool exited = false;
    // Stops early when nginx exits (a bad configuration or a taken port) or once it accepts, and
    // gives up after 20 seconds.
    WaitUntil(
        [&] {
            exited = waitpid(pid_, nullptr, WNOHANG) == pid_;
            return exited || Accepts(port_);
        },
        std::chrono::seconds(20));
    // The exited child is already reaped, so clearing pid_ keeps Reload and the destructor from
    // signalling a pid that may be reused.
    if (exited) pid_ = -1;  // see error.log
    // Checked again because the wait can time out with neither condition met.
    started_ = !exited && Accepts(port_);
    return started_;
}

}  // namespace testsupport
