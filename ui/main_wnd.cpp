/*
 * The installer's main window: four tab pages (one-click, custom, progress, finished) driven by
 * skin notifications. Clicks build InstallChoices; StartInstall checks running programs and the
 * folder, hands the choices to the InstallSession and may run a network check on a worker thread,
 * whose result comes back as a "checknet" and then an "install" notification that switches to the
 * progress page and starts the session. Engine events reach the window through a notice queue
 * drained one notice per posted message and dispatched in OnInstallNotice. Message boxes, shell
 * opening and folder browsing go through replaceable function members.
 */
#include "ui/main_wnd.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <optional>

#include "analytics/funnel_reports.h"
#include "config/installer_config.h"
#include "framework/controls.h"
#include "framework/text_table.h"
#include "install/download_installer.h"
#include "install/install_progress.h"
#include "install/install_session.h"
#include "platform/instance_channel.h"
#include "platform/shell.h"
#include "ui/languages.h"
#include "ui/message_box_wnd.h"
#include "ui/sequence_controls.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/product_profile.h"
#include "utils/single_instance.h"
#include "utils/system.h"
#include "utils/text.h"
#include "utils/thread.h"

namespace {

// Page indexes are positions in the "mainTabLt" tab layout, compared with CurrentPage() and passed
// to SelectPage.
constexpr int kPageOneClick = 0;
constexpr int kPageCustom = 1;
constexpr int kPageProgress = 2;
constexpr int kPageFinished = 3;

constexpr const wchar_t* kProductName = product_profile::kName;
constexpr const wchar_t* kTipCaption = L"温馨提示";
constexpr const wchar_t* kInitialProgressText = L"正在安装中:0%，请稍候...";
// The user-agreement address opened by the agreement link; none when empty.
constexpr const wchar_t* kAgreementUrl = product_profile::kAgreementUrl;
// The largest interval a timer takes; longer delays wait this long.
constexpr uint32_t kMaxTimerInterval = 0x7FFFFFFF;

// Wraps the A/B value into the single "AB" property that each click report carries.
ReportProperties Ab(const std::wstring& value) {
    return {{L"AB", value}};
}

// Returns the control's interface of the named class as T, or nullptr when the control is missing,
// so a skin without the control leaves the member null.
template <typename T>
T* As(SkinControl* control, const wchar_t* className) {
    return control ? static_cast<T*>(control->GetInterface(className)) : nullptr;
}

}  // namespace

// Text 104 from the table wins when present and non-empty; otherwise a built-in message shows the
// free space to two decimals with negatives clamped to zero. Example: 0.456 gives "0.46", -2 gives
// "0.00".
std::wstring LowDiskSpaceText(double freeGiB) {
    std::wstring text = framework::TextTable::Get(104).value_or(L"");
    if (!text.empty()) return text;
    wchar_t amount[32];
    std::swprintf(amount, std::size(amount), L"%.2f", std::max(0.0, freeGiB));
    return L"安装目录所在磁盘仅剩 " + std::wstring(amount) +
           L" GB 可用空间，\r\n至少需要 1 GB，请更换安装目录";
}

// The notice queue gets a callback that posts WM_INSTALL_NOTICE for each pushed notice; the
// default message box and shell-open functions are set here and can be replaced.
CMainWnd::CMainWnd()
    : CSkinFrame(SkinDescriptor::ForSkinFile(L"MainWnd.xml")),
      notices_([this] { PostMessage(WM_INSTALL_NOTICE); }) {
    messageBox_ = [](SkinWindowBase* parent, const std::wstring& skin, const std::wstring* text,
                     const std::wstring* caption) { return ::ShowMessageBox(parent, skin, text, caption); };
    // The second argument, the working folder, is ignored; only the target is passed on, converted
    // to UTF-8.
    shellOpen_ = [](const std::wstring& target, const std::wstring&) {
        platform::ShellOpen(Utils::ToNarrow(target, Utils::kCodePageUtf8));
    };
}

CMainWnd::~CMainWnd() {
    // Nobody handles notices from now on: what is queued is dropped, and a worker waiting for
    // room, or pushing while it ends, goes on instead of waiting for the window.
    notices_.Close();
    session_.reset();
    netCheckThread_.reset();
    listener_.reset();
}

