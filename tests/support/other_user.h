#pragma once
// A throwaway system user for tests of what another user could do to our files: created when
// the test runs as root, removed again at the end. Without root there is none, and the test
// says so and skips.
#include <sys/types.h>

#include <string>

namespace testsupport {

class OtherUser {
public:
    OtherUser();   // creates the user (with no home and no login) when running as root
    ~OtherUser();  // removes it
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool Exists() const { return uid_ != static_cast<uid_t>(-1); }
    // Why there is no user, for the skip message.
    const std::string& Why() const { return why_; }
    // For a case of a table that needs the user: true, after saying the case is skipped and
    // why, when there is none.
    bool SkipsCase(const char* what) const;
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }

private:
    std::string name_, why_;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
};

}  // namespace testsupport
