#pragma once
// The process-wide configuration record, restored when a test is done with it.
#include "config/installer_config.h"

namespace testsupport {

// Keeps a copy of Config() from its construction and puts it back on destruction, however the
// test ends (a failed ASSERT returns early). A fixture member covers SetUp, the test and
// TearDown; a local one covers its scope.
class ConfigGuard {
public:
    ConfigGuard() : saved_(Config()) {}
    ~ConfigGuard() { Config() = saved_; }
    ConfigGuard(const ConfigGuard&) = delete;
    ConfigGuard& operator=(const ConfigGuard&) = delete;

private:
    InstallerConfig saved_;
};

}  // namespace testsupport
