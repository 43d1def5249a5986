#pragma once
// The facade's implementation: identity and super properties at initialisation, one SDK
// record per event, and the send steps that flush the SDK's queue.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "analytics/identity.h"
#include "analytics/sdk/batch_sender.h"
#include "analytics/sdk/properties.h"
#include "analytics/system_values.h"
#include "analytics/telemetry_tracker.h"

namespace orvane::telemetry {

// What a tracker takes from its surroundings; every empty member selects the real one. Tests
// set the folders, the clock, the pause and the network leg so nothing touches the machine
// and nothing waits.
struct TrackerEnvironment {
    std::string executableFolder;                 // where "Set.ini" is looked for
    std::string baseFolder;                       // the local application-data folder
    std::function<int64_t()> nowMs;               // milliseconds since 1970-01-01 UTC
    std::function<void(int milliseconds)> sleep;  // the pauses between send attempts
    usage_analytics::Transport transport;         // the POST of one batch
    long sendTimeoutMs = usage_analytics::kSendTimeoutMs;
    std::function<std::string()> newDistinctId;  // fresh anonymous ids
    std::function<OsIdentity()> os;              // the running system
    std::string systemLocale;                    // e.g. "zh_CN.UTF-8"; empty reads the environment
};

class TelemetryTrackerImpl : public TelemetryTracker {
public:
    explicit TelemetryTrackerImpl(const TrackerParams& params, TrackerEnvironment environment = {});
    ~TelemetryTrackerImpl() override;

    // Establishes identity, the SDK instance and the super properties. Throws OvException
    // (function "init") on empty names or when the SDK refuses the identity.
    void init();

    void trackActivity(const OvContextProperties& ctx) override;
    void trackLaunch(const OvContextProperties& ctx) override;
    void trackLogin(const OvUserInfo& user, bool success, const std::string& reason,
                    const OvContextProperties& ctx) override;
    void trackClick(const OvEventClick& event, const OvContextProperties& ctx) override;
    void trackView(const OvEventView& event, const OvContextProperties& ctx) override;
    void trackCashier(const OvEventCashier& event, const OvContextProperties& ctx) override;
    void trackShare(const OvEventShare& event, const OvContextProperties& ctx) override;
    void trackTask(const OvEventTask& event, const OvContextProperties& ctx) override;
    void trackFile(const OvEventFile& event, const OvContextProperties& ctx) override;
    void trackOrder(const OvEventOrder& event, const OvContextProperties& ctx) override;
    void trackPayment(const OvEventPayment& event, const OvContextProperties& ctx) override;
    void trackUninstall(const std::string& reason, const OvContextProperties& ctx) override;
    void trackCrash(const std::string& reason) override;
    void trackUpdate(const OvEventUpdate& event, const OvContextProperties& ctx) override;
    void trackAppOpenNotification(const AppOpenNotification* notification,
                                  const OvContextProperties& ctx) override;
    void setLocale(const std::string& locale) override;
    std::string getPrimaryDistinctId() override;
    NativeTrackLogger* getTrackLogger() override;

    const IdentityState& identity() const { return identity_; }
    int pendingCount() const { return identity_.pendingCount; }
    const std::string& serverUrl() const { return serverUrl_; }
    // Waits until every send step started so far has finished (tests; also the destructor).
    void WaitForSendSteps();

private:
    void Record(const std::string& eventName, usage_analytics::PropertiesNode& properties, int contextType,
                const OvContextProperties* ctx);
    void SendNow();
    void Defer(bool raisePending);
    void SendStep(bool sendNow);
    void RunStep(bool sendNow);
    void Pause(int milliseconds);
    int64_t NowMs() const;
    void RegisterLocale();

    std::string serverUrl_;
    std::string appName_, appVersion_, appStore_, dlAppId_, dlAppVersion_, downloadType_;
    std::unique_ptr<NativeTrackLogger> logger_;
    int edition_;
    IdentityState identity_;
    TrackerEnvironment env_;
    OsIdentity os_;

    struct SendThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex sendThreadsMutex_;
    std::list<SendThread> sendThreads_;
    std::atomic<bool> stopping_{false};
};

class TelemetryTrackerWrapper : public TelemetryTracker {
public:
    explicit TelemetryTrackerWrapper(TelemetryTrackerImpl* impl) : impl_(impl) {}
    ~TelemetryTrackerWrapper() override { delete impl_; }
    TelemetryTrackerWrapper(const TelemetryTrackerWrapper&) = delete;
    TelemetryTrackerWrapper& operator=(const TelemetryTrackerWrapper&) = delete;

    void trackActivity(const OvContextProperties& ctx) override;
    void trackLaunch(const OvContextProperties& ctx) override;
    void trackLogin(const OvUserInfo& user, bool success, const std::string& reason,
                    const OvContextProperties& ctx) override;
    void trackClick(const OvEventClick& event, const OvContextProperties& ctx) override;
    void trackView(const OvEventView& event, const OvContextProperties& ctx) override;
    void trackCashier(const OvEventCashier& event, const OvContextProperties& ctx) override;
    void trackShare(const OvEventShare& event, const OvContextProperties& ctx) override;
    void trackTask(const OvEventTask& event, const OvContextProperties& ctx) override;
    void trackFile(const OvEventFile& event, const OvContextProperties& ctx) override;
    void trackOrder(const OvEventOrder& event, const OvContextProperties& ctx) override;
    void trackPayment(const OvEventPayment& event, const OvContextProperties& ctx) override;
    void trackUninstall(const std::string& reason, const OvContextProperties& ctx) override;
    void trackCrash(const std::string& reason) override;
    void trackUpdate(const OvEventUpdate& event, const OvContextProperties& ctx) override;
    void trackAppOpenNotification(const AppOpenNotification* notification,
                                  const OvContextProperties& ctx) override;
    void setLocale(const std::string& locale) override;
    std::string getPrimaryDistinctId() override;
    NativeTrackLogger* getTrackLogger() override { return nullptr; }

    TelemetryTrackerImpl* impl() const { return impl_; }

private:
    template <typename Call>
    void Guard(const char* operation, Call call);
    TelemetryTrackerImpl* impl_;
};

// Builds the implementation, initialises it inside a catch-all (a failed initialisation leaves
// a tracker that records nothing) and wraps it.
std::shared_ptr<TelemetryTracker> CreateTracker(const TrackerParams& params,
                                                TrackerEnvironment environment = {});

// Text for a property: kept when it is accepted UTF-8; otherwise read as the system's ANSI
// code page and converted, or kept as it was when that fails too.
std::string ToUtf8(const std::string& text);

}  // namespace orvane::telemetry