// --- Initialisation
// ----------------------------------------------------------------------

void CMainWnd::BindControls() {
    // Each member is null when the skin lacks the control or, for the typed ones, when the control
    // does not offer the named interface; InitWindow checks those it cannot work without.
    mainTab_ = As<SkinTabLayout>(FindControl(L"mainTabLt"), L"TabLayout");
    titleTab_ = As<SkinTabLayout>(FindControl(L"titleTabLt"), L"TabLayout");
    winCtn_ = FindControl(L"winCtn");
    titleGrp_ = FindControl(L"titleGrpCtn");
    defaultInstallBtn_ = FindControl(L"defaultInstallBtn");
    customeBtn_ = FindControl(L"customeBtn");
    tipLbl_ = FindControl(L"tipLbl");
    treatyCb_ = As<SkinOption>(FindControl(L"treatyCb"), L"Option");
    treatyBtn_ = As<SkinOption>(FindControl(L"treatyBtn"), L"Option");
    serviceCb_ = As<SkinOption>(FindControl(L"serviceCb"), L"Option");
    installDirEdit_ = FindControl(L"installDirEdit");
    chDirBtn_ = FindControl(L"chDirBtn");
    createDSCb_ = As<SkinOption>(FindControl(L"createDSCb"), L"Option");
    createQSCb_ = As<SkinOption>(FindControl(L"createQSCb"), L"Option");
    customeInstallBtn_ = FindControl(L"customeInstallBtn");
    backBtn_ = FindControl(L"backBtn");
    progressAnLb_ = FindControl(L"progressAnLb");
    progressLb_ = FindControl(L"progressLb");
    installPrg_ = As<SkinProgress>(FindControl(L"installPrg"), L"Progress");
    installLogo_ = FindControl(L"installLogo");
    finishedLbl_ = FindControl(L"finishedLbl");
    openProduceBtn_ = FindControl(L"openProduceBtn");
    languageCombo_ = As<SkinCombo>(FindControl(L"languageCombo"), L"Combo");
}

void CMainWnd::InitWindow() {
    CSkinFrame::InitWindow();
    // No caption or maximise box; clip children and siblings; never topmost.
    SetStyle((GetStyle() & 0xFF3EFFFFu) | 0x06000000u);
    SetExStyle(GetExStyle() & ~framework::kWsExTopmost);
    SetIcon(145);

    BindControls();
    // The window cannot work without its pages and the controls its handlers rely
    // on; a skin that lacks them is a build fault, reported and closed rather
    // than crashed on.
    if (!mainTab_ || !treatyCb_ || !treatyBtn_ || !customeBtn_ || !installDirEdit_ || !createDSCb_ ||
        !createQSCb_ || !customeInstallBtn_ || (serviceCb_ && !defaultInstallBtn_)) {
        UTILS_LOG("the main window's skin lacks a required control\r\n");
        // This return comes before session_ is created, which is why later handlers such as
        // OnInstallNotice test session_ first.
        Close(1);
        return;
    }
    // The default button depends on the page the tab layout starts on.
    UpdateDefaultButton();

    if (languageCombo_) {
        // A stored Language of -1 means no choice yet, so the system's interface language picks
        // the index; ApplyLanguage then loads it and stores the applied index in place of -1.
        int index = Config().Language;
        if (index == -1) index = SystemLanguageIndex();
        languageCombo_->SelectItem(index, true);
        ApplyLanguage(index);
    }

    // Each product-name label is sized to the name's measured width in its own font before the
    // text is set; labels the skin lacks are skipped.
    for (const wchar_t* name : {L"softNameLbl", L"bTitleLbl1", L"bTitleLbl2", L"bTitleLbl3"}) {
        if (SkinControl* label = FindControl(name)) {
            label->SetFixedWidth(MeasureText(kProductName, label->GetFont(), label->GetTextStyle()).cx);
            label->SetText(kProductName);
        }
    }

    // The session reads the previous installation and the rights as it starts.
    session_ = std::make_unique<InstallSession>(notices_.Callback());
    // The edit starts with the session's default folder; CustomChoices later reads it back.
    installDirEdit_->SetText(session_->DefaultFolder());

    // Message 1224 from outside the installer arrives through the instance's
    // channel.
    Utils::SingleInstance names(product_profile::kInstanceBaseName);
    // Only kMsgDownloaderStart is forwarded, and it is posted rather than handled inside the
    // callback, so HandleMessage deals with it.
    listener_ = std::make_unique<platform::InstanceMessageListener>(
        Utils::ToNarrow(names.FullName(), Utils::kCodePageUtf8), [this](uint32_t message) {
            if (message == kMsgDownloaderStart) PostMessage(kMsgDownloaderStart);
        });

    CenterWindow();

    // Without a previous installation the window simply waits on its first page.
    if (!HasPreviousInstallation()) return;
    const InstallRecords& previous = session_->Previous();
    // The installed product's language replaces the one loaded above, and the combo is moved to
    // its index.
    const int index = InstalledLanguageIndex(previous.installFolder);
    if (GetRoot()) GetRoot()->NeedUpdate();  // the loaded texts are measured and drawn again
    if (languageCombo_) languageCombo_->SelectItem(index, true);
    // InsNew reinstalls into the previous folder at once with one-click choices, skipping the
    // question below; StartInstall still refuses when something is running.
    if (Config().InsNew) {
        StartInstall(OneClickChoices(previous.installFolder));
        return;
    }
    if (ProductRunning({previous.installFolder})) {
        ShowRunningMessage();
        CloseWindow();
        return;
    }
    // Answer 1 opens the installed program from its folder and closes; 0 reinstalls into the
    // previous folder; any other answer closes.
    switch (RunMessageBox(kInstalledPathTipSkin, nullptr, nullptr)) {
        case 1:  // "打开软件"
            programToOpen_ = Utils::JoinPath(previous.installFolder, product_profile::kExecutable);
            shellOpen_(programToOpen_, previous.installFolder);
            CloseWindow();
            break;
        case 0:  // "安装最新版本"
            StartInstall(OneClickChoices(previous.installFolder));
            break;
        default:
            CloseWindow();
            break;
    }
}

