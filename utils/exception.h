#pragma once
#include <exception>

namespace Utils {

// Thrown by process and pipe creation; its message is always empty. SystemError() is the
// system's error number for what failed (an errno value), 0 when none is known.
class Exception : public std::exception {
public:
    explicit Exception(int systemError = 0) : systemError_(systemError) {}
    const char* what() const noexcept override { return ""; }
    int SystemError() const noexcept { return systemError_; }

private:
    int systemError_;
};

}  // namespace Utils
