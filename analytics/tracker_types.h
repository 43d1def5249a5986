/*
 * Declares the enumerations passed to the tracker, the text functions that turn them into sent
 * strings, and the plain records that each tracking call takes, with TrackerParams for
 * construction. The records hold enumeration values in int fields, so any int fits there; only the
 * text functions reject values outside a table's range, by throwing.
 */
#pragma once
// The facade's argument records and enumerations. An optional number is a shared pointer,
// absent when null.
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::telemetry {

// Every enumeration numbers its members from 0 without gaps, because each value is used as an
// index into its text table in tracker_types.cpp.
enum OvEdition : int { OvEditionChina = 0, OvEditionOverseas = 1 };
enum OvUserType : int {
    OvUserUnknown = 0,
    OvUserMobilePhone,
    OvUserEmail,
    OvUserWeixin,
    OvUserQq,
    OvUserDeviceId,
    OvUserBaidu,
    OvUserHuawei,
    OvUserApple,
    OvUserOrvaneUserId,
    OvUserGoogle,
    OvUserFacebook
};
// OvResult and OvUpdateResult both start with success at 0, but they differ from 2 on:
// ResultText(2) gives "Fail" while UpdateResultText(2) gives "Timeout". A result must therefore be
// read with the text function that matches its enumeration.
enum OvResult : int { OvSuccess = 0, OvCancelled = 1, OvFail = 2, OvUnknown = 3 };
enum OvClickType : int { OvClickButton = 0, OvClickBanner, OvClickTutorial, OvClickFile, OvClickOthers };
enum OvIoType : int { OvIoInput = 0, OvIoOutput = 1 };
enum OvCurrency : int { CNY = 0, USD, EUR, HKD, TWD, MOP, SGD, JPY, KRW, INR, GBP };
enum OvPaidPlatform : int {
    Alipay = 0,
    WeChatPay,
    PayPal,
    Tenpay,
    CIECC,
    GooglePay,
    HuaweiPay,
    AppleIAP,
    Paddle,
    ChinaUnionPay
};
enum OvIapType : int { Consumable = 0, NonConsumable, AutoRenewable, NonRenewable };
enum OvUpdateOp : int { UpdateCheck = 0, DownloadStart, DownloadEnd, UpgrateStart, UpgrateEnd };
enum OvUpdateResult : int {
    UpdateSuccess = 0,
    UpdateCancelled,
    UpdateTimeout,
    UpdateFail,
    UpdateLatest,
    UpdateUpdateable
};

// Texts sent for the enumerations; an unknown value throws OvException with its message.
std::string EditionText(int value);
std::string UserTypeText(int value);
std::string ResultText(int value);
std::string ClickTypeText(int value);
std::string IoTypeText(int value);
std::string CurrencyText(int value);
std::string PaidPlatformText(int value);
std::string IapTypeText(int value);
std::string UpdateOpText(int value);
std::string UpdateResultText(int value);

struct OvUserInfo {
    std::string userId, userName;
    // Holds an OvUserType value as a plain int. UserTypeText turns it into one of twelve texts and
    // throws for any other value.
    int userType = OvUserUnknown;
    std::string nickname, portrait, mobilePhone, email, weixin, qq, did;
    int64_t createdTime = 0, lastLoginTime = 0;
    std::string lastIp;
    int vipLevel = 0;
    int64_t vipEndDate = 0;
};

struct OvEventClick {
    std::string aname, name;
    // Holds an OvClickType value; the default 0 is OvClickButton.
    int clickType = OvClickButton;
    std::string title, module, position;
    // The indexes are optional, unlike the name strings beside them, which are empty rather than
    // absent.
    std::shared_ptr<int> tabIndex;
    std::string tabName;
    std::shared_ptr<int> bannerIndex;
    std::string bannerName;
};

struct OvEventView {
    std::string aname, name, title, position;
};

struct OvEventCashier {
    std::string cashierName, cashierTitle, subitem;
};

struct OvEventShare {
    std::string aname, channel, position, sharedName;
    std::shared_ptr<int> result;
};

struct OvEventTask {
    std::string aname, name, reason;
    std::shared_ptr<float> elapsed;
    std::shared_ptr<int> result;
};

struct OvEventFile {
    std::string aname, name;
    std::shared_ptr<int> io;
    std::string ext;
    std::shared_ptr<float> size;
    std::shared_ptr<int> duration;
    std::shared_ptr<float> fps, bps;
    std::shared_ptr<int> width, height, depth;
    std::shared_ptr<int> result;
};

struct OvEventOrder {
    std::string orderId, subitem, sku, suitId;
    std::shared_ptr<int> currency;
    // Unlike the currency and campaign code, the amounts have no absent state: an unset amount is
    // simply 0.
    float originalAmount = 0;
    std::string voucherId;
    float paidAmount = 0;
    std::string cashierName, cashierTitle;
    std::shared_ptr<int> campaignCode;
    float curOriginalAmount = 0, curPaidAmount = 0;
};

struct OvEventPayment {
    std::string orderId, subitem, sku;
    std::shared_ptr<int> currency;
    float originalAmount = 0;
    std::shared_ptr<int> campaignCode;
    std::string voucherId, usedVoucherId;
    float paidAmount = 0;
    std::string suitId, cashierName, cashierTitle;
    std::shared_ptr<int> paidPlatform;
    std::shared_ptr<int> result;
    std::shared_ptr<int> iapType;
    float curOriginalAmount = 0, curPaidAmount = 0;
};

struct OvEventUpdate {
    // Unlike the result and the elapsed time, the operation is always present and defaults to
    // UpdateCheck.
    int op = UpdateCheck;
    std::shared_ptr<int> result;
    std::shared_ptr<float> elapsed;
};

struct AppOpenNotification {
    std::string msgTitle, msgContent, linkUrl, planId, audienceId, planStrategyId, planType, strategyUnitId;
};

// The initialisation record of a tracker.
struct TrackerParams {
    std::string appName, appVersion, appStore, dlAppId, dlAppVersion;
    // Sent with every record as "ov_download_type" (left out when empty): the downloader the
    // installer uses, so that a funnel can be split by it.
    std::string downloadType;
    std::string logFilePath;  // empty: <data folder><app>_OVSLog.txt
    // Defaults to OvEditionChina (0); EditionText accepts only 0 and 1.
    int edition = OvEditionChina;
    std::string serverUrl;  // empty: the default collection URL
};

}  // namespace orvane::telemetry