// Tags compare case-insensitively, character by character through towlower, so "sequencelabel"
// also matches; any other tag gives nullptr.
std::unique_ptr<SkinControl> CMainWnd::CreateControl(std::wstring_view tag) {
    auto same = [](std::wstring_view a, const wchar_t* b) {
        std::wstring_view bv(b);
        return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](wchar_t x, wchar_t y) {
                   return std::towlower(x) == std::towlower(y);
               });
    };
    if (same(tag, L"SequenceButton")) return std::make_unique<CSequenceButtonUI>();
    if (same(tag, L"SequenceLabel")) return std::make_unique<CSequenceLabelUI>();
    return nullptr;
}

// --- Messages
// ----------------------------------------------------------------------------

intptr_t CMainWnd::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The downloader start is logged only when the session reports it; the message still goes on
    // to the base handler.
    if (msg == kMsgDownloaderStart) {
        if (session_ && session_->ReportDownloaderStart()) {
            UTILS_LOG("message %u: downloader start reported\r\n", kMsgDownloaderStart);
        }
    } else if (msg == framework::kWmClose) {
        // Nothing may interrupt a running installation.
        if (CurrentPage() == kPageProgress) return 0;
        // The window goes: a network check still running must not report to its controls.
        if (netCheckThread_) netCheckThread_->Join();
    } else if (msg == framework::kWmNcDestroy) {
        // The window is gone: no message will take a notice out any more.
        notices_.Close();
    }
    // Every message not returned above, close included when it is allowed, still reaches
    // CSkinFrame.
    return CSkinFrame::HandleMessage(msg, wParam, lParam);
}

intptr_t CMainWnd::OnSysCommand(uintptr_t command, intptr_t lParam, bool& handled) {
    // The window manager's close (Alt+F4) is the close button, on every page: it asks first,
    // and does nothing while the button is disabled (during the installation).
    if (command == framework::kScClose) {
        // Without a "closebtn" in the skin, Alt+F4 always goes through OnCloseButton; with one
        // that is disabled or hidden, nothing happens.
        handled = true;
        SkinControl* button = FindControl(L"closebtn");
        if (!button || (button->IsEnabled() && SkinManager::IsControlShown(button))) OnCloseButton();
        return 0;
    }
    return CSkinFrame::OnSysCommand(command, lParam, handled);
}

