/*
 * Creates a throwaway system user with useradd when running as root and records its uid and gid;
 * the destructor removes it with userdel. Without root, or when creation fails, why_ holds the
 * reason and the ids stay -1, so Exists is false and SkipsCase prints the skip.
 */
#include "tests/support/other_user.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {
namespace {

// Returns the command's exit code, or -1 when it did not exit normally (for example, when killed
// by a signal).
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

OtherUser::OtherUser() {
    if (geteuid() != 0) {
        why_ = "not running as root: these cases need a second user to act against";
        return;
    }
    // The pid in the name keeps test processes running at the same time from colliding.
    name_ = "scrvx-t" + std::to_string(getpid());
    // Other processes may hold the user database's lock for a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Shell("useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " 2>/dev/null") ==
            0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The lookup runs whatever the loop's outcome; on failure uid_ stays -1.
    struct passwd* pw = getpwnam(name_.c_str());
    if (!pw) {
        why_ = "useradd could not create a throwaway user";
        return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
}

OtherUser::~OtherUser() {
    if (!Exists()) return;
    // Retries like creation, because the user database may be locked for a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Shell("userdel " + name_ + " 2>/dev/null") == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool OtherUser::SkipsCase(const char* what) const {
    if (Exists()) return false;
    std::printf("case \"%s\" skipped: %s\n", what, why_.c_str());
    return true;
}

}  // namespace testsupport
