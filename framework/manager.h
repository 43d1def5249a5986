#pragma once
// SkinManager: the display-free heart of a skinned window. It owns the control tree, the fonts
// and the picture cache; lays the tree out; paints it on any cairo context; routes mouse and
// keyboard input to controls (hot, pushed, focused states); runs control timers; and delivers
// notifications to the window's receivers, at once or queued.
//
// Everything but SendNotify(..., async = true) and PostQueued belongs to the window's thread.
#include <cairo.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/control.h"
#include "framework/image.h"
#include "framework/types.h"

namespace framework {
class SkinArchive;
}

// One notification: type name, sender, time stamp, mouse point and two parameters.
struct SkinNotify {
    std::wstring type;
    SkinControl* sender = nullptr;
    uint64_t timestamp = 0;
    framework::Point mouse;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class ISkinNotifyReceiver {
public:
    virtual ~ISkinNotifyReceiver() = default;
    virtual void Notify(SkinNotify& msg) = 0;
};

// Asked for every skin tag the framework does not know; nullptr: the element is skipped.
class ISkinControlFactory {
public:
    virtual ~ISkinControlFactory() = default;
    virtual std::unique_ptr<SkinControl> CreateControl(std::wstring_view tag) = 0;
};

// Sees every key before the focused control; true marks the key handled.
class ISkinKeyFilter {
public:
    virtual ~ISkinKeyFilter() = default;
    virtual bool FilterKey(framework::Key key, unsigned modifiers) = 0;
};

struct SkinFont {
    int id = 0;
    std::wstring family = L"Sans";
    int size = 12;  // character height in pixels
    bool bold = false, underline = false, italic = false;
};

// What the manager needs from the window that shows it. All calls on the window's thread
// except ScheduleQueued, which may come from any thread.
class SkinHost {
public:
    virtual ~SkinHost() = default;
    virtual void HostInvalidate(const framework::Rect& rect) = 0;
    // Runs `tick` every `ms` milliseconds until stopped; returns a token, 0 when timers are
    // driven by hand (the offscreen backend).
    virtual unsigned HostStartTimer(uint32_t ms, std::function<void()> tick) = 0;
    virtual void HostStopTimer(unsigned token) = 0;
    // Queued notifications are waiting: arrange DeliverQueued() on the window's thread.
    virtual void HostScheduleQueued() = 0;
    virtual std::wstring HostClipboardText() = 0;
    virtual void HostSetClipboardText(const std::wstring& /*text*/) {}
    // The primary selection (the text last selected, pasted with the middle button).
    virtual std::wstring HostPrimaryText() { return {}; }
    virtual void HostSetPrimaryText(const std::wstring& /*text*/) {}
    virtual void HostFocusChanged(SkinControl* /*focus*/) {}
};

// The name of a picture's twin for scale factor 2: "@2x" before the extension of the file
// name ("res/a/b.png" -> "res/a/b@2x.png"), or at the end when it has none.
std::wstring HiDpiImageName(std::wstring_view file);

class SkinManager {
public:
    explicit SkinManager(SkinHost* host = nullptr);
    ~SkinManager();
    SkinManager(const SkinManager&) = delete;
    SkinManager& operator=(const SkinManager&) = delete;

    // The tree. The root always fills the client area.
    void AttachRoot(std::unique_ptr<SkinControl> root);
    SkinControl* GetRoot() const { return root_.get(); }
    void ReleaseRoot();  // deletes the tree (timers, focus and queued notifications go with it)
    SkinControl* FindControl(std::wstring_view name) const;
    SkinControl* FindControlAt(framework::Point pt) const;
    void SetClientSize(framework::Size size);
    framework::Size GetClientSize() const { return clientSize_; }

    // Fonts: id -1 or an unknown id gives the default font (the one marked default, else the
    // first, else a built-in 12-pixel sans).
    void AddFont(const SkinFont& font, bool isDefault);
    const SkinFont& GetFont(int id) const;