intptr_t CMainWnd::HandleCustomMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled) {
    if (msg == WM_INSTALL_NOTICE) {
        // The queue posts one message per notice and each message takes at most one notice; an
        // empty pop is ignored.
        if (const std::optional<InstallNotice> notice = notices_.TryPop()) OnInstallNotice(*notice);
        handled = true;
        return 0;
    }
    return CSkinFrame::HandleCustomMessage(msg, wParam, lParam, handled);
}

void CMainWnd::PostInstallNotice(int32_t code, double value, const std::wstring& text) {
    // The notice waits in the window's queue and the queue posts the message that takes it
    // out: one that arrives after the window has gone is dropped with the queue.
    notices_.Push(InstallNotice{code, value, text});
}

// --- Notifications
// -----------------------------------------------------------------------

void CMainWnd::Notify(SkinNotify& msg) {
    if (msg.type == L"selectchanged") {
        OnSelectChanged(msg);
    } else if (msg.type == L"tabselect") {
        OnPageChanged();
    } else if (msg.type == L"itemselect") {
        // Only the language combo's own item selection applies a language, using its current
        // selection as the index.
        if (languageCombo_ && msg.sender == languageCombo_) ApplyLanguage(languageCombo_->GetCurSel());
    } else if (msg.type == L"timer") {
        if (msg.sender == GetRoot()) {
            // Each timer is killed as soon as it fires, so bringing to front and closing happen
            // only once.
            if (msg.wParam == kTimerTopShow) {
                BringToFront();
                GetManager().KillTimer(GetRoot(), kTimerTopShow);
            } else if (msg.wParam == kTimerFinishClose) {
                CloseWindow();
                GetManager().KillTimer(GetRoot(), kTimerFinishClose);
            }
        }
    } else if (msg.type == L"install") {
        // "install" carries 1 to go ahead and 0 to stand down; both cases re-enable the custom
        // install button in OnInstallRequest.
        OnInstallRequest(msg.wParam != 0);
    } else if (msg.type == L"checknet") {
        // The worker's network result arrives here in wParam.
        OnCheckNet(static_cast<uint32_t>(msg.wParam));
    }
    // "click" goes to OnClick; the rest on to the framework's default handling.
    CSkinFrame::Notify(msg);
}

void CMainWnd::OnClick(SkinNotify& msg) {
    SkinControl* sender = msg.sender;
    const std::wstring name = sender ? sender->GetName() : std::wstring();
    if (sender && sender == defaultInstallBtn_) {
        ReportClick(L"立即安装", Ab(abValue_));
        // One-click install needs only the agreement box; when it is unticked, the tip label is
        // shown instead of installing.
        if (IsSelected(treatyCb_)) {
            StartInstall(OneClickChoices(session_->DefaultFolder()));
        } else {
            ShowControl(tipLbl_, true);
        }
    } else if (sender && sender == customeBtn_) {
        ReportClick(L"自定义安装", Ab(abValue_));
        SelectPage(kPageCustom);
        customeInstallBtn_->SetFocus();
    } else if (sender && sender == treatyBtn_) {
        // The link opens the agreement address only when one is configured.
        if (*kAgreementUrl) shellOpen_(kAgreementUrl, L"");
    } else if (sender && sender == backBtn_) {
        SelectPage(kPageOneClick);
    } else if (sender && sender == chDirBtn_) {
        // Without a folder browser function the button does nothing; an empty result, as from a
        // cancelled choice, leaves the edit unchanged.
        if (folderBrowser_) {
            const std::wstring chosen = folderBrowser_(this, L"选择一个文件夹", installDirEdit_->GetText());
            if (!chosen.empty()) installDirEdit_->SetText(chosen);
        }
    } else if (sender && sender == customeInstallBtn_) {
        ReportClick(L"自定义安装_立即安装", Ab(abValue_));
        StartInstall(CustomChoices());
    } else if (sender && sender == openProduceBtn_) {
        ReportClick(L"立即体验", Ab(abValue_));
        // startupStyle_ 2 opens the product from this button; style 1 has already opened it in
        // FinishInstallation.
        if (startupStyle_ == 2) OpenProduct(startUrl_, programToOpen_, GetHWND());
        CloseWindow();
    } else if (name == L"closebtn") {
        OnCloseButton();
    } else {
        CSkinFrame::OnClick(msg);
    }
}

