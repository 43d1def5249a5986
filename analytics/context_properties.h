#pragma once
// Per-report context properties: values a caller attaches to chosen event types, and the A/B
// value rule.
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/sdk/properties.h"

namespace orvane::telemetry {

// Event types; the context lists are indexed by these values.
enum class OvEventType : int {
    Activity = 0,
    PaLaunchPal = 1,
    Login = 2,
    Click = 3,
    View = 4,
    Cashier = 5,
    Share = 6,
    Task = 7,
    File = 8,
    Order = 9,
    Payment = 10,
    Uninstall = 11,
    Update = 12,
    Crashed = 13,
    AppOpenNotification = 14,
};
constexpr int kOvEventTypeCount = 15;
constexpr int operator+(OvEventType type) {
    return static_cast<int>(type);
}

class OvContextProperties {
public:
    enum Kind : int { kBool = 0, kStringRange = 1, kNumber = 2, kString = 3, kList = 4 };
    struct Entry {
        Kind kind;
        std::string value;
        std::string key;
    };

    // Registers "ovc_ab" = value for each event type given. Throws OvException when the key is
    // already registered ("Property[ovc_ab] already exist!") or a type is 15 or more.
    void setProperty(const std::string& value, const std::vector<int>& eventTypes);
    // Throws OvException "OvEvent[n] overflow!" for a type of 15 or more.
    const std::vector<Entry>& getEventProperties(int eventType) const;
    // Sets every entry of the type's list into the properties, in list order.
    void ApplyTo(int eventType, usage_analytics::PropertiesNode& properties) const;

private:
    std::unordered_map<std::string, std::string> names_;
    std::vector<Entry> lists_[kOvEventTypeCount];
};

// Empty: false. Otherwise 1..3 bytes, an upper-case first letter, then letters or digits;
// each breach throws OvException with its own message.
bool isValidABValue(const std::string& value);

}  // namespace orvane::telemetry
