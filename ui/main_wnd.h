#pragma once
// CMainWnd: the installer's main window. Four pages in the tab layout "mainTabLt" (0 one-click,
// 1 custom, 2 progress, 3 finished); the user's choices go to the install session (and its
// engine), whose events come back through the window's notice queue, one WM_INSTALL_NOTICE
// message each, handled in order on the window's thread: the session takes its share (reports, progress,
// settings, records), the window shows the result. It also offers to open a previous installation or install
// over it, shows why an installation is refused (product running, folder, disk space, network), runs the
// dialogs, and reports the clicks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "install/install_choices.h"
#include "install/install_notice.h"
#include "ui/skin_frame.h"

class CDownloadInstaller;
class InstallSession;
class SkinControl;
class SkinTabLayout;
class SkinOption;
class SkinEdit;
class SkinProgress;
class SkinCombo;
namespace Utils {
class Thread;
}
namespace platform {
class InstanceMessageListener;
}

// Message numbers the main window handles itself.
constexpr uint32_t kMsgDownloaderStart = 1224;  // WM_USER + 200, sent from outside the installer
constexpr uint32_t WM_INSTALL_NOTICE = 2024;    // WM_USER + 1000: one engine event is queued

// Timer ids on the root control.
constexpr uint32_t kTimerTopShow = 10;      // brings the window to the front after success
constexpr uint32_t kTimerFinishClose = 11;  // closes the window after success

// Dialogs the main window runs: (parent, skin file, text or null, caption or null) -> 0 okBtn,
// 1 cancelBtn or closed without a click, 2 any other closing click.
using MessageBoxRunner = std::function<int(SkinWindowBase* parent, const std::wstring& skinFile,
                                           const std::wstring* text, const std::wstring* caption)>;
// The folder browser: (parent, title) -> the chosen folder, empty when none was chosen.
// Opens at `start` (the folder box's text) or its nearest existing parent.
using FolderBrowser =
    std::function<std::wstring(SkinWindowBase* parent, const std::wstring& title, const std::wstring& start)>;
// The network check run on its own thread before an installation when IsCheckNet is set: a
// Utils::CheckNetwork code (high half 0 when the internet is reachable).
using NetworkCheck = std::function<uint32_t()>;
// Opening a document, an address or a program with the desktop ("open").
using ShellOpener = std::function<void(const std::wstring& target, const std::wstring& folder)>;

// The low-disk tip's text: TextTable entry 104 when the language data has a non-empty one,
// else the window's own message naming the free space (in GiB, two decimals) and the 1 GiB
// an installation needs, so the tip always says why it appears.
std::wstring LowDiskSpaceText(double freeGiB);

class CMainWnd : public CSkinFrame {
public:
    CMainWnd();
    ~CMainWnd() override;

    // --- Window steps. ---
    intptr_t HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    // Alt+F4 and the window manager's close: the close button.
    intptr_t OnSysCommand(uintptr_t command, intptr_t lParam, bool& handled) override;
    void InitWindow() override;
    void OnClick(SkinNotify& msg) override;
    intptr_t HandleCustomMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled) override;
    void Notify(SkinNotify& msg) override;
    std::unique_ptr<SkinControl> CreateControl(std::wstring_view tag) override;
    // One engine event (WM_INSTALL_NOTICE).
    virtual void OnInstallNotice(const InstallNotice& notice);

    // --- Operations. ---
    // Runs the checks (product running, folder, free space), hands the choices with the
    // selected language to the session and starts it (after the network check when IsCheckNet
    // is set). True when started.
    bool StartInstall(InstallChoices choices);
    // Loads the language's texts, fits the labels that show them, and keeps the index applied.
    void ApplyLanguage(int index);
    // The locale of the language combo's item; empty without a language combo.
    std::wstring SelectedLocale() const;

    // Queues an engine event for the window's thread (thread-safe): what the engine's
    // callback does for every event.
    void PostInstallNotice(int32_t code, double value, const std::wstring& text);

    // --- Replaceable services (tests answer the dialogs; other desktops may browse). ---
    void SetMessageBoxRunner(MessageBoxRunner runner) { messageBox_ = std::move(runner); }
    void SetFolderBrowser(FolderBrowser browser) { folderBrowser_ = std::move(browser); }
    void SetShellOpener(ShellOpener opener) { shellOpen_ = std::move(opener); }
    void SetNetworkCheck(NetworkCheck check) { networkCheck_ = std::move(check); }

    // --- State, for the start-up sequence and tests. ---
    CDownloadInstaller* Engine() const;
    int CurrentPage() const;
    const std::wstring& InstallFolder() const;
    bool HasPreviousInstallation() const;
    double CreepingFraction() const;
    int StartupStyle() const { return startupStyle_; }