void CMainWnd::OnSelectChanged(SkinNotify& msg) {
    // customeBtn_ is enabled only while the agreement box and, when the skin has it, the service
    // box are both ticked; the agreement box never changes the one-click button.
    if (msg.sender == treatyCb_) {
        treatyBtn_->Selected(IsSelected(treatyCb_), true);
        const bool agreed = IsSelected(treatyCb_) && (serviceCb_ ? IsSelected(serviceCb_) : true);
        if (agreed) {
            EnableControl(customeBtn_, true);
            ShowControl(tipLbl_, false);
        } else {
            EnableControl(customeBtn_, false);
        }
    } else if (serviceCb_ && msg.sender == serviceCb_) {
        // The service box governs both install buttons: unticking disables both, ticking enables
        // the one-click button and the custom one only if the agreement is also ticked.
        if (IsSelected(serviceCb_)) {
            if (IsSelected(treatyCb_)) EnableControl(customeBtn_, true);
            EnableControl(defaultInstallBtn_, true);
        } else {
            EnableControl(customeBtn_, false);
            EnableControl(defaultInstallBtn_, false);
        }
    } else if (msg.sender == treatyBtn_) {
        // The link mirrors the agreement box and cannot be toggled by itself.
        treatyBtn_->Selected(IsSelected(treatyCb_), true);
    }
}

void CMainWnd::OnPageChanged() {
    const int page = CurrentPage();
    UpdateDefaultButton();
    auto setBackground = [this](const wchar_t* image) {
        if (!winCtn_) return;
        winCtn_->SetBkImage(image);
        winCtn_->Invalidate();
    };
    auto titlePage = [this](int index) {
        if (titleTab_) titleTab_->SelectItem(index, false);
    };
    // The cast is made only when the control's class is "SequenceLabel"; otherwise no animation is
    // started or stopped.
    CSequenceLabelUI* animation = progressAnLb_ && progressAnLb_->GetClass() == L"SequenceLabel"
                                      ? static_cast<CSequenceLabelUI*>(progressAnLb_)
                                      : nullptr;
    // Title page 1 for the choice pages, 2 for finished, 0 for anything else; the progress page
    // leaves the title tab where it was.
    switch (page) {
        case kPageOneClick:
            setBackground(L"res\\mainWnd\\bg1.png");
            titlePage(1);
            break;
        case kPageCustom:
            setBackground(L"res\\mainWnd\\bg2.png");
            titlePage(1);
            break;
        case kPageProgress:
            setBackground(L"res\\mainWnd\\bg3.png");
            if (animation) animation->Start();
            break;
        case kPageFinished:
            titlePage(2);
            setBackground(L"res\\mainWnd\\bg4.png");
            // The progress animation stops and the finished label's own animation starts.
            if (animation) animation->Stop();
            if (finishedLbl_ && finishedLbl_->GetClass() == L"SequenceLabel") {
                static_cast<CSequenceLabelUI*>(finishedLbl_)->Start();
            }
            break;
        default:
            setBackground(L"res\\mainWnd\\bg1.png");
            titlePage(0);
            break;
    }
    // The minimise and close buttons are gone while the installation runs.
    ShowControl(titleGrp_, page != kPageProgress);
    // The install logo appears only on the progress page and the back button only on the custom
    // page.
    ShowControl(installLogo_, page == kPageProgress);
    ShowControl(backBtn_, page == kPageCustom);
}

// --- Starting an installation
// ------------------------------------------------------------

