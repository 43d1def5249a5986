/*
 * Holds one process-wide Sdk that Init creates and Shutdown destroys; every call besides Init and
 * HasInstance checks that pointer first and does nothing, or returns false or empty, without it.
 * The tracking and profile calls all lead into AddRecord, which validates the properties, merges
 * in the super properties for event types, moves $time and $project to the top level and hands the
 * finished JSON text to the RecordStore, which queues, flushes and stages it. The identity and
 * super properties are read and written under g_stateMutex, so calls adding records from several
 * threads see them as a consistent pair.
 */
#include "analytics/sdk/sdk.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "analytics/sdk/json_text.h"
#include "analytics/sdk/record_store.h"

namespace usage_analytics {
namespace {

// Init and Shutdown are called once each while no other analytics call is in flight; the
// pointer itself needs no lock. Super properties and the identity are guarded by g_stateMutex
// because record-adding calls arrive from several threads.
Sdk* g_instance = nullptr;
std::mutex g_stateMutex;
// Serialises std::rand, whose shared state the C library need not protect against data races, for
// the track-id draws.
std::mutex g_randMutex;

// The default clock when SdkOptions supplies none: wall-clock milliseconds since the epoch.
int64_t SystemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns the last digits decimal digits of value, zero-padded and never negative. The double
// modulo maps -7 with digits 2 to 93, and 5 with digits 3 becomes "005". The padding count cannot
// go negative because the result is always below the modulus. digits must stay small enough for
// 10^digits to fit in int64_t.
std::string LastDigits(int64_t value, int digits) {
    int64_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    std::string text = std::to_string(((value % modulus) + modulus) % modulus);
    return std::string(static_cast<std::size_t>(digits) - text.size(), '0') + text;
}

// Nine digits: two from a draw, three from a draw, four from the clock.
int64_t TrackId(int64_t nowMs) {
    int r1, r2;
    {
        std::lock_guard<std::mutex> lock(g_randMutex);
        r1 = std::rand();
        r2 = std::rand();
    }
    // Worked example: r1 = 250 gives 250 % 99 + 100 = 152, kept as "52"; r2 = 5000 gives 1005,
    // kept as "005"; a clock of 1234567 ms keeps "4567"; stoll then reads "520054567". Leading
    // zeros of the joined text are lost in the integer.
    const std::string digits =
        LastDigits(r1 % 99 + 100, 2) + LastDigits(r2 % 999 + 1000, 3) + LastDigits(nowMs, 4);
    return std::stoll(digits);
}

// Super properties always start from the library name and version, and clearing goes back to just
// these two.
void ResetSuperProperties(PropertiesNode& node) {
    node.Clear();
    node.SetString("$lib", "cpp");
    node.SetString("$lib_version", kSdkVersion);
}

}  // namespace

// nowMs_ falls back to SystemNowMs when the options carry no clock, so NowMs never calls an empty
// function.
Sdk::Sdk(const std::string& stagingPath, const std::string& serverUrl, const std::string& distinctId,
         bool isLoginId, const SdkOptions& options)
    : distinctId_(distinctId),
      isLoginId_(isLoginId),
      store_(std::make_unique<RecordStore>(stagingPath,
                                           BatchSender(serverUrl, options.transport, options.timeoutMs))),
      nowMs_(options.nowMs ? options.nowMs : SystemNowMs) {
    ResetSuperProperties(superProperties_);
}

int64_t Sdk::NowMs() const {
    return nowMs_();
}

bool Sdk::Init(const std::string& stagingPath, const std::string& serverUrl, const std::string& distinctId,
               bool isLoginId, const SdkOptions& options) {
    // The id is checked before anything is created, so a rejected id leaves HasInstance false. A
    // second Init with an existing instance returns true but ignores all its arguments, options
    // included, and srand is seeded only when a new instance is made.
    if (!CheckIdentity(distinctId, "Distinct ID")) return false;
    if (!g_instance) {
        g_instance = new Sdk(stagingPath, serverUrl, distinctId, isLoginId, options);
        std::srand(static_cast<unsigned>(std::time(nullptr)));
    }
    return true;
}

bool Sdk::HasInstance() {
    return g_instance != nullptr;
}

void Sdk::AddRecord(const std::string& type, const std::string& eventName, const PropertiesNode& properties,
                    const std::string& distinctId, const std::string& originalId) {
    // Any rejected key, a mistyped $time or $project, a bad event name for "track" or a bad
    // original id for "track_signup" drops the whole record, with nothing partial queued.
    for (const auto& [key, value] : properties.Entries()) {
        if (!CheckName(key, "Property Key")) return;
        if (key == "$time" && value.kind() != PropertyValue::DateTime) {
            ReportError("The property '$time' should be DateTime type.");
            return;
        }
        if (key == "$project" && value.kind() != PropertyValue::String) {
            ReportError("The property '$project' should be String type.");
            return;
        }
    }
    const bool isEvent = type == "track" || type == "track_signup";
    if (type == "track" && !CheckName(eventName, "Event Name")) return;
    if (type == "track_signup" && !CheckIdentity(originalId, "Original ID")) return;

    PropertiesNode merged;
    bool loginMode;
    {
        // The super properties and the login flag are copied under one lock, so a concurrent
        // SetDistinctId or RegisterSuperProperties is never seen half-applied. Only the two event
        // types take super properties; the caller's properties are merged after them, outside the
        // lock.
        std::lock_guard<std::mutex> lock(g_stateMutex);
        if (isEvent) merged.Merge(superProperties_);
        loginMode = isLoginId_;
    }
    merged.Merge(properties);

    int64_t timeMs;
    // $time leaves the properties and becomes the top-level time: 1700000000 seconds with 250
    // milliseconds give 1700000000250. Without it the configured clock stamps the record.
    if (const PropertyValue* t = merged.Find("$time")) {
        timeMs = t->integer() * 1000 + t->milliseconds();
        merged.Remove("$time");
    } else {
        timeMs = NowMs();
    }
    std::string project;
    // $project likewise moves to the top level, and only a non-empty name is written there.
    if (const PropertyValue* p = merged.Find("$project")) {
        project = p->string();
        merged.Remove("$project");
    }
    if (loginMode) merged.SetBool("$is_login_id", true);

    PropertiesNode record;
    // The track id uses the live clock even when $time set an earlier event time.
    record.SetInt("_track_id", TrackId(NowMs()));
    record.SetString("distinct_id", distinctId);
    if (isEvent) record.SetString("event", eventName);
    utils::ObjectNode lib;
    lib.Set("$lib", PropertyValue::MakeString("cpp"));
    lib.Set("$lib_method", PropertyValue::MakeString("code"));
    lib.Set("$lib_version", PropertyValue::MakeString(kSdkVersion));
    record.SetObject("lib", lib);
    if (type == "track_signup") record.SetString("original_id", originalId);
    if (!project.empty()) record.SetString("project", project);
    record.SetObject("properties", merged);
    record.SetInt("time", timeMs);
    record.SetString("type", type);
    store_->Add(record.ToJson());
}

void Sdk::Track(const std::string& eventName, const PropertiesNode& properties) {
    if (!g_instance) return;
    // DistinctId() takes and releases g_stateMutex before AddRecord runs, so the two locks never
    // nest.
    g_instance->AddRecord("track", eventName, properties, DistinctId(), "");
}

void Sdk::Track(const std::string& eventName) {
    Track(eventName, PropertiesNode());
}

void Sdk::TrackInstallation(const std::string& eventName, const PropertiesNode& properties) {
    if (!g_instance) return;
    PropertiesNode all;
    // The empty install source is set first so a value in the caller's properties is merged after
    // it.
    all.SetString("$ios_install_source", "");
    all.Merge(properties);
    g_instance->AddRecord("track", eventName, all, DistinctId(), "");
}

void Sdk::SignUp(const std::string& loginId) {
    if (!g_instance) return;
    // The sign-up record names the new login id as distinct_id and the still-current id as
    // original_id. It must be added before SetDistinctId, or both would be the same id.
    g_instance->AddRecord("track_signup", "$SignUp", PropertiesNode(), loginId, DistinctId());
    SetDistinctId(loginId, true);
}

void Sdk::SetDistinctId(const std::string& distinctId, bool isLoginId) {
    if (!g_instance) return;
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_instance->distinctId_ = distinctId;
    g_instance->isLoginId_ = isLoginId;
}

std::string Sdk::DistinctId() {
    if (!g_instance) return {};
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_instance->distinctId_;
}

// Expands into the PropertiesNode form and the int64_t single-key form of one profile call. The
// single-key form builds a one-entry node and goes through the node form, which holds the instance
// check.
#define SDK_PROFILE_FORMS(Name, type)                                  \
    void Sdk::Name(const PropertiesNode& properties) {                 \
        if (!g_instance) return;                                       \
        g_instance->AddRecord(type, "", properties, DistinctId(), ""); \
    }                                                                  \
    void Sdk::Name(const std::string& key, int64_t value) {            \
        PropertiesNode one;                                            \
        one.SetInt(key, value);                                        \
        Name(one);                                                     \
    }

SDK_PROFILE_FORMS(ProfileSet, "profile_set")
SDK_PROFILE_FORMS(ProfileSetOnce, "profile_set_once")
SDK_PROFILE_FORMS(ProfileIncrement, "profile_increment")
#undef SDK_PROFILE_FORMS

void Sdk::ProfileSet(const std::string& key, const std::string& value) {
    PropertiesNode one;
    one.SetString(key, value);
    ProfileSet(one);
}
void Sdk::ProfileSet(const std::string& key, double value) {
    PropertiesNode one;
    one.SetNumber(key, value);
    ProfileSet(one);
}
void Sdk::ProfileSetOnce(const std::string& key, const std::string& value) {
    PropertiesNode one;
    one.SetString(key, value);
    ProfileSetOnce(one);
}
void Sdk::ProfileSetOnce(const std::string& key, double value) {
    PropertiesNode one;
    one.SetNumber(key, value);
    ProfileSetOnce(one);
}
void Sdk::ProfileAppend(const std::string& key, const std::string& value) {
    PropertiesNode one;
    // The value is sent as a one-element list.
    one.SetList(key, {value});
    if (!g_instance) return;
    g_instance->AddRecord("profile_append", "", one, DistinctId(), "");
}

void Sdk::RegisterSuperProperties(const PropertiesNode& properties) {
    if (!g_instance) return;
    std::lock_guard<std::mutex> lock(g_stateMutex);
    // Merges into the existing super properties rather than replacing them; only
    // ClearSuperProperties removes entries.
    g_instance->superProperties_.Merge(properties);
}

void Sdk::ClearSuperProperties() {
    if (!g_instance) return;
    std::lock_guard<std::mutex> lock(g_stateMutex);
    ResetSuperProperties(g_instance->superProperties_);
}

bool Sdk::FlushBatch() {
    return g_instance ? g_instance->store_->FlushBatch() : false;
}

bool Sdk::FlushAll() {
    return g_instance ? g_instance->store_->FlushAll() : false;
}

void Sdk::Shutdown() {
    if (!g_instance) return;
    // The store is closed before the instance is deleted, and the pointer is reset so later calls
    // see no instance.
    g_instance->store_->Close();
    delete g_instance;
    g_instance = nullptr;
}

std::vector<std::string> Sdk::QueuedRecords() {
    return g_instance ? g_instance->store_->Snapshot() : std::vector<std::string>{};
}

}  // namespace usage_analytics
