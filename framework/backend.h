#pragma once
// The window backends behind one interface: GTK (real windows) and offscreen (a GLib main loop
// and cairo image surfaces, driven by tests). The framework core never includes GTK; only the
// backend sources do.
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/types.h"

class SkinWindowBase;

namespace framework {

enum class BackendKind { Gtk, Offscreen };

// Selects the process's backend; call once before the first window. Gtk initialises GTK and
// returns false when there is no display.
bool InitializeFramework(BackendKind kind);
BackendKind ActiveBackend();

// Runs `fn` on the window thread's loop later (thread-safe). Tests use it to act inside a
// modal loop.
void RunLater(std::function<void()> fn);
// Runs pending loop work without blocking, at most `maxIterations` dispatches.
void RunPending(int maxIterations = 1000);

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual void* Handle() = 0;
    virtual void SetTitle(const std::string& utf8) = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    virtual void Resize(int width, int height) = 0;
    virtual void Move(int x, int y) = 0;
    virtual Rect GetWindowRect() const = 0;  // screen coordinates of the client area
    // Whether GetWindowRect's origin is where the window really is on the screen: the window
    // system has told it since the window was last shown. False until then, and always where
    // the window system never tells a program where its windows are (native Wayland). What is
    // placed beside the window (its shadow) waits for this.
    virtual bool IsPositionKnown() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual bool IsMaximized() const = 0;
    virtual void Minimize() = 0;
    virtual void Restore() = 0;
    virtual void BringToFront() = 0;
    // Rows of the window's shape ([left, right) per row); empty: rectangular.
    virtual void SetShape(const std::vector<std::pair<int, int>>& rows) = 0;
    virtual void Invalidate(const Rect& rect) = 0;
    virtual void SetInputEnabled(bool enabled) = 0;
    virtual void SetModalFor(NativeWindow* owner) = 0;
    virtual void BeginMoveDrag(Point pt) = 0;
    // Icons as decoded ARGB32 surfaces (big, small).
    virtual void SetIcons(cairo_surface_t* big, cairo_surface_t* small) = 0;
    // Text input goes to the input method while a text field has the focus.
    virtual void SetTextInputFocus(bool focused, const Rect& caret) = 0;
};

// A click-through popup that shows a premultiplied ARGB picture under its parent (the window
// shadow). Created only where the screen can show per-pixel alpha.
class ShadowPopup {
public:
    virtual ~ShadowPopup() = default;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    virtual void Move(int x, int y) = 0;
    // Moves the popup to (x, y) in screen coordinates and shows the picture (width x height
    // pixels, top-down rows, premultiplied ARGB).
    virtual void Update(int x, int y, int width, int height, const std::vector<uint32_t>& pixels) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<NativeWindow> CreateNativeWindow(SkinWindowBase* window, NativeWindow* owner,
                                                             int width, int height) = 0;
    virtual Rect WorkArea(const NativeWindow* near) const = 0;
    // The whole primary screen in pixels (what analytics reports as the screen size).
    virtual Size ScreenSize() const = 0;
    virtual unsigned StartTimer(uint32_t ms, std::function<void()> tick) = 0;
    virtual void StopTimer(unsigned token) = 0;
    virtual std::wstring ClipboardText() = 0;
    virtual void SetClipboardText(const std::wstring& text) = 0;
    // The primary selection (X11: the text last selected anywhere, pasted with the middle
    // button); where the window system has none, a selection private to the process.
    virtual std::wstring PrimaryText() = 0;
    virtual void SetPrimaryText(const std::wstring& text) = 0;
    // The load-failure report shown before the process exits with code 1.
    virtual void ReportLoadFailure(const std::string& utf8) = 0;
    virtual bool ShadowsAvailable() const = 0;
    virtual std::unique_ptr<ShadowPopup> CreateShadowPopup(NativeWindow* parent) = 0;
    // The desktop's folder chooser, modal over `owner` (nullptr: none), at most 80 % of the
    // work area and centred over the owner, open at `startUtf8` or its nearest existing parent
    // (NearestExistingFolder; the chooser's own choice when there is none). The chosen folder
    // (the current one when the user accepts with nothing selected), or empty when the user
    // cancelled. Returns after the chooser is gone; runs a nested loop meanwhile.
    virtual std::string ChooseFolder(NativeWindow* owner, const std::string& titleUtf8,
                                     const std::string& startUtf8) = 0;
};

// The folder itself when it exists, else its nearest existing parent; empty for an empty or
// relative path.
std::string NearestExistingFolder(const std::string& pathUtf8);

// The active backend (nullptr before InitializeFramework).
Backend* GetBackend();

}  // namespace framework