bool CMainWnd::StartInstall(InstallChoices choices) {
    // Both the previous folder and the chosen one are checked, so a product running from either
    // blocks the install.
    const std::wstring previousFolder = session_ ? session_->Previous().installFolder : std::wstring();
    switch (CheckNothingRunning({previousFolder, choices.installFolder})) {
        // A running uninstaller closes the window only when installing over a previous
        // installation; a running product always closes it.
        case InstallRefusal::kUninstallerRunning:
            ShowRunningMessage();
            if (HasPreviousInstallation()) CloseWindow();
            return false;
        case InstallRefusal::kProductRunning:
            ShowRunningMessage();
            CloseWindow();
            return false;
        default:
            break;
    }
    // The custom install button stays disabled until an "install" notification reaches
    // OnInstallRequest, which every path below produces: the folder refusal sends 0, the network
    // check sends 0 or 1 through OnCheckNet, and the plain path sends 1.
    EnableControl(customeInstallBtn_, false);

    double freeGiB = 0.0;
    const InstallRefusal folderRefusal = CheckInstallFolder(choices.installFolder, &freeGiB);
    if (folderRefusal != InstallRefusal::kNone) {
        // kInvalidFolder shows a fixed text; any other refusal is shown as low disk space with the
        // measured free GiB.
        const std::wstring text = folderRefusal == InstallRefusal::kInvalidFolder ? std::wstring(L"无效路径")
                                                                                  : LowDiskSpaceText(freeGiB);
        const std::wstring caption = kTipCaption;
        RunMessageBox(kMessageBox2Skin, &text, &caption);
        GetManager().SendNotify(GetRoot(), L"install", 0);
        return false;
    }

    // The locale comes from the language combo (empty without one) and overrides whatever the
    // caller put there.
    choices.installLanguage = SelectedLocale();
    session_->Prepare(std::move(choices));

    if (Config().IsCheckNet) {
        // An earlier check thread is joined before a new one starts, so at most one runs; the
        // worker captures the manager, root and check rather than this, and reports only through a
        // "checknet" notification.
        if (netCheckThread_) netCheckThread_->Join();
        netCheckThread_.reset();
        SkinManager* manager = &GetManager();
        SkinControl* root = GetRoot();
        // networkCheck_ when set, else Utils::CheckNetwork.
        NetworkCheck check = networkCheck_ ? networkCheck_ : NetworkCheck(&Utils::CheckNetwork);
        netCheckThread_ = std::make_unique<Utils::Thread>(nullptr, L"ABDEF", [manager, root, check](void*) {
            const uint32_t result = check();
            manager->SendNotify(root, L"checknet", result, 0, true);
        });
        netCheckThread_->Resume();
    } else {
        GetManager().SendNotify(GetRoot(), L"install", 1, 0, true);
    }
    return true;
}

void CMainWnd::OnCheckNet(uint32_t result) {
    // A bad network still ends with an "install" notification, carrying 0, after the warning.
    const bool bad = NetworkIsBad(result);
    if (bad) {
        const std::wstring text = L"当前网络环境较差，请在网络通畅时进行安装", caption = kTipCaption;
        RunMessageBox(kMessageBox2Skin, &text, &caption);
    }
    GetManager().SendNotify(GetRoot(), L"install", bad ? 0 : 1);
}

void CMainWnd::OnInstallRequest(bool ok) {
    if (ok) {
        // startPage_ records which choice page started the install, so a download failure returns
        // there and a retry builds the same kind of choices.
        startPage_ = CurrentPage();
        SelectPage(kPageProgress);
        session_->Start();
    }
    EnableControl(customeInstallBtn_, true);
}

// --- Engine events
// -----------------------------------------------------------------------