private:
    void BindControls();
    void SelectPage(int page);
    void UpdateDefaultButton();
    void OnPageChanged();
    void OnSelectChanged(SkinNotify& msg);
    void OnInstallRequest(bool ok);
    void OnCheckNet(uint32_t result);
    void ShowPercent(int percent);
    void FinishInstallation();
    // The close button and the window manager's close: asks first unless the install is done.
    void OnCloseButton();
    void CloseWindow();
    int RunMessageBox(const std::wstring& skinFile, const std::wstring* text, const std::wstring* caption);
    void ShowRunningMessage();
    std::wstring CustomInstallFolder() const;
    // The one-click page's choices (also an installation over a previous one): both shortcuts.
    static InstallChoices OneClickChoices(const std::wstring& folder);
    // The custom page's folder and shortcut boxes.
    InstallChoices CustomChoices() const;
    bool IsSelected(SkinOption* option) const;
    void ShowControl(SkinControl* control, bool visible);
    void EnableControl(SkinControl* control, bool enabled);

    // Controls (null when the skin lacks an optional one).
    SkinTabLayout* mainTab_ = nullptr;
    SkinTabLayout* titleTab_ = nullptr;
    SkinControl* winCtn_ = nullptr;
    SkinControl* titleGrp_ = nullptr;
    SkinControl* defaultInstallBtn_ = nullptr;
    SkinControl* customeBtn_ = nullptr;
    SkinControl* tipLbl_ = nullptr;
    SkinOption* treatyCb_ = nullptr;
    SkinOption* treatyBtn_ = nullptr;
    SkinOption* serviceCb_ = nullptr;
    SkinControl* installDirEdit_ = nullptr;
    SkinControl* chDirBtn_ = nullptr;
    SkinOption* createDSCb_ = nullptr;
    SkinOption* createQSCb_ = nullptr;
    SkinControl* customeInstallBtn_ = nullptr;
    SkinControl* backBtn_ = nullptr;
    SkinControl* progressAnLb_ = nullptr;
    SkinControl* progressLb_ = nullptr;
    SkinProgress* installPrg_ = nullptr;
    SkinControl* installLogo_ = nullptr;
    SkinControl* finishedLbl_ = nullptr;
    SkinControl* openProduceBtn_ = nullptr;
    SkinCombo* languageCombo_ = nullptr;

    // What the package asked for at its end: the product to open, and how.
    std::wstring programToOpen_;
    std::wstring startUrl_;
    int startupStyle_ = 0;
    uint32_t topShowDelay_ = 3000;
    uint32_t finishCloseDelay_ = 0xFFFFFFFFu;
    int startPage_ = 0;
    const std::wstring abValue_ = L"IN";

    MessageBoxRunner messageBox_;
    FolderBrowser folderBrowser_;
    ShellOpener shellOpen_;
    NetworkCheck networkCheck_;

    // Engine events waiting for the window's thread, one WM_INSTALL_NOTICE each.
    NoticeQueue notices_;

    std::unique_ptr<platform::InstanceMessageListener> listener_;
    std::unique_ptr<Utils::Thread> netCheckThread_;
    // The installation and its engine. Destroyed first: the engine's workers post into the
    // queue above until they have ended.
    std::unique_ptr<InstallSession> session_;
};
