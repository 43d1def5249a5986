/*
 * Sets or removes one environment variable in the constructor and, in the destructor, restores its
 * earlier value or its absence.
 */
#include "tests/support/scoped_env.h"

#include <stdlib.h>

namespace testsupport {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The value is copied into previous_ because setenv or unsetenv may invalidate the pointer
    // getenv returned.
    if (const char* old = getenv(name)) {
        had_ = true;
        previous_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace testsupport
