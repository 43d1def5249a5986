#pragma once
#include <exception>

namespace Utils {

// Thrown by process and pipe creation; its message is always empty.
class Exception : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

}  // namespace Utils
