#pragma once
// Environment variables of the test process, set for one scope and restored after it.
#include <string>

namespace testsupport {

// Sets the variable (or removes it, for a null value) for the life of the object, then puts
// back what was there before, including its absence.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, previous_;
    bool had_ = false;
};

}  // namespace testsupport
