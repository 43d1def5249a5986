#pragma once
// Profile updates by user-property name: a fixed table gives each known name its operation
// (set, set once, increment); the kind of the value picks the SDK call.
#include <cstdint>
#include <string>
#include <variant>

namespace orvane::telemetry {

// A 64-bit count read as milliseconds since 1970 from 157789440000 upwards, else as seconds.
struct UserDateTime {
    int64_t value = 0;
};
using UserValue = std::variant<std::string, int64_t, double, UserDateTime>;

// Throws OvException for a name outside the table or a value that cannot be accumulated.
void UpdateUserProperty(const std::string& name, const UserValue& value);

}  // namespace orvane::telemetry
