#pragma once
// SkinWindowBase: the base of every skinned window. It creates the native window through the
// active backend (GTK, or offscreen for tests), loads the skin, and offers the overridable
// steps the installer's windows build on. It is also the window's notification receiver,
// custom-control factory and key filter.
//
// Window life: Create -> (skin loaded, factory asked, InitWindow) -> CenterWindow -> ShowModal
// (returns the code given to Close) -> the object is deleted by its owner.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/manager.h"
#include "framework/skin_loader.h"
#include "framework/types.h"

namespace framework {
class NativeWindow;
}

class SkinWindowBase : public ISkinNotifyReceiver,
                       public ISkinControlFactory,
                       public ISkinKeyFilter,
                       protected SkinHost {
public:
    // Resource types: skin files in a folder on disk, or in the archive embedded as a resource.
    static constexpr int kResourceFile = 1;
    static constexpr int kResourceArchive = 4;

    SkinWindowBase();

    // --- Overridable steps, in the order of the base's table of virtual operations. ---
    virtual std::wstring GetWindowClassName() const = 0;
    // Every window message passes here first (close request, system command, posted messages,
    // custom ones). The base handles kWmSysCommand through OnSysCommand and kWmClose by
    // destroying the window; everything else goes to HandleCustomMessage.
    virtual intptr_t HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    ~SkinWindowBase() override;
    // Called once the skin is loaded and the native window exists (not when loading failed).
    virtual void InitWindow() {}
    // "click" notifications. The base closes the window for "closebtn" and minimises it for
    // "minbtn".
    virtual void OnClick(SkinNotify& msg);
    virtual std::wstring GetSkinFolder() { return L""; }
    virtual std::wstring GetSkinFile() = 0;
    virtual int GetResourceType() const { return kResourceArchive; }
    virtual int GetResourceID() const { return 147; }
    // kScClose sends the window a close request (so it reaches HandleMessage like any other);
    // kScMinimize / kScRestore minimise and restore.
    virtual intptr_t OnSysCommand(uintptr_t command, intptr_t lParam, bool& handled);
    virtual intptr_t HandleCustomMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled);

    // --- The three interfaces. ---
    // Default: "click" goes to OnClick; everything else is ignored.
    void Notify(SkinNotify& msg) override;
    std::unique_ptr<SkinControl> CreateControl(std::wstring_view) override { return nullptr; }
    // Default: Escape closes the window (code 2), everything else passes on.
    bool FilterKey(framework::Key key, unsigned modifiers) override;

    // --- Window life. ---
    // Creates the native window (the skin's size wins over any size given), loads the skin,
    // asks the factory, calls InitWindow. False when the skin resource is missing or empty
    // (no control tree, no InitWindow). A skin that cannot be found in the archive or does not
    // parse is reported in a message box and ends the process with exit code 1.
    bool Create(SkinWindowBase* owner, std::wstring_view title, uint32_t style = 0x10CF0000,
                uint32_t exStyle = 0);
    // Centres over the owner (or on the work area when there is none, it is hidden or
    // minimised), kept inside the work area of the owner's (or this window's) monitor.
    void CenterWindow();
    // Shows the window and runs a nested loop until it is destroyed; the owner takes no input
    // meanwhile. Returns the code given to Close.
    int ShowModal();
    // Shows without a loop (the caller runs one).
    void ShowWindow(bool show = true);
    // Posts a close request (kWmClose with the code); the window closes when HandleMessage
    // lets it through.
    void Close(int code = 1);
    // Destroys the native window at once (no close request).
    void DestroyWindow();
    bool IsWindowAlive() const { return native_ != nullptr; }
    // Thread-safe: queues the message for HandleMessage on the window's thread. False when the
    // window no longer exists; a message whose window goes away before delivery is dropped.
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Delivers at once (window's thread only).
    intptr_t SendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // GtkWidget* of the GTK backend; an opaque token on the offscreen backend.
    void* GetHWND() const;
    framework::NativeWindow* GetNativeWindow() const { return native_.get(); }
    // Big and small icons from the ("ICON", id) resource (a PNG); false when it is missing.
    bool SetIcon(int resourceId);
    void Minimize();
    void Restore();
    void BringToFront();
    void SetEnabled(bool enabled);  // a disabled window takes no input
    bool IsEnabled() const { return enabled_; }
    framework::Rect GetWindowRect() const;  // screen coordinates
    uint32_t GetStyle() const { return style_; }
    void SetStyle(uint32_t style) { style_ = style; }
    uint32_t GetExStyle() const { return exStyle_; }
    void SetExStyle(uint32_t style) { exStyle_ = style; }
    SkinWindowBase* GetOwner() const { return owner_; }

    // --- Controls and resources. ---
    SkinManager& GetManager() { return manager_; }
    SkinControl* FindControl(std::wstring_view name) const { return manager_.FindControl(name); }
    SkinControl* GetRoot() const { return manager_.GetRoot(); }
    const SkinWindowInfo& GetSkinInfo() const { return skinInfo_; }
    // The folder on disk where loose skin files are looked for (with a trailing "/"): the
    // resource root (by default the executable's folder) joined with the skin folder.
    std::string GetResourceFolder();
    static void SetResourceRoot(const std::string& folder);
    static std::string GetResourceRoot();
    framework::Size MeasureText(std::wstring_view text, int font, unsigned style) const {
        return manager_.MeasureText(text, font, style);
    }
    bool IsCaptionPoint(framework::Point pt);
    // The window's shape (from roundcorner) as one [left, right) interval per row; an empty
    // row has left >= right.
    std::vector<std::pair<int, int>> ShapeRows() const;

    // Message hooks see every message after HandleMessage (shadows follow their parent here).
    using MessageHook = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;
    int AddMessageHook(MessageHook hook);
    void RemoveMessageHook(int id);

    // --- From the backend (window's thread). ---
    void NativeDraw(cairo_t* cr, const framework::Rect& dirty);
    void NativeMouseMove(framework::Point pt);
    void NativeMouseLeave();
    void NativeButtonDown(framework::Point pt);  // returns after a caption drag has started
    void NativeButtonUp(framework::Point pt);
    void NativeMiddleButtonDown(framework::Point pt);
    bool NativeKeyDown(framework::Key key, unsigned modifiers);
    void NativeText(std::wstring_view text);
    void NativeCloseRequest();                                          // window manager close, Alt+F4
    void NativeEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam);  // move, size, show...

    // Every live window of this process, oldest first (window's thread).
    static std::vector<SkinWindowBase*> LiveWindows();

protected:
    void HostInvalidate(const framework::Rect& rect) override;
    unsigned HostStartTimer(uint32_t ms, std::function<void()> tick) override;
    void HostStopTimer(unsigned token) override;
    void HostScheduleQueued() override;
    std::wstring HostClipboardText() override;
    void HostSetClipboardText(const std::wstring& text) override;
    std::wstring HostPrimaryText() override;
    void HostSetPrimaryText(const std::wstring& text) override;
    void HostFocusChanged(SkinControl* focus) override;

    SkinManager manager_;
    SkinWindowInfo skinInfo_;

private:
    bool LoadSkin();
    void CallHooks(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void EndModal();

    std::unique_ptr<framework::NativeWindow> native_;
    SkinWindowBase* owner_ = nullptr;
    uint64_t serial_;
    uint32_t style_ = 0, exStyle_ = 0;
    bool enabled_ = true;
    bool inModal_ = false;
    int modalResult_ = 0;
    void* modalLoop_ = nullptr;  // GMainLoop*
    std::vector<std::pair<int, MessageHook>> hooks_;
    int nextHook_ = 1;
};
