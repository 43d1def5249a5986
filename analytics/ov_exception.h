#pragma once
// The facade's rejection of an argument. The wrapper catches it; it never reaches a caller of
// the installer's reports.
#include <exception>
#include <string>

namespace orvane::telemetry {

class OvException : public std::exception {
public:
    OvException(std::string file, std::string function, int line, std::string message)
        : file_(std::move(file)), function_(std::move(function)), line_(line), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& file() const { return file_; }
    const std::string& function() const { return function_; }
    int line() const { return line_; }

private:
    std::string file_;
    std::string function_;
    int line_;
    std::string message_;
};

}  // namespace orvane::telemetry

#define OV_THROW(function, message) \
    throw ::orvane::telemetry::OvException(__FILE__, function, __LINE__, message)
