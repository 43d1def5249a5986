/*
 * Applies one user-profile property update through the SDK's profile calls. A fixed table, built
 * on first use, maps each accepted property name to one of three operations: set, set once or
 * increment. Any other name throws. UpdateUserProperty looks up the name, then picks the SDK call
 * by which alternative the UserValue holds, sending date-times as a one-entry properties node
 * built by DateTimeSet. Strings and date-times cannot be incremented and throw instead.
 */
#include "analytics/user_tracker.h"

#include <map>

#include "analytics/ov_exception.h"
#include "analytics/sdk/sdk.h"

namespace orvane::telemetry {
namespace {

enum class Operation { Set, SetOnce, Increment };

const std::map<std::string, Operation>& Table() {
    // The lambda runs once, at the first call, and later calls return the same map. A name
    // repeated across the lists would keep the operation from the later loop.
    static const std::map<std::string, Operation> table = [] {
        std::map<std::string, Operation> t;
        for (const char* name : {"ov_label",
                                 "ov_os",
                                 "ov_os_version",
                                 "ov_manufacturer",
                                 "ov_model",
                                 "ov_app_store",
                                 "ov_app_platform",
                                 "ov_last_app_id",
                                 "ov_last_app_version",
                                 "ov_carrier",
                                 "ov_last_visit_date",
                                 "aurora_pushid",
                                 "ov_user_id",
                                 "ov_user_name",
                                 "ov_user_type",
                                 "ov_user_nickname",
                                 "ov_user_portrait",
                                 "ov_user_mobilephone",
                                 "ov_user_email",
                                 "ov_user_weixin",
                                 "ov_user_qq",
                                 "ov_user_did",
                                 "ov_user_created",
                                 "ov_user_last_login",
                                 "ov_user_last_ip",
                                 "ov_user_vip_level",
                                 "ov_user_vip_enddate",
                                 "idfa",
                                 "imei",
                                 "android_id",
                                 "oaid",
                                 "ov_ip",
                                 "ov_country_code",
                                 "ov_country",
                                 "ov_province",
                                 "ov_city",
                                 "ov_last_paid_date"})
            t[name] = Operation::Set;
        for (const char* name :
             {"$first_visit_time", "ov_first_visit_date", "$ios_install_source", "ov_first_paid_date"})
            t[name] = Operation::SetOnce;
        for (const char* name : {"ov_visit_count", "ov_paid_count", "ov_consumption"})
            t[name] = Operation::Increment;
        return t;
    }();
    return table;
}

usage_analytics::PropertiesNode DateTimeSet(const std::string& key, int64_t count) {
    usage_analytics::PropertiesNode one;
    // Values at or above 157789440000 are split into count / 1000 and the remainder count % 1000;
    // smaller values go whole, with 0 as the second part. Example: 1700000000123 gives 1700000000
    // and 123, while 86400 gives 86400 and 0.
    if (count >= 157789440000LL)
        one.SetDateTime(key, count / 1000, static_cast<int>(count % 1000));
    else
        one.SetDateTime(key, count, 0);
    return one;
}

}  // namespace

void UpdateUserProperty(const std::string& name, const UserValue& value) {
    using usage_analytics::Sdk;
    const auto it = Table().find(name);
    // Unknown names are rejected before any SDK call, so nothing is sent for them.
    if (it == Table().end()) OV_THROW("UpdateUserProperty", "Not supported user property [" + name + "]!");
    switch (it->second) {
        case Operation::Set:
            // The final branch of each chain reads the value as UserDateTime, relying on the
            // earlier tests having ruled out string, int64_t and double.
            if (auto* s = std::get_if<std::string>(&value))
                Sdk::ProfileSet(name, *s);
            else if (auto* i = std::get_if<int64_t>(&value))
                Sdk::ProfileSet(name, *i);
            else if (auto* d = std::get_if<double>(&value))
                Sdk::ProfileSet(name, *d);
            else
                Sdk::ProfileSet(DateTimeSet(name, std::get<UserDateTime>(value).value));
            break;
        case Operation::SetOnce:
            if (auto* s = std::get_if<std::string>(&value))
                Sdk::ProfileSetOnce(name, *s);
            else if (auto* i = std::get_if<int64_t>(&value))
                Sdk::ProfileSetOnce(name, *i);
            else if (auto* d = std::get_if<double>(&value))
                Sdk::ProfileSetOnce(name, *d);
            else
                Sdk::ProfileSetOnce(DateTimeSet(name, std::get<UserDateTime>(value).value));
            break;
        case Operation::Increment:
            // Both checks come first, so only numbers reach the increment below.
            if (std::holds_alternative<std::string>(value))
                OV_THROW("UpdateUserProperty",
                         "user property [" + name + "] is string type value, it cannot be accumulated!");
            if (std::holds_alternative<UserDateTime>(value))
                OV_THROW("UpdateUserProperty",
                         "user property [" + name + "] is boolean value, it cannot be accumulative!");
            // Integers go to the SDK directly, while a double is wrapped in a one-entry properties
            // node, set as a number and incremented through the node overload.
            if (auto* i = std::get_if<int64_t>(&value)) {
                Sdk::ProfileIncrement(name, *i);
            } else {
                usage_analytics::PropertiesNode one;
                one.SetNumber(name, std::get<double>(value));
                Sdk::ProfileIncrement(one);
            }
            break;
    }
}

}  // namespace orvane::telemetry