void CMainWnd::OnInstallNotice(const InstallNotice& notice) {
    if (!session_) return;  // a skin without the required controls: nothing was started
    // The session first: its reports, progress, settings and records; then what the window shows.
    const std::optional<int> percent = session_->OnNotice(notice);
    if (percent) ShowPercent(*percent);
    switch (notice.Code) {
        case DL_CODE_FAIL: {
            // Answer 1 closes only over a previous installation; 0 retries with startPage_'s kind
            // of choices, the custom one reading the folder and checkboxes again; either way the
            // window returns to startPage_.
            const int answer = RunMessageBox(kNetworkTipSkin, nullptr, nullptr);
            if (answer == 1) {
                if (HasPreviousInstallation()) CloseWindow();
            } else if (answer == 0) {
                if (startPage_ == kPageOneClick) {
                    StartInstall(OneClickChoices(session_->DefaultFolder()));
                } else if (startPage_ == kPageCustom) {
                    StartInstall(CustomChoices());
                }
            }
            SelectPage(startPage_);
            break;
        }
        case INSTALL_SUCCESS: {
            if (installPrg_) {
                installPrg_->SetValue(100);
                // The finished foreground image is switched only when the loose file exists under
                // the resource folder.
                const std::string loose = GetResourceFolder() + "res/mainWnd/installPrg3.png";
                if (Utils::FileExists(Utils::ToWide(loose, Utils::kCodePageUtf8))) {
                    installPrg_->SetForeImage(L"res\\mainWnd\\installPrg3.png");
                    installPrg_->Invalidate();
                }
            }
            if (SkinControl* name = FindControl(L"softNameLbl")) {
                name->SetText(kProductName);
                name->SetVisible(true);
            }
            SelectPage(kPageFinished);
            // FinishInstallation relies on startupStyle_, startUrl_, programToOpen_ and the two
            // delays, all set by earlier notices.
            FinishInstallation();
            break;
        }
        case IST_CODE_FAIL: {
            const std::wstring text = InstallFailureText(notice.Value, notice.Text);
            const std::wstring caption = kTipCaption;
            RunMessageBox(kMessageBox2Skin, &text, &caption);
            // The progress text and bar reset only when the bar had reached 70 or more; the window
            // returns to the one-click page whichever page started the install.
            if (installPrg_ && installPrg_->GetValue() >= 70) {
                if (progressLb_) progressLb_->SetText(kInitialProgressText);
                installPrg_->SetValue(0);
            }
            SelectPage(kPageOneClick);
            break;
        }
        case IST_CODE_EXEPATH:
            programToOpen_ = notice.Text;
            break;
        case IST_CODE_STARTURL:
            startUrl_ = notice.Text;
            break;
        case IST_CODE_STARTUPSTYLE:
            startupStyle_ = static_cast<int>(notice.Value);
            break;
        case IST_CODE_TOPSHOW:
            // Positive values are capped at the uint32_t maximum before the cast so it cannot
            // overflow; zero, negatives and NaN give 0, meaning no timer. Example: 5e9 becomes
            // 4294967295, later capped to kMaxTimerInterval when the timer is set.
            topShowDelay_ =
                notice.Value > 0 ? static_cast<uint32_t>(std::min(notice.Value, 4294967295.0)) : 0;
            break;
        case IST_CODE_FINISHCLOSE:
            finishCloseDelay_ =
                notice.Value > 0 ? static_cast<uint32_t>(std::min(notice.Value, 4294967295.0)) : 0;
            break;
        case IST_CODE_MESSAGE: {
            const std::wstring caption = L"消息";
            // The notice's own text is shown in the plain message box with a fixed caption.
            RunMessageBox(kMessageBox1Skin, &notice.Text, &caption);
            break;
        }
        case UNIST_CODE_FAIL:
        case UNIST_CODE_ERROR:
            // An uninstall failure or error is shown as the running message, then the window
            // returns to the starting page and closes when installing over a previous
            // installation.
            ShowRunningMessage();
            SelectPage(startPage_);
            if (HasPreviousInstallation()) CloseWindow();
            break;
        default:
            break;
    }
}

void CMainWnd::ShowPercent(int percent) {
    // The label's user data is the format passed to ProgressText; the only caller,
    // OnInstallNotice, has already checked session_.
    std::wstring format = progressLb_ ? progressLb_->GetUserData() : std::wstring();
    const std::wstring text = ProgressText(format, percent, session_->SecondsSinceDownloadStart());
    if (progressLb_) progressLb_->SetText(text);
    if (installPrg_) installPrg_->SetValue(percent);
}

void CMainWnd::FinishInstallation() {
    // The records and settings are written: the session did it on the same event.
    if (startupStyle_ == 1) OpenProduct(startUrl_, programToOpen_, GetHWND());
    // Delays are capped to kMaxTimerInterval; each timer fires into Notify on the root, which
    // kills it.
    if (topShowDelay_ != 0)
        GetManager().SetTimer(GetRoot(), kTimerTopShow, std::min(topShowDelay_, kMaxTimerInterval));
    if (finishCloseDelay_ != 0) {
        GetManager().SetTimer(GetRoot(), kTimerFinishClose, std::min(finishCloseDelay_, kMaxTimerInterval));
    }
}

