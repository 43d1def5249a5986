#pragma once
// The analytics SDK core: one process-wide instance that turns events into JSON records,
// queues them and posts them in batches. Every operation but Init does nothing while no
// instance exists. Rejected records are reported on the error sink only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analytics/sdk/batch_sender.h"
#include "analytics/sdk/properties.h"

namespace usage_analytics {

constexpr const char* kSdkVersion = "0.9";

// What tests swap: the clock (milliseconds since 1970 UTC), the network leg and its time-out.
struct SdkOptions {
    std::function<int64_t()> nowMs;
    Transport transport;
    long timeoutMs = kSendTimeoutMs;
};

class RecordStore;

class Sdk {
public:
    // Validates the distinct id ("Distinct ID", 1..255 bytes); false without an instance when
    // it fails. Creates the instance when none exists (an existing one is left untouched).
    static bool Init(const std::string& stagingPath, const std::string& serverUrl,
                     const std::string& distinctId, bool isLoginId, const SdkOptions& options = {});
    static bool HasInstance();

    static void Track(const std::string& eventName, const PropertiesNode& properties);
    static void Track(const std::string& eventName);
    static void TrackInstallation(const std::string& eventName, const PropertiesNode& properties);
    static void SignUp(const std::string& loginId);

    static void ProfileSet(const PropertiesNode& properties);
    static void ProfileSet(const std::string& key, const std::string& value);
    static void ProfileSet(const std::string& key, int64_t value);
    static void ProfileSet(const std::string& key, double value);
    static void ProfileSetOnce(const PropertiesNode& properties);
    static void ProfileSetOnce(const std::string& key, const std::string& value);
    static void ProfileSetOnce(const std::string& key, int64_t value);
    static void ProfileSetOnce(const std::string& key, double value);
    static void ProfileIncrement(const PropertiesNode& properties);
    static void ProfileIncrement(const std::string& key, int64_t value);
    static void ProfileAppend(const std::string& key, const std::string& value);

    static void RegisterSuperProperties(const PropertiesNode& properties);
    static void ClearSuperProperties();

    // Follows a login without a sign-up record (the facade's identity switch).
    static void SetDistinctId(const std::string& distinctId, bool isLoginId);

    static bool FlushBatch();
    static bool FlushAll();
    // Writes unsent records to the staging file and destroys the instance.
    static void Shutdown();

    // For tests: the queued record texts, oldest first; the current distinct id.
    static std::vector<std::string> QueuedRecords();
    static std::string DistinctId();

private:
    Sdk(const std::string& stagingPath, const std::string& serverUrl, const std::string& distinctId,
        bool isLoginId, const SdkOptions& options);
    void AddRecord(const std::string& type, const std::string& eventName, const PropertiesNode& properties,
                   const std::string& distinctId, const std::string& originalId);
    int64_t NowMs() const;

    PropertiesNode superProperties_;
    std::string distinctId_;
    bool isLoginId_ = false;
    std::unique_ptr<RecordStore> store_;
    std::function<int64_t()> nowMs_;
};

}  // namespace usage_analytics
