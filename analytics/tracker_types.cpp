/*
 * Turns enumeration values into the texts that are sent, using one static table per enumeration
 * indexed by the value. Each public function passes its table, the value and an error message to
 * Lookup, which returns the entry or throws. The message is built before the lookup, even when the
 * value turns out to be valid.
 */
#include "analytics/tracker_types.h"

#include <iterator>

#include "analytics/ov_exception.h"

namespace orvane::telemetry {
namespace {

// Accepts only 0 to N-1, where N is the table's length taken from the array type. A negative value
// is rejected by the first test, so the unsigned cast never wraps into range. Example:
// ClickTypeText(5) on its five-entry table throws with "Unknown ClickType [5]!".
template <std::size_t N>
std::string Lookup(const char* const (&table)[N], int value, const std::string& unknown) {
    if (value < 0 || static_cast<std::size_t>(value) >= N) OV_THROW("enumText", unknown);
    return table[value];
}

// Example: Bracketed("Unknown edition", 2) gives "Unknown edition [2]!".
std::string Bracketed(const char* head, int value) {
    return std::string(head) + " [" + std::to_string(value) + "]!";
}

}  // namespace

std::string EditionText(int v) {
    static const char* const t[] = {"china", "overseas"};
    return Lookup(t, v, Bracketed("Unknown edition", v));
}
std::string UserTypeText(int v) {
    // Entries sit in the order of the enumerators in tracker_types.h, so a new enumerator needs
    // its text at the same index, or Lookup throws for it.
    static const char* const t[] = {"unknown", "mobilephone", "email", "weixin",       "qq",     "deviceid",
                                    "baidu",   "huawei",      "apple", "orvaneuserid", "google", "facebook"};
    return Lookup(t, v, Bracketed("Unknown user type", v));
}
std::string ResultText(int v) {
    static const char* const t[] = {"Success", "Cancelled", "Fail", "Unknown"};
    return Lookup(t, v, Bracketed("Unknown task result", v));
}
std::string ClickTypeText(int v) {
    static const char* const t[] = {"Button", "Banner", "Tutorial", "File", "Others"};
    return Lookup(t, v, Bracketed("Unknown ClickType", v));
}
std::string IoTypeText(int v) {
    static const char* const t[] = {"Input", "Output"};
    // This is the only message that leaves out the offending value.
    return Lookup(t, v, "the io type is invalid");
}
std::string CurrencyText(int v) {
    static const char* const t[] = {"CNY", "USD", "EUR", "HKD", "TWD", "MOP",
                                    "SGD", "JPY", "KRW", "INR", "GBP"};
    return Lookup(t, v, Bracketed("Unknown currency", v));
}
std::string PaidPlatformText(int v) {
    static const char* const t[] = {"Alipay",    "WeChatPay", "PayPal",   "Tenpay", "CIECC",
                                    "GooglePay", "HuaweiPay", "AppleIAP", "Paddle", "ChinaUnionPay"};
    return Lookup(t, v, Bracketed("Unknown paid platform", v));
}
std::string IapTypeText(int v) {
    static const char* const t[] = {"Consumable", "NonConsumable", "AutoRenewable", "NonRenewable"};
    return Lookup(t, v, Bracketed("Unknown ovIapType", v));
}
std::string UpdateOpText(int v) {
    static const char* const t[] = {"UpdateCheck", "DownloadStart", "DownloadEnd", "UpgrateStart",
                                    "UpgrateEnd"};
    return Lookup(t, v, Bracketed("Unknown OvUpdateOp", v));
}
std::string UpdateResultText(int v) {
    static const char* const t[] = {"Success", "Cancelled", "Timeout", "Fail", "Latest", "Updateable"};
    return Lookup(t, v, Bracketed("Unknown OvUpdateResult", v));
}

}  // namespace orvane::telemetry