    // Pictures: looked up in the archive first (when the skin came from one), then under the
    // resource folder on disk, then as a path on disk. Decoded once per (name, mask); archive
    // entries with the same content (one picture under several names) are decoded once.
    // At a scale factor of 2 and more the picture's "@2x" twin (HiDpiImageName) is taken when
    // the skin has one: it is drawn in the same units with twice the pixels. Without a twin,
    // the 1x picture is stretched.
    void SetImageSources(const framework::SkinArchive* archive, std::string resourceFolder);
    const std::string& GetResourceFolder() const { return resourceFolder_; }
    std::shared_ptr<framework::SkinImage> GetImage(std::wstring_view file, std::optional<uint32_t> mask);
    // The window's device pixels per unit (GDK's scale factor); 1 unless the backend says.
    // A change repaints the window with the pictures of the new scale.
    void SetScaleFactor(int scale);
    int GetScaleFactor() const { return scaleFactor_; }

    // Layout and painting.
    void NeedUpdate();
    void Invalidate(const framework::Rect& rect);
    void Invalidate();
    void EnsureLayout();
    void Paint(cairo_t* cr, const framework::Rect& dirty);
    // Renders the whole client area into a new ARGB32 surface (caller destroys it).
    cairo_surface_t* RenderToSurface();

    // Text, with %{n} tokens substituted. width > 0 wraps multi-line text at that width.
    framework::Size MeasureText(std::wstring_view text, int font, unsigned style, int width = 0) const;
    void DrawText(cairo_t* cr, const framework::Rect& rect, std::wstring_view text, int font,
                  framework::Color color, unsigned style, bool substitute = true) const;
    // One line of text as written (no substitution): x of the caret before character `index`,
    // and the character index nearest to x.
    int TextCaretX(std::wstring_view text, int font, size_t index) const;
    size_t TextIndexAt(std::wstring_view text, int font, int x) const;
    // The faces that draw one line of text in the font, in order of first use.
    std::vector<std::string> TextFaces(std::wstring_view text, int font) const;
    std::wstring ClipboardText() const { return host_ ? host_->HostClipboardText() : std::wstring(); }
    void SetClipboardText(const std::wstring& text) const {
        if (host_) host_->HostSetClipboardText(text);
    }
    std::wstring PrimaryText() const { return host_ ? host_->HostPrimaryText() : std::wstring(); }
    void SetPrimaryText(const std::wstring& text) const {
        if (host_) host_->HostSetPrimaryText(text);
    }

    // Input, in window coordinates. OnKeyDown returns whether the key was handled.
    void OnMouseMove(framework::Point pt);
    void OnMouseLeave();
    void OnButtonDown(framework::Point pt);
    void OnButtonUp(framework::Point pt);
    // The middle button: the control under it gets a MiddleButtonDown (an edit box pastes the
    // primary selection there); a focusable one takes the focus first.
    void OnMiddleButtonDown(framework::Point pt);
    // Keys go to the key filters, then to the focused control. Tab and Shift+Tab move the focus
    // over the shown, enabled, focusable controls in tree (reading) order and make the focus
    // mark visible; Return that the focused control leaves alone activates the default button.
    bool OnKeyDown(framework::Key key, unsigned modifiers);
    void OnText(std::wstring_view text);
    void SetFocus(SkinControl* control);
    SkinControl* GetFocus() const { return focus_; }
    // Moves the focus to the next (or previous) control of the Tab order, wrapping around.
    void MoveFocus(bool forward);
    // The controls Tab visits, in order (after laying the window out).
    std::vector<SkinControl*> FocusOrder();
    // The focus mark is drawn once the keyboard has moved the focus (as desktops do).
    bool IsFocusMarkShown() const { return focusMarkShown_; }
    // The button Return activates when the focused control does not take Return itself
    // (nullptr: none). It must be a button of this window's tree.
    void SetDefaultButton(SkinControl* button) { defaultButton_ = button; }
    SkinControl* GetDefaultButton() const { return defaultButton_; }
    SkinControl* GetHot() const { return hot_; }
    void AddKeyFilter(ISkinKeyFilter* filter) { keyFilters_.push_back(filter); }
    framework::Point LastMousePoint() const { return lastMouse_; }

