#pragma once
// Shared pieces of the fuzz harnesses: a private scratch folder for the readers that take a
// path, and a small reader of the harness input's leading choice bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// A folder of this process's own, made on first use (removed by nobody: it is small).
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/scrivex-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

// Replaces the file `name` in the scratch folder by the bytes and returns its path.
inline std::string WriteScratchFile(const char* name, std::string_view bytes) {
    const std::string path = ScratchFolder() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
    return path;
}

// Takes leading bytes of the input as choices; the rest is the text under test.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t Byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    std::string_view Rest() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    const uint8_t* data_;
    std::size_t size_;
};

// Where a harness reports a broken invariant: standard error as it was before libFuzzer's
// -close_fd_mask silenced the code under test (taken during static initialisation).
inline int ReportFd() {
    static const int fd = dup(2);
    return fd;
}
inline const int kReportFdTaken = ReportFd();

// Stops the run with a message when an invariant fails, so libFuzzer keeps the input.
#define FUZZ_FAIL(...)                            \
    do {                                          \
        dprintf(::fuzz::ReportFd(), __VA_ARGS__); \
        std::abort();                             \
    } while (0)
#define FUZZ_CHECK(condition)                                                                           \
    do {                                                                                                \
        if (!(condition)) FUZZ_FAIL("fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
    } while (0)

}  // namespace fuzz