// --- Languages
// -------------------------------------------------------------------------------

void CMainWnd::ApplyLanguage(int index) {
    ::ApplyLanguage(*this, index);
}

std::wstring CMainWnd::SelectedLocale() const {
    return ::SelectedLocale(*this);
}

// --- Small helpers
// -----------------------------------------------------------------------

CDownloadInstaller* CMainWnd::Engine() const {
    return session_ ? session_->Engine() : nullptr;
}

const std::wstring& CMainWnd::InstallFolder() const {
    // A function-local empty string keeps the returned reference valid when there is no session.
    static const std::wstring none;
    return session_ ? session_->InstallFolder() : none;
}

bool CMainWnd::HasPreviousInstallation() const {
    return session_ && session_->HasPrevious();
}

double CMainWnd::CreepingFraction() const {
    return session_ ? session_->CreepingFraction() : 0.0;
}

int CMainWnd::CurrentPage() const {
    // -1 without the tab layout, which UpdateDefaultButton turns into no default button.
    return mainTab_ ? mainTab_->GetCurSel() : -1;
}

void CMainWnd::UpdateDefaultButton() {
    // Return answers each page with its main action: install on the two choice pages, open the
    // product on the finished page; the progress page has none.
    SkinControl* button = nullptr;
    switch (CurrentPage()) {
        case kPageOneClick:
            button = defaultInstallBtn_;
            break;
        case kPageCustom:
            button = customeInstallBtn_;
            break;
        case kPageFinished:
            button = openProduceBtn_;
            break;
        default:
            break;
    }
    GetManager().SetDefaultButton(button);
}

void CMainWnd::SelectPage(int page) {
    if (mainTab_) mainTab_->SelectItem(page, true);
}

void CMainWnd::OnCloseButton() {
    // Closing from the finished page asks nothing; elsewhere only answer 0 of the exit box closes.
    if (CurrentPage() == kPageFinished) {
        CloseWindow();
    } else if (RunMessageBox(kExitTipSkin, nullptr, nullptr) == 0) {
        CloseWindow();
    }
}

void CMainWnd::CloseWindow() {
    Close(1);
}

int CMainWnd::RunMessageBox(const std::wstring& skinFile, const std::wstring* text,
                            const std::wstring* caption) {
    // With no message box function set, every box answers 1.
    return messageBox_ ? messageBox_(this, skinFile, text, caption) : 1;
}

void CMainWnd::ShowRunningMessage() {
    const std::wstring text =
        std::wstring(L"安装程序检测到") + kProductName + L"\r\n正在运行，请退出程序后再安装";
    const std::wstring caption = kTipCaption;
    RunMessageBox(kMessageBox1Skin, &text, &caption);
}

std::wstring CMainWnd::CustomInstallFolder() const {
    // installDirEdit_ and session_ are both set whenever an install can be started, since
    // InitWindow closes the window before creating the session when controls are missing.
    return ResolveInstallFolder(installDirEdit_->GetText(), session_->DefaultFolder());
}

// One-click installs always create both shortcuts.
InstallChoices CMainWnd::OneClickChoices(const std::wstring& folder) {
    InstallChoices choices;
    choices.installFolder = folder;
    choices.desktopShortcut = true;
    choices.quickLaunch = true;
    return choices;
}

InstallChoices CMainWnd::CustomChoices() const {
    InstallChoices choices;
    choices.installFolder = CustomInstallFolder();
    choices.desktopShortcut = IsSelected(createDSCb_);
    choices.quickLaunch = IsSelected(createQSCb_);
    return choices;
}

// A null option counts as not selected, which is how the optional serviceCb_ is read.
bool CMainWnd::IsSelected(SkinOption* option) const {
    return option && option->IsSelected();
}

void CMainWnd::ShowControl(SkinControl* control, bool visible) {
    if (control) control->SetVisible(visible);
}

void CMainWnd::EnableControl(SkinControl* control, bool enabled) {
    if (control) control->SetEnabled(enabled);
}
