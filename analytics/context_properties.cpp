/*
 * Keeps, for each event type, a list of context entries; setProperty fills them with the single
 * "ovc_ab" A/B entry, and ApplyTo copies one type's list into a PropertiesNode through the setter
 * that matches each entry's kind. isValidABValue checks a candidate A/B value before it is stored,
 * and both report problems by throwing OvException.
 */
#include "analytics/context_properties.h"

#include "analytics/ov_exception.h"

namespace orvane::telemetry {
namespace {

constexpr const char* kAbKey = "ovc_ab";

[[noreturn]] void ThrowOverflow(const char* function, int eventType) {
    OV_THROW(function, "OvEvent[" + std::to_string(eventType) + "] overflow!");
}

bool IsAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

void OvContextProperties::setProperty(const std::string& value, const std::vector<int>& eventTypes) {
    // names_ records the key once per object, so a second call throws before any list is touched.
    if (names_.count(kAbKey)) OV_THROW("setProperty", std::string("Property[") + kAbKey + "] already exist!");
    names_.emplace(kAbKey, value);
    for (int type : eventTypes) {
        // Types are checked one at a time: with {4, 20}, type 4 already holds the entry when 20
        // throws.
        if (type < 0 || type >= kOvEventTypeCount) ThrowOverflow("setProperty", type);
        lists_[type].push_back(Entry{kString, value, kAbKey});
    }
}

const std::vector<OvContextProperties::Entry>& OvContextProperties::getEventProperties(int eventType) const {
    if (eventType < 0 || eventType >= kOvEventTypeCount) ThrowOverflow("getEventProperties", eventType);
    return lists_[eventType];
}

void OvContextProperties::ApplyTo(int eventType, usage_analytics::PropertiesNode& properties) const {
    for (const Entry& entry : getEventProperties(eventType)) {
        switch (entry.kind) {
            case kBool:
                // Only the exact text "true" gives true.
                properties.SetBool(entry.key, entry.value == "true");
                break;
            case kNumber:
                // Text that does not parse as a number gives 0.
                properties.SetNumber(entry.key, std::strtod(entry.value.c_str(), nullptr));
                break;
            case kList:
                properties.SetList(entry.key, {entry.value});
                break;
            case kStringRange:
            case kString:
                properties.SetString(entry.key, entry.value);
                break;
        }
    }
}

bool isValidABValue(const std::string& value) {
    if (value.empty()) return false;
    // Length is checked before any index, so value[1] and value[2] are read only when present;
    // "AB1" passes, and "ab" throws at its first letter.
    if (value.size() >= 4) OV_THROW("isValidABValue", "value's length is great than 3.");
    if (!(value[0] >= 'A' && value[0] <= 'Z')) OV_THROW("isValidABValue", "First char is not in A to Z");
    if (value.size() >= 2 && !IsAlnum(value[1]))
        OV_THROW("isValidABValue", "second char is not in A to Z and 0 to 9");
    if (value.size() >= 3 && !IsAlnum(value[2]))
        OV_THROW("isValidABValue", "third char is not in A to Z and 0 to 9");
    return true;
}

}  // namespace orvane::telemetry