    // Timers per (control, id). Setting a pair that runs re-arms it with the new interval.
    // A timer ticks only while its control is shown (it and every container above it are
    // visible): hiding the control or a container above it stops the host's timer, showing
    // it again starts it anew, so a hidden page wakes nobody.
    bool SetTimer(SkinControl* control, uint32_t id, uint32_t ms);
    bool KillTimer(SkinControl* control, uint32_t id);
    void KillTimers(SkinControl* control);
    void KillAllTimers();
    // Set and not killed (it may be waiting for its control to be shown).
    bool HasTimer(SkinControl* control, uint32_t id) const;
    // Set and ticking: its control is shown.
    bool IsTimerRunning(SkinControl* control, uint32_t id) const;
    std::optional<uint32_t> TimerInterval(SkinControl* control, uint32_t id) const;
    // One tick of a running timer (what the host's timer does; tests call it directly). False,
    // and nothing happens, for a timer that is not running.
    bool FireTimer(SkinControl* control, uint32_t id);
    // A control of the tree was shown or hidden: timers start or stop to match.
    void VisibilityChanged();

    // Notifications. Immediate: delivered to every receiver before this returns. Queued: kept
    // and delivered later on the window's thread by DeliverQueued (any thread may queue).
    void AddNotifier(ISkinNotifyReceiver* receiver) { notifiers_.push_back(receiver); }
    void SendNotify(SkinControl* sender, std::wstring_view type, uintptr_t wParam = 0, intptr_t lParam = 0,
                    bool async = false);
    void SendNotify(SkinNotify& msg, bool async = false);
    void DeliverQueued();
    size_t QueuedCount() const;

    // Controls tell the manager they go away (clears hot, pushed, focus, timers, queued).
    void ControlRemoved(SkinControl* control);

    // Accessibility: the observer (set by the backend once an assistive tool asks for the
    // window, nullptr again when it goes) hears of every change controls report.
    void SetAccessibleObserver(framework::AccessibleObserver* observer) { accessible_ = observer; }
    framework::AccessibleObserver* GetAccessibleObserver() const { return accessible_; }
    void AccessibleChanged(SkinControl* control, framework::AccessibleChange change) {
        if (accessible_) accessible_->ControlChanged(control, change);
    }
    // The controls a screen reader sees, in reading (tree) order: shown, with a role.
    std::vector<SkinControl*> AccessibleControls();
    // Shown: the control and every container above it are visible.
    static bool IsControlShown(const SkinControl* control);

    static uint64_t NowMs();

private:
    // One picture file at a scale (pixels per unit), cached; nullptr when there is none.
    std::shared_ptr<framework::SkinImage> LoadImage(std::wstring_view file, std::optional<uint32_t> mask,
                                                    int scale);
    void PaintFocusMark(cairo_t* cr);
    struct TimerKey {
        SkinControl* control;
        uint32_t id;
        bool operator<(const TimerKey& o) const {
            return control != o.control ? std::less<SkinControl*>()(control, o.control) : id < o.id;
        }
    };
    struct TimerInfo {
        uint32_t interval;
        unsigned token;  // the host's timer while running (0 where timers are driven by hand)
        bool running;
    };
    void StartHostTimer(const TimerKey& key, TimerInfo& info);
    void StopHostTimer(TimerInfo& info);

    SkinHost* host_;
    std::unique_ptr<SkinControl> root_;
    framework::Size clientSize_;
    bool needLayout_ = true;
    std::map<int, SkinFont> fonts_;
    int defaultFont_ = -1;
    SkinFont builtinFont_;
    const framework::SkinArchive* archive_ = nullptr;
    std::string resourceFolder_;
    int scaleFactor_ = 1;
    std::map<std::wstring, std::shared_ptr<framework::SkinImage>> images_;
    std::map<std::tuple<const std::string*, std::optional<uint32_t>, int>,
             std::shared_ptr<framework::SkinImage>>
        archiveImages_;  // by the archive's bytes, mask and scale
    SkinControl* focus_ = nullptr;
    SkinControl* defaultButton_ = nullptr;
    bool focusMarkShown_ = false;
    SkinControl* hot_ = nullptr;
    SkinControl* captured_ = nullptr;
    framework::Point lastMouse_;
    std::vector<ISkinKeyFilter*> keyFilters_;
    std::map<TimerKey, TimerInfo> timers_;
    std::vector<ISkinNotifyReceiver*> notifiers_;
    framework::AccessibleObserver* accessible_ = nullptr;
    mutable std::mutex queueLock_;
    std::deque<SkinNotify> queue_;
};
