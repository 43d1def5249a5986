/*
 * Implements the tracker facade over the process-wide analytics SDK. init validates the app
 * fields, sets up paths, identity and the log file, creates the SDK instance and registers the
 * super properties. Each track method validates its event, builds a PropertiesNode, applies the
 * caller's context in Record and queues it through Sdk::Track. identity_.pendingCount counts
 * queued work: SendNow flushes at once, Defer only counts, and SendStep runs a step inline after a
 * successful send or on a background thread otherwise. The destructor joins those threads before a
 * last flush and Sdk::Shutdown.
 */
#include "analytics/telemetry_tracker_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "analytics/ov_exception.h"
#include "analytics/sdk/json_text.h"
#include "analytics/sdk/sdk.h"
#include "analytics/user_tracker.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "utils/product_profile.h"
#include "utils/text.h"

namespace orvane::telemetry {

using usage_analytics::PropertiesNode;
using usage_analytics::Sdk;

namespace {

// Serialises every send step of the process, so one flush sequence runs at a time.
std::mutex g_sendMutex;

constexpr const char* kInstallSource = "android_id=123##imei=1234##mac=123";

// Folder of the running executable: everything before the last '/', or empty when the path holds
// none.
std::string ExecutableFolder() {
    const std::string exe = platform::ModuleFilePath();
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Writes the key only for a non-empty value, converted by ToUtf8; SetRawOpt below does the same
// without conversion, for ids and links passed as they are.
void SetOpt(PropertiesNode& p, const std::string& key, const std::string& value) {
    if (!value.empty()) p.SetString(key, ToUtf8(value));
}

void SetRawOpt(PropertiesNode& p, const std::string& key, const std::string& value) {
    if (!value.empty()) p.SetString(key, value);
}

}  // namespace

std::string ToUtf8(const std::string& text) {
    // Text already accepted as UTF-8 is returned as is; other text is read in the ANSI code page
    // and re-encoded as UTF-8.
    if (text.empty() || usage_analytics::IsAcceptedUtf8(text)) return text;
    const std::string converted =
        Utils::ToNarrow(Utils::ToWide(text, Utils::kCodePageAnsi), Utils::kCodePageUtf8);
    // A conversion that yields nothing falls back to the original bytes, so a non-empty input
    // never becomes empty.
    return converted.empty() ? text : converted;
}

NativeTrackLogger::NativeTrackLogger(const std::string& path) {
    // Only a regular file is appended to; the open does not wait for the reader of a FIFO
    // left at that name, so set-up never blocks on it.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    // Without a descriptor the logger stays closed; IsOpen reports false and nothing else is
    // affected.
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file_ = fdopen(fd, "ab");
    // fdopen takes over the descriptor on success; on every other path it is closed here so none
    // is left open.
    if (!file_) close(fd);
}

NativeTrackLogger::~NativeTrackLogger() {
    Close();
}

// file_ is reset after closing, so a second call, such as the destructor's after an explicit
// Close, does nothing.
void NativeTrackLogger::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

TelemetryTrackerImpl::TelemetryTrackerImpl(const TrackerParams& params, TrackerEnvironment environment)
    : serverUrl_(params.serverUrl),
      appName_(params.appName),
      appVersion_(params.appVersion),
      appStore_(params.appStore),
      dlAppId_(params.dlAppId),
      dlAppVersion_(params.dlAppVersion),
      downloadType_(params.downloadType),
      edition_(params.edition),
      env_(std::move(environment)) {
    identity_.logFilePath = params.logFilePath;
    // Each environment hook left empty is filled from the real system, so tests replace only what
    // they need.
    if (env_.executableFolder.empty()) env_.executableFolder = ExecutableFolder();
    if (env_.baseFolder.empty()) env_.baseFolder = platform::LocalAppDataFolder();
    if (!env_.newDistinctId) env_.newDistinctId = [] { return NewDistinctId(); };
    if (!env_.os) env_.os = CurrentOs;
    if (env_.systemLocale.empty()) env_.systemLocale = SystemLocaleName();
}

int64_t TelemetryTrackerImpl::NowMs() const {
    if (env_.nowMs) return env_.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Lets tests replace the one-millisecond waits of the send steps.
void TelemetryTrackerImpl::Pause(int milliseconds) {
    if (env_.sleep)
        env_.sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void TelemetryTrackerImpl::init() {
    if (appName_.empty()) OV_THROW("init", "appName is empty");
    if (appVersion_.empty()) OV_THROW("init", "appVersion is empty");
    if (appStore_.empty()) OV_THROW("init", "appStore is empty");
    // An unknown edition is refused before anything is set up, so a failed initialisation
    // never leaves a half-made SDK instance behind.
    const std::string editionText = EditionText(edition_);
    // The pending count starts at zero for each initialisation.
    identity_.pendingCount = 0;
    EstablishPaths(identity_, appName_, env_.executableFolder, env_.baseFolder);
    // The product profile's collector when none is given.
    if (serverUrl_.empty()) serverUrl_ = product_profile::kAnalyticsUrlUtf8;
    // The identity is loaded after the collector URL is settled, since the URL is passed in.
    LoadOrCreateIdentity(identity_, serverUrl_, env_.newDistinctId);
    // The log path defaults only once the identity is loaded.
    if (identity_.logFilePath.empty()) identity_.logFilePath = DefaultLogFilePath(identity_, appName_);
    logger_ = std::make_unique<NativeTrackLogger>(identity_.logFilePath);
    os_ = env_.os();

    usage_analytics::SdkOptions options;
    options.nowMs = env_.nowMs;
    options.transport = env_.transport;
    options.timeoutMs = env_.sendTimeoutMs;
    // A logged-in user initialises the SDK with the user id as a login id; otherwise the stored
    // distinct id is used.
    const bool asUser = identity_.loggedIn;
    if (!Sdk::Init(StagingFilePath(identity_, appName_), serverUrl_,
                   asUser ? identity_.userId : identity_.distinctId, asUser, options))
        OV_THROW("init", "usage_analytics::Sdk::Init is failed");

    PropertiesNode super;
    super.SetString("ov_app_id", ToUtf8(appName_));
    super.SetString("$app_version", ToUtf8(appVersion_));
    super.SetString("$app_id", ToUtf8(appName_));
    super.SetString("ov_app_store", ToUtf8(appStore_));
    super.SetString("ov_edition", editionText);
    SetOpt(super, "ov_dlapp_id", dlAppId_);
    SetOpt(super, "ov_dlapp_version", dlAppVersion_);
    SetOpt(super, "ov_download_type", downloadType_);
    super.SetString("ov_app_platform", "Windows");
    super.SetString("ov_track_type", "Client");
    super.SetString("ov_sdk_version", "3.3.8");
    super.SetString("ov_sdk", "WindowsCPP");
    super.SetString("$os", os_.name);
    super.SetString("$os_version", os_.version);
    // The screen size as known now, 0 x 0 before the window reports it; SetScreenSize registers
    // both values again later.
    super.SetInt("$screen_height", ScreenHeight());
    super.SetInt("$screen_width", ScreenWidth());
    // ov_user_id is present only for a known user; trackLogin adds it on the first login.
    SetRawOpt(super, "ov_user_id", identity_.userId);
    Sdk::RegisterSuperProperties(super);
    RegisterLocale();

    WriteUninstallInfo(identity_, appStore_, appName_, appVersion_);
}

void TelemetryTrackerImpl::RegisterLocale() {
    // All three locale keys are written on every call, as empty strings when no country is found,
    // so each call replaces the set as a whole.
    const LocaleTriple triple = DeriveLocale(identity_.localeOverride, env_.systemLocale);
    PropertiesNode locale;
    locale.SetString("ov_l10n_locale", triple.locale);
    locale.SetString("ov_l10n_language", triple.language);
    locale.SetString("ov_l10n_country", triple.country);
    Sdk::RegisterSuperProperties(locale);
}

TelemetryTrackerImpl::~TelemetryTrackerImpl() {
    // Send threads refer to this object: stop them from starting new attempts and wait for
    // them, so none outlives the tracker. The final flush below covers what they left.
    // A transfer in flight is cut short (its batch goes back to the queue).
    stopping_ = true;
    usage_analytics::AbortSends(true);
    WaitForSendSteps();
    // Aborting is switched off again after the join so the final FlushAll below can complete its
    // transfer.
    usage_analytics::AbortSends(false);
    if (Sdk::HasInstance()) {
        // The identity is saved before the flush, so it is kept even when sending fails.
        SaveBase(identity_);
        // With nothing pending no send is tried; otherwise up to three FlushAll attempts run, and
        // a success clears the count.
        if (identity_.pendingCount > 0) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (Sdk::FlushAll()) {
                    identity_.pendingCount = 0;
                    break;
                }
                // A collector that cannot be reached (or did not answer in time) is not tried
                // again at once: exit waits for one time-out at most. What is left is staged.
                if (usage_analytics::LastSendStatus() < 0) break;
            }
        }
        // Shutdown stages whatever is still queued.
        Sdk::Shutdown();
    }
    if (logger_) logger_->Close();
    logger_.reset();
}

void TelemetryTrackerImpl::WaitForSendSteps() {
    // The list is taken out under the lock and joined after releasing it, so no join happens while
    // sendThreadsMutex_ is held.
    std::list<SendThread> threads;
    {
        std::lock_guard<std::mutex> lock(sendThreadsMutex_);
        threads.swap(sendThreads_);
    }
    for (SendThread& t : threads)
        if (t.thread.joinable()) t.thread.join();
}

void TelemetryTrackerImpl::Record(const std::string& eventName, PropertiesNode& properties, int contextType,
                                  const OvContextProperties* ctx) {
    // A null context, as for a crash, leaves the properties as given.
    if (ctx) ctx->ApplyTo(contextType, properties);
    Sdk::Track(eventName, properties);
}

void TelemetryTrackerImpl::SendNow() {
    // The record just queued is itself pending, so the step sends it even when nothing else
    // was waiting (a crash report must not wait for the next deferred event).
    ++identity_.pendingCount;
    SendStep(true);
}

void TelemetryTrackerImpl::Defer(bool raisePending) {
    // Only callers passing true count their record here; trackTask and trackAppOpenNotification
    // pass false.
    if (raisePending) ++identity_.pendingCount;
    SendStep(false);
}

void TelemetryTrackerImpl::SendStep(bool sendNow) {
    // After a successful last send the step runs on the caller's thread; otherwise it goes to a
    // new thread so the caller does not wait on a collector that failed.
    if (usage_analytics::LastSendSucceeded()) {
        RunStep(sendNow);
        return;
    }
    platform::OutputDebugText("[Telemetry] Sending messages asynchronously\n");
    std::lock_guard<std::mutex> lock(sendThreadsMutex_);
    // Threads that have finished are joined here so the list stays short.
    for (auto it = sendThreads_.begin(); it != sendThreads_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = sendThreads_.erase(it);
        } else {
            ++it;
        }
    }
    // The done flag is shared by the thread and its list entry, so the cleanup above can test it
    // without touching the thread. The thread captures this, which is why the destructor joins
    // every entry.
    auto done = std::make_shared<std::atomic<bool>>(false);
    sendThreads_.push_back(SendThread{std::thread([this, sendNow, done] {
                                          try {
                                              RunStep(sendNow);
                                          } catch (...) {
                                              // A failed step leaves the records queued.
                                          }
                                          done->store(true);
                                      }),
                                      done});
}

void TelemetryTrackerImpl::RunStep(bool sendNow) {
    // g_sendMutex orders all steps process-wide, inline and threaded alike.
    std::lock_guard<std::mutex> lock(g_sendMutex);
    // A deferred step sends nothing: it waits one millisecond and counts one more pending record
    // for the next immediate send.
    if (!sendNow) {
        Pause(1);
        ++identity_.pendingCount;
        return;
    }
    // Up to three tries, stopping once nothing is pending or the destructor has set stopping_. A
    // success resets the count; a failure waits one millisecond before the next try.
    for (int attempt = 0; attempt < 3 && identity_.pendingCount > 0 && !stopping_; ++attempt) {
        if (Sdk::HasInstance() && Sdk::FlushAll()) {
            identity_.pendingCount = 0;
            return;
        }
        Pause(1);
    }
}

void TelemetryTrackerImpl::trackActivity(const OvContextProperties& ctx) {
    PropertiesNode p;
    ctx.ApplyTo(+OvEventType::Activity, p);
    SetOpt(p, "ov_app_store", appStore_);
    SetOpt(p, "ov_app_id", appName_);
    SetOpt(p, "$app_id", appName_);
    SetOpt(p, "$app_version", appVersion_);
    p.SetString("$ios_install_source", kInstallSource);
    SetOpt(p, "$user_agent", UserAgentText(os_));
    p.SetBool("$is_first_time", true);
    p.SetString("$os", os_.name);
    p.SetString("$os_version", os_.version);
    // The install event goes through TrackInstallation; ten user properties then follow, all
    // stamped with one shared time.
    Sdk::TrackInstallation("OvEventActivity", p);

    const UserDateTime now{NowMs()};
    UpdateUserProperty("$first_visit_time", now);
    UpdateUserProperty("ov_first_visit_date", now);
    UpdateUserProperty("ov_last_visit_date", now);
    UpdateUserProperty("ov_os", os_.name);
    UpdateUserProperty("ov_os_version", os_.version);
    UpdateUserProperty("ov_app_store", ToUtf8(appStore_));
    UpdateUserProperty("ov_app_platform", std::string("Windows"));
    UpdateUserProperty("ov_last_app_id", ToUtf8(appName_));
    UpdateUserProperty("ov_last_app_version", ToUtf8(appVersion_));
    UpdateUserProperty("$ios_install_source", std::string(kInstallSource));
    // The count rises by nine here and by one more in SendNow.
    identity_.pendingCount += 9;
    SendNow();
}

void TelemetryTrackerImpl::trackLaunch(const OvContextProperties& ctx) {
    PropertiesNode p;
    Record("OvEventLaunch", p, +OvEventType::PaLaunchPal, &ctx);
    // The visit-time user properties are set only once a user id is known.
    if (!identity_.userId.empty()) {
        const UserDateTime now{NowMs()};
        UpdateUserProperty("$first_visit_time", now);
        UpdateUserProperty("ov_first_visit_date", now);
        UpdateUserProperty("ov_last_visit_date", now);
        // Four here plus one in SendNow.
        identity_.pendingCount += 4;
    }
    SendNow();
}

void TelemetryTrackerImpl::trackLogin(const OvUserInfo& user, bool success, const std::string& reason,
                                      const OvContextProperties& ctx) {
    PropertiesNode p;
    // Both ids are written only when non-empty.
    SetRawOpt(p, "ov_user_id", user.userId);
    SetRawOpt(p, "ov_login_id", user.userId);
    p.SetString("ov_type", UserTypeText(user.userType));
    p.SetString("ov_result", success ? "Success" : "Fail");
    SetOpt(p, "ov_reason", reason);
    if (!user.userId.empty()) p.SetBool("$is_first_time", true);
    Record("OvEventLogin", p, +OvEventType::Login, &ctx);
    // Only a login with a user id changes the identity; a failed or anonymous login still records
    // and sends the event.
    if (!user.userId.empty()) {
        identity_.vipLevel = user.vipLevel;
        // The switch runs on the first login or when no user id is stored; a repeated login keeps
        // the identity and only updates the VIP level.
        if (!identity_.loggedIn || identity_.userId.empty()) {
            // SignUp runs before identity_ changes, so its record links the new user id to the
            // previous distinct id.
            Sdk::SignUp(user.userId);
            identity_.loggedIn = true;
            identity_.userId = user.userId;
            identity_.distinctId = user.userId;
            Sdk::SetDistinctId(user.userId, true);
            PropertiesNode id;
            id.SetString("ov_user_id", user.userId);
            Sdk::RegisterSuperProperties(id);
        }
        // Saved for every login with a user id, so a changed VIP level persists.
        SaveBase(identity_);
    }
    SendNow();
}

void TelemetryTrackerImpl::trackClick(const OvEventClick& e, const OvContextProperties& ctx) {
    // A missing name throws before any property is built, so nothing is queued; the wrapper
    // reports the failure.
    if (e.name.empty()) OV_THROW("trackClick", "ovEventClick.name is empty");
    PropertiesNode p;
    p.SetString("ov_name", ToUtf8(e.name));
    p.SetString("ov_click_type", ClickTypeText(e.clickType));
    SetOpt(p, "ov_aname", e.aname);
    SetOpt(p, "ov_title", e.title);
    SetOpt(p, "ov_position", e.position);
    SetOpt(p, "ov_module", e.module);
    SetOpt(p, "ov_tab_name", e.tabName);
    // Optional indexes are written only when present.
    if (e.tabIndex) p.SetInt("ov_tab_index", *e.tabIndex);
    SetOpt(p, "ov_banner_name", e.bannerName);
    if (e.bannerIndex) p.SetInt("ov_banner_index", *e.bannerIndex);
    p.SetBool("$is_first_time", true);
    Record("OvEventClick", p, +OvEventType::Click, &ctx);
    Defer(true);
}

void TelemetryTrackerImpl::trackView(const OvEventView& e, const OvContextProperties& ctx) {
    if (e.name.empty()) OV_THROW("trackView", "ovEventView.name is empty");
    PropertiesNode p;
    p.SetString("ov_name", ToUtf8(e.name));
    SetOpt(p, "ov_aname", e.aname);
    SetOpt(p, "ov_title", e.title);
    SetOpt(p, "ov_position", e.position);
    p.SetBool("$is_first_time", true);
    Record("OvEventView", p, +OvEventType::View, &ctx);
    Defer(true);
}

void TelemetryTrackerImpl::trackCashier(const OvEventCashier& e, const OvContextProperties& ctx) {
    if (e.cashierName.empty()) OV_THROW("trackCashier", "ovEventCashier.ov_cashier_name is empty");
    PropertiesNode p;
    p.SetString("ov_cashier_name", ToUtf8(e.cashierName));
    SetOpt(p, "ov_cashier_title", e.cashierTitle);
    SetOpt(p, "ov_subitem", e.subitem);
    p.SetBool("$is_first_time", true);
    Record("OvEventCashier", p, +OvEventType::Cashier, &ctx);
    Defer(true);
}

void TelemetryTrackerImpl::trackShare(const OvEventShare& e, const OvContextProperties& ctx) {
    PropertiesNode p;
    SetOpt(p, "ov_aname", e.aname);
    SetOpt(p, "ov_channel", e.channel);
    SetOpt(p, "ov_position", e.position);
    SetOpt(p, "ov_shared_name", e.sharedName);
    if (e.result) p.SetString("ov_result", ResultText(*e.result));
    p.SetBool("$is_first_time", true);
    Record("OvEventShare", p, +OvEventType::Share, &ctx);
    Defer(true);
}

void TelemetryTrackerImpl::trackTask(const OvEventTask& e, const OvContextProperties& ctx) {
    if (e.name.empty()) OV_THROW("trackTask", "ovEventTask.name is empty");
    PropertiesNode p;
    p.SetString("ov_task_name", ToUtf8(e.name));
    if (e.elapsed) p.SetNumber("ov_task_elapsed", *e.elapsed);
    if (e.result) {
        const std::string text = ResultText(*e.result);
        // Only a result ordered at or below OvFail is written.
        if (*e.result <= OvFail) p.SetString("ov_task_result", text);
    }
    SetOpt(p, "ov_aname", e.aname);
    SetOpt(p, "ov_reason", e.reason);
    p.SetBool("$is_first_time", true);
    Record("OvEventTask", p, +OvEventType::Task, &ctx);
    // Deferred without counting: the task record waits for a later counted event or an immediate
    // send.
    Defer(false);
}

void TelemetryTrackerImpl::trackFile(const OvEventFile& e, const OvContextProperties& ctx) {
    if (e.aname.empty()) OV_THROW("trackFile", "ovEventFile.aname is empty");
    PropertiesNode p;
    p.SetString("ov_aname", ToUtf8(e.aname));
    if (e.io) p.SetString("ov_io", IoTypeText(*e.io));
    if (e.result) {
        const std::string text = ResultText(*e.result);
        if (*e.result <= OvFail) p.SetString("ov_result", text);
    }
    SetOpt(p, "ov_name", e.name);
    SetOpt(p, "ov_ext", e.ext);
    // A size of zero or less is left out.
    if (e.size && *e.size > 0) p.SetNumber("ov_size", *e.size);
    if (e.duration) p.SetInt("ov_duration", *e.duration);
    if (e.fps) p.SetNumber("ov_fps", *e.fps);
    if (e.bps) p.SetNumber("ov_bps", *e.bps);
    if (e.width) p.SetInt("ov_width", *e.width);
    if (e.height) p.SetInt("ov_height", *e.height);
    if (e.depth) p.SetInt("ov_depth", *e.depth);
    p.SetBool("$is_first_time", true);
    Record("OvEventFile", p, +OvEventType::File, &ctx);
    Defer(true);
}

void TelemetryTrackerImpl::trackOrder(const OvEventOrder& e, const OvContextProperties& ctx) {
    if (e.suitId.empty()) OV_THROW("trackOrder", "ovEventOrder.ovSuitId is empty");
    if (!e.currency) OV_THROW("trackOrder", "ovEventOrder.ovCurrency is nullptr");
    // The negated comparisons reject zero and NaN as well as negative amounts.
    if (!(e.originalAmount > 0)) OV_THROW("trackOrder", "ovEventOrder.originalAmount is less than zero");
    if (!(e.paidAmount > 0)) OV_THROW("trackOrder", "ovEventOrder.originalAmount is less than zero");
    PropertiesNode p;
    p.SetString("ov_suit_id", ToUtf8(e.suitId));
    p.SetString("ov_currency", CurrencyText(*e.currency));
    p.SetNumber("ov_paid_amount", e.paidAmount);
    p.SetNumber("ov_original_amount", e.originalAmount);
    SetOpt(p, "ov_order_id", e.orderId);
    SetOpt(p, "ov_subitem", e.subitem);
    SetOpt(p, "ov_sku", e.sku);
    if (e.campaignCode) p.SetInt("ov_campaign_code", *e.campaignCode);
    SetOpt(p, "ov_voucher_id", e.voucherId);
    // Current-currency amounts appear only when positive.
    if (e.curOriginalAmount > 0) p.SetNumber("ov_cur_original_amount", e.curOriginalAmount);
    if (e.curPaidAmount > 0) p.SetNumber("ov_cur_paid_amount", e.curPaidAmount);
    SetOpt(p, "ov_cashier_name", e.cashierName);
    SetOpt(p, "ov_cashier_title", e.cashierTitle);
    Record("OvEventOrder", p, +OvEventType::Order, &ctx);
    Defer(true);
}

void TelemetryTrackerImpl::trackPayment(const OvEventPayment& e, const OvContextProperties& ctx) {
    if (e.orderId.empty()) OV_THROW("trackPayment", "ovEventPayment.ovOrderId is empty");
    // Unlike trackOrder, a zero amount is accepted here; only negatives are refused.
    if (e.paidAmount < 0)
        OV_THROW("trackPayment", "paidAmount = " + std::to_string(e.paidAmount) + " is invalid");
    if (e.originalAmount < 0)
        OV_THROW("trackPayment", "originalAmount = " + std::to_string(e.originalAmount) + " is invalid");
    // The result must be present and exactly OvSuccess or OvFail.
    if (!e.result || (*e.result != OvSuccess && *e.result != OvFail))
        OV_THROW("trackPayment", "ovEventPayment.result is invalid");
    if (!e.paidPlatform) OV_THROW("trackPayment", "ovEventPayment.paidPlatform is nullptr");
    if (!e.currency) OV_THROW("trackPayment", "ovEventPayment.currency is nullptr");
    PropertiesNode p;
    p.SetString("ov_order_id", ToUtf8(e.orderId));
    p.SetString("ov_paid_platform", PaidPlatformText(*e.paidPlatform));
    p.SetString("ov_currency", CurrencyText(*e.currency));
    p.SetNumber("ov_paid_amount", e.paidAmount);
    p.SetNumber("ov_original_amount", e.originalAmount);
    p.SetString("ov_result", *e.result == OvSuccess ? "Success" : "Fail");
    p.SetBool("$is_first_time", true);
    SetOpt(p, "ov_suit_id", e.suitId);
    if (e.iapType) p.SetString("ov_iap_type", IapTypeText(*e.iapType));
    SetOpt(p, "ov_subitem", e.subitem);
    SetOpt(p, "ov_sku", e.sku);
    SetOpt(p, "ov_voucher_id", e.voucherId);
    SetOpt(p, "ov_used_voucher_id", e.usedVoucherId);
    if (e.campaignCode) p.SetInt("ov_campaign_code", *e.campaignCode);
    if (e.curOriginalAmount > 0) p.SetNumber("ov_cur_original_amount", e.curOriginalAmount);
    if (e.curPaidAmount > 0) p.SetNumber("ov_cur_paid_amount", e.curPaidAmount);
    SetOpt(p, "ov_cashier_name", e.cashierName);
    SetOpt(p, "ov_cashier_title", e.cashierTitle);
    Record("OvEventPayment", p, +OvEventType::Payment, &ctx);

    const UserDateTime now{NowMs()};
    // Four user properties follow, counted below; SendNow adds one for the payment record.
    UpdateUserProperty("ov_paid_count", int64_t{1});
    UpdateUserProperty("ov_consumption", static_cast<double>(e.paidAmount));
    UpdateUserProperty("ov_first_paid_date", now);
    UpdateUserProperty("ov_last_paid_date", now);
    identity_.pendingCount += 4;
    // Only a successful payment raises the VIP level to 1 and saves the identity.
    if (*e.result == OvSuccess) {
        identity_.vipLevel = 1;
        SaveBase(identity_);
    }
    SendNow();
}

void TelemetryTrackerImpl::trackUninstall(const std::string& reason, const OvContextProperties& ctx) {
    PropertiesNode p;
    SetOpt(p, "ov_uninstall_reason", reason);
    Record("OvEventUninstall", p, +OvEventType::Uninstall, &ctx);
    SendNow();
}

void TelemetryTrackerImpl::trackCrash(const std::string& reason) {
    PropertiesNode p;
    SetOpt(p, "app_crashed_reason", reason);
    // A crash report carries no context and is sent at once.
    Record("AppCrashed", p, +OvEventType::Crashed, nullptr);
    SendNow();
}

void TelemetryTrackerImpl::trackUpdate(const OvEventUpdate& e, const OvContextProperties& ctx) {
    PropertiesNode p;
    p.SetString("ov_update_op", UpdateOpText(e.op));
    switch (e.op) {
        // A check records its result when given and an empty result otherwise.
        case UpdateCheck:
            p.SetString("ov_update_result", e.result ? UpdateResultText(*e.result) : "");
            break;
        case DownloadEnd:
        case UpgrateEnd:
            // The end operations need both a result and an elapsed time; either missing throws
            // before Record, so no event is queued.
            if (!e.result) OV_THROW("trackUpdate", "Unknown updateResultInfo info");
            p.SetString("ov_update_result", UpdateResultText(*e.result));
            if (e.op == UpgrateEnd) p.SetBool("$is_first_time", true);
            if (!e.elapsed) OV_THROW("trackUpdate", "invalid elapsed info");
            p.SetNumber("ov_elapsed", *e.elapsed);
            break;
        // Other operations carry only the operation text.
        default:
            break;
    }
    Record("OvEventUpdate", p, +OvEventType::Update, &ctx);
    SendNow();
}

void TelemetryTrackerImpl::trackAppOpenNotification(const AppOpenNotification* n,
                                                    const OvContextProperties& ctx) {
    // The pointer and the three required fields are checked before any property is built.
    if (!n) OV_THROW("trackAppOpenNotification", "&appOpenNotification is nullptr");
    if (n->planId.empty()) OV_THROW("trackAppOpenNotification", "planID is emptry");
    if (n->planType.empty()) OV_THROW("trackAppOpenNotification", "planType is emptry");
    if (n->msgTitle.empty()) OV_THROW("trackAppOpenNotification", "msgTitle is emptry");
    PropertiesNode p;
    p.SetString("$sf_msg_title", ToUtf8(n->msgTitle));
    p.SetString("$sf_plan_id", n->planId);
    p.SetString("$sf_plan_type", n->planType);
    p.SetBool("$is_first_time", true);
    SetOpt(p, "$sf_msg_content", n->msgContent);
    // Link and ids go in unconverted; title and content pass through ToUtf8.
    SetRawOpt(p, "$sf_link_url", n->linkUrl);
    SetRawOpt(p, "$sf_audience_id", n->audienceId);
    SetRawOpt(p, "$sf_plan_strategy_id", n->planStrategyId);
    SetRawOpt(p, "$sf_strategy_unit_id", n->strategyUnitId);
    Record("AppOpenNotification", p, +OvEventType::AppOpenNotification, &ctx);
    Defer(false);
}

void TelemetryTrackerImpl::setLocale(const std::string& locale) {
    // The override is kept in the identity and the locale properties are registered again at once.
    identity_.localeOverride = locale;
    RegisterLocale();
}

std::string TelemetryTrackerImpl::getPrimaryDistinctId() {
    return identity_.primaryDistinctId;
}

NativeTrackLogger* TelemetryTrackerImpl::getTrackLogger() {
    return logger_.get();
}

// The wrapper: forwards, and turns every exception into one line naming the operation.
template <typename Call>
void TelemetryTrackerWrapper::Guard(const char* operation, Call call) {
    // A wrapper without an implementation ignores every call. A caught exception prints a line
    // only when the logger exists, which init creates, so a tracker whose init stopped earlier
    // reports nothing.
    if (!impl_) return;
    try {
        call();
    } catch (...) {
        if (impl_->getTrackLogger()) std::cout << "Failed to " << operation << std::endl;
    }
}

void TelemetryTrackerWrapper::trackActivity(const OvContextProperties& ctx) {
    Guard("trackActivity", [&] { impl_->trackActivity(ctx); });
}
void TelemetryTrackerWrapper::trackLaunch(const OvContextProperties& ctx) {
    Guard("trackLaunch", [&] { impl_->trackLaunch(ctx); });
}
void TelemetryTrackerWrapper::trackLogin(const OvUserInfo& user, bool success, const std::string& reason,
                                         const OvContextProperties& ctx) {
    Guard("trackLogin", [&] { impl_->trackLogin(user, success, reason, ctx); });
}
void TelemetryTrackerWrapper::trackClick(const OvEventClick& e, const OvContextProperties& ctx) {
    Guard("trackClick", [&] { impl_->trackClick(e, ctx); });
}
void TelemetryTrackerWrapper::trackView(const OvEventView& e, const OvContextProperties& ctx) {
    Guard("trackView", [&] { impl_->trackView(e, ctx); });
}
void TelemetryTrackerWrapper::trackCashier(const OvEventCashier& e, const OvContextProperties& ctx) {
    Guard("trackCashier", [&] { impl_->trackCashier(e, ctx); });
}
void TelemetryTrackerWrapper::trackShare(const OvEventShare& e, const OvContextProperties& ctx) {
    Guard("trackShare", [&] { impl_->trackShare(e, ctx); });
}
void TelemetryTrackerWrapper::trackTask(const OvEventTask& e, const OvContextProperties& ctx) {
    Guard("trackTask", [&] { impl_->trackTask(e, ctx); });
}
void TelemetryTrackerWrapper::trackFile(const OvEventFile& e, const OvContextProperties& ctx) {
    Guard("trackFile", [&] { impl_->trackFile(e, ctx); });
}
void TelemetryTrackerWrapper::trackOrder(const OvEventOrder& e, const OvContextProperties& ctx) {
    Guard("trackOrder", [&] { impl_->trackOrder(e, ctx); });
}
void TelemetryTrackerWrapper::trackPayment(const OvEventPayment& e, const OvContextProperties& ctx) {
    Guard("trackPayment", [&] { impl_->trackPayment(e, ctx); });
}
void TelemetryTrackerWrapper::trackUninstall(const std::string& reason, const OvContextProperties& ctx) {
    Guard("trackUninstall", [&] { impl_->trackUninstall(reason, ctx); });
}
void TelemetryTrackerWrapper::trackCrash(const std::string& reason) {
    Guard("trackCrash", [&] { impl_->trackCrash(reason); });
}
void TelemetryTrackerWrapper::trackUpdate(const OvEventUpdate& e, const OvContextProperties& ctx) {
    Guard("trackUpdate", [&] { impl_->trackUpdate(e, ctx); });
}
void TelemetryTrackerWrapper::trackAppOpenNotification(const AppOpenNotification* n,
                                                       const OvContextProperties& ctx) {
    Guard("trackAppOpenNotification", [&] { impl_->trackAppOpenNotification(n, ctx); });
}
void TelemetryTrackerWrapper::setLocale(const std::string& locale) {
    // Exceptions here are dropped without any output.
    if (!impl_) return;
    try {
        impl_->setLocale(locale);
    } catch (...) {
    }
}
std::string TelemetryTrackerWrapper::getPrimaryDistinctId() {
    // No implementation or any failure yields an empty id.
    if (!impl_) return {};
    try {
        return impl_->getPrimaryDistinctId();
    } catch (...) {
        return {};
    }
}

std::shared_ptr<TelemetryTracker> CreateTracker(const TrackerParams& params, TrackerEnvironment environment) {
    // The wrapper is returned whether or not init throws, so callers always receive a tracker
    // object; the exception itself goes no further.
    auto* impl = new TelemetryTrackerImpl(params, std::move(environment));
    try {
        impl->init();
    } catch (...) {
        // An initialisation that failed leaves no SDK instance: the tracker records nothing.
    }
    return std::make_shared<TelemetryTrackerWrapper>(impl);
}

}  // namespace orvane::telemetry
