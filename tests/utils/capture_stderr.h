#pragma once
// Captures what the process writes to stderr (the debug output) while the object lives.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_home.h"

class CaptureStderr {
public:
    CaptureStderr() : file_(testsupport::MakeTempDir("stderr") / "captured.txt") {
        saved_ = dup(STDERR_FILENO);
        int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CaptureStderr() { Restore(); }
    // Stops capturing and returns everything written.
    std::string Text() {
        Restore();
        return testsupport::ReadFile(file_);
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};
