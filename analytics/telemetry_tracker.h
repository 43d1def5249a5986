#pragma once
// The analytics facade: one operation per business event. TelemetryTrackerImpl does the work
// and throws OvException for rejected arguments; TelemetryTrackerWrapper forwards to it and
// lets nothing escape to the caller.
#include <cstdio>
#include <string>

#include "analytics/context_properties.h"
#include "analytics/tracker_types.h"

namespace orvane::telemetry {

// The tracker's log file, open for appending from initialisation until destruction. The
// facade writes no event lines to it.
class NativeTrackLogger {
public:
    explicit NativeTrackLogger(const std::string& path);
    ~NativeTrackLogger();
    NativeTrackLogger(const NativeTrackLogger&) = delete;
    NativeTrackLogger& operator=(const NativeTrackLogger&) = delete;
    bool IsOpen() const { return file_ != nullptr; }
    void Close();

private:
    FILE* file_ = nullptr;
};

class TelemetryTracker {
public:
    virtual ~TelemetryTracker() = default;
    virtual void trackActivity(const OvContextProperties& ctx) = 0;
    virtual void trackLaunch(const OvContextProperties& ctx) = 0;
    virtual void trackLogin(const OvUserInfo& user, bool success, const std::string& reason,
                            const OvContextProperties& ctx) = 0;
    virtual void trackClick(const OvEventClick& event, const OvContextProperties& ctx) = 0;
    virtual void trackView(const OvEventView& event, const OvContextProperties& ctx) = 0;
    virtual void trackCashier(const OvEventCashier& event, const OvContextProperties& ctx) = 0;
    virtual void trackShare(const OvEventShare& event, const OvContextProperties& ctx) = 0;
    virtual void trackTask(const OvEventTask& event, const OvContextProperties& ctx) = 0;
    virtual void trackFile(const OvEventFile& event, const OvContextProperties& ctx) = 0;
    virtual void trackOrder(const OvEventOrder& event, const OvContextProperties& ctx) = 0;
    virtual void trackPayment(const OvEventPayment& event, const OvContextProperties& ctx) = 0;
    virtual void trackUninstall(const std::string& reason, const OvContextProperties& ctx) = 0;
    virtual void trackCrash(const std::string& reason) = 0;
    virtual void trackUpdate(const OvEventUpdate& event, const OvContextProperties& ctx) = 0;
    virtual void trackAppOpenNotification(const AppOpenNotification* notification,
                                          const OvContextProperties& ctx) = 0;
    virtual void setLocale(const std::string& locale) = 0;
    virtual std::string getPrimaryDistinctId() = 0;
    virtual NativeTrackLogger* getTrackLogger() = 0;
};

}  // namespace orvane::telemetry
