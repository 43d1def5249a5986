// The offscreen backend: windows are records and cairo image surfaces; input, timer ticks and
// close requests come from the test driver in framework/offscreen.h.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "framework/backend.h"
#include "framework/offscreen.h"
#include "framework/window.h"

namespace framework {

namespace {

// Screen state shared by the backend and the test-driver setters below. ScreenSize takes the work
// area's right and bottom edges, so by default the screen is 1280 by 800.
Rect g_workArea{0, 0, 1280, 800};
bool g_shadowsAvailable = true;
// The backend's clipboard calls and the offscreen:: driver calls read and write these same
// strings, so text the program copies can be read by a test, and the other way round.
std::wstring g_clipboard;
std::wstring g_primary;
// Holds only the latest load failure; each report overwrites the previous one.
std::string g_lastFailure;
// ChooseFolder answers with g_folderChoice and records its title and start folder in the next two
// strings for the test to read.
std::string g_folderChoice;
std::string g_folderChooserTitle;
std::string g_folderChooserStart;

// Keeps the window's state in a record that StateOf copies out, and reports each change to
// SkinWindowBase as a native message. Sizes and positions are packed as x or width in the low 16
// bits and y or height in the high 16 bits.
class OffscreenWindow : public NativeWindow {
public:
    OffscreenWindow(SkinWindowBase* window, int width, int height) : window_(window) {
        state_.rect = Rect{0, 0, width, height};
    }
    void* Handle() override { return this; }
    void SetTitle(const std::string& utf8) override { state_.title = utf8; }
    void Show(bool show) override {
        // An unchanged visibility sends nothing. Showing also clears the minimized flag and then
        // sends, in order, the show message, a restored size and an activation.
        if (state_.visible == show) return;
        state_.visible = show;
        if (show) state_.minimized = false;
        window_->NativeEvent(kWmShowWindow, show ? 1 : 0, 0);
        if (show) {
            window_->NativeEvent(kWmSize, kSizeRestored, SizeParam());
            window_->NativeEvent(kWmActivate, 1, 0);
        }
    }
    bool IsVisible() const override { return state_.visible; }
    void Resize(int width, int height) override {
        // Left and top stay put, and a restored-size message is sent even when the size is
        // unchanged.
        state_.rect.right = state_.rect.left + width;
        state_.rect.bottom = state_.rect.top + height;
        window_->NativeEvent(kWmSize, kSizeRestored, SizeParam());
    }
    void Move(int x, int y) override {
        int w = state_.rect.Width(), h = state_.rect.Height();
        state_.rect = Rect{x, y, x + w, y + h};
        // Negative coordinates pass as 16-bit two's complement: x = -5 becomes 0xFFFB in the low
        // half.
        window_->NativeEvent(kWmMove, 0, (x & 0xFFFF) | ((y & 0xFFFF) << 16));
    }
    Rect GetWindowRect() const override { return state_.rect; }
    bool IsPositionKnown() const override { return state_.positionKnown; }
    // The window system learns or loses the window's place; learning it reports a move.
    void SetPositionKnown(bool known) {
        // Repeating the same value sends nothing; only the change to known sends a move carrying
        // the current left and top.
        if (state_.positionKnown == known) return;
        state_.positionKnown = known;
        if (known)
            window_->NativeEvent(kWmMove, 0,
                                 (state_.rect.left & 0xFFFF) | ((state_.rect.top & 0xFFFF) << 16));
    }
    bool IsMinimized() const override { return state_.minimized; }
    // This backend has no maximized state.
    bool IsMaximized() const override { return false; }
    void Minimize() override {
        if (state_.minimized) return;
        state_.minimized = true;
        window_->NativeEvent(kWmSize, kSizeMinimized, 0);
    }
    void Restore() override {
        if (!state_.minimized) return;
        state_.minimized = false;
        window_->NativeEvent(kWmSize, kSizeRestored, SizeParam());
    }
    // These calls keep only flags or counts: SetShape stores the number of rows, and SetModalFor
    // sets the modal flag whatever owner it is given.
    void BringToFront() override {}
    void SetShape(const std::vector<std::pair<int, int>>& rows) override { state_.shapeRows = rows.size(); }
    void Invalidate(const Rect&) override {}
    void SetInputEnabled(bool enabled) override { state_.inputEnabled = enabled; }
    void SetModalFor(NativeWindow*) override { state_.modal = true; }
    void BeginMoveDrag(Point) override { state_.dragStarted = true; }
    void SetIcons(cairo_surface_t*, cairo_surface_t*) override { state_.hasIcons = true; }
    void SetTextInputFocus(bool, const Rect&) override {}

    // Public so that StateOf can copy it for the test driver.
    offscreen::WindowState state_;

private:
    intptr_t SizeParam() const {
        // Width 300 and height 200 give 0x012C | 0x00C8 << 16 = 0x00C8012C.
        return (state_.rect.Width() & 0xFFFF) | ((state_.rect.Height() & 0xFFFF) << 16);
    }
    SkinWindowBase* window_;
};

class OffscreenShadow;
std::mutex g_shadowLock;
// Pairs each live shadow with the native window it was created for. The lock guards the list,
// because constructors and destructors change it while ShadowsOf reads it.
std::vector<std::pair<NativeWindow*, OffscreenShadow*>> g_shadows;

// Show and Move only change the record. Update replaces the rectangle and pixels and counts the
// pictures, so a test can tell how often the shadow was redrawn.
class OffscreenShadow : public ShadowPopup {
public:
    explicit OffscreenShadow(NativeWindow* parent) {
        std::lock_guard<std::mutex> g(g_shadowLock);
        g_shadows.emplace_back(parent, this);
    }
    ~OffscreenShadow() override {
        // Removing the entry here keeps ShadowsOf from reading a destroyed shadow.
        std::lock_guard<std::mutex> g(g_shadowLock);
        std::erase_if(g_shadows, [this](const auto& p) { return p.second == this; });
    }
    void Show(bool show) override { state_.visible = show; }
    bool IsVisible() const override { return state_.visible; }
    void Move(int x, int y) override {
        int w = state_.rect.Width(), h = state_.rect.Height();
        state_.rect = Rect{x, y, x + w, y + h};
    }
    void Update(int x, int y, int width, int height, const std::vector<uint32_t>& pixels) override {
        state_.rect = Rect{x, y, x + width, y + height};
        state_.pixels = pixels;
        ++state_.pictures;
    }
    offscreen::ShadowState state_;
};

class OffscreenBackend : public Backend {
public:
    std::unique_ptr<NativeWindow> CreateNativeWindow(SkinWindowBase* window, NativeWindow*, int width,
                                                     int height) override {
        return std::make_unique<OffscreenWindow>(window, width, height);
    }
    Rect WorkArea(const NativeWindow*) const override { return g_workArea; }
    Size ScreenSize() const override { return Size{g_workArea.right, g_workArea.bottom}; }
    // Timer callbacks are never run here; offscreen::FireTimer drives the manager's timers
    // directly instead.
    unsigned StartTimer(uint32_t, std::function<void()>) override { return 0; }
    void StopTimer(unsigned) override {}
    std::wstring ClipboardText() override { return g_clipboard; }
    void SetClipboardText(const std::wstring& text) override { g_clipboard = text; }
    std::wstring PrimaryText() override { return g_primary; }
    void SetPrimaryText(const std::wstring& text) override { g_primary = text; }
    void ReportLoadFailure(const std::string& utf8) override { g_lastFailure = utf8; }
    bool ShadowsAvailable() const override { return g_shadowsAvailable; }
    std::unique_ptr<ShadowPopup> CreateShadowPopup(NativeWindow* parent) override {
        // With shadows turned off, callers get no shadow popup at all.
        if (!g_shadowsAvailable) return nullptr;
        return std::make_unique<OffscreenShadow>(parent);
    }
    std::string ChooseFolder(NativeWindow*, const std::string& titleUtf8,
                             const std::string& startUtf8) override {
        g_folderChooserTitle = titleUtf8;
        // The start folder is recorded after NearestExistingFolder, so the test sees the adjusted
        // path. The answer is whatever SetFolderChoice last stored.
        g_folderChooserStart = NearestExistingFolder(startUtf8);
        return g_folderChoice;
    }
};

OffscreenWindow* Native(SkinWindowBase* window) {
    // Null for a null window or for one whose native window is not an OffscreenWindow. The driver
    // calls below check it first, so they do nothing for such windows.
    return window ? dynamic_cast<OffscreenWindow*>(window->GetNativeWindow()) : nullptr;
}

}  // namespace

std::unique_ptr<Backend> MakeOffscreenBackend() {
    return std::make_unique<OffscreenBackend>();
}

namespace offscreen {

void SetWorkArea(const Rect& area) {
    g_workArea = area;
}
void SetShadowsAvailable(bool available) {
    g_shadowsAvailable = available;
}
void SetClipboardText(const std::wstring& text) {
    g_clipboard = text;
}
std::wstring ClipboardText() {
    return g_clipboard;
}
void SetPrimaryText(const std::wstring& text) {
    g_primary = text;
}
std::wstring PrimaryText() {
    return g_primary;
}
void SetFolderChoice(const std::string& utf8) {
    g_folderChoice = utf8;
}
std::string LastFolderChooserTitle() {
    return g_folderChooserTitle;
}
std::string LastFolderChooserStart() {
    return g_folderChooserStart;
}

void MouseMove(SkinWindowBase* window, Point pt) {
    if (Native(window)) window->NativeMouseMove(pt);
}

void MiddleClick(SkinWindowBase* window, Point pt) {
    if (Native(window)) window->NativeMiddleButtonDown(pt);
}

void Click(SkinWindowBase* window, Point pt) {
    if (!Native(window)) return;
    // The move comes first so the control under the point is hovered before the press. Native is
    // checked again before the release, so no button-up is sent if the window has lost its
    // offscreen native window after the button-down.
    window->NativeMouseMove(pt);
    window->NativeButtonDown(pt);
    if (Native(window)) window->NativeButtonUp(pt);
}

bool ClickControl(SkinWindowBase* window, const std::wstring& name) {
    if (!Native(window)) return false;
    // Layout runs first so that positions are current. The click fails if the control or any
    // ancestor is hidden, or if its rectangle is empty.
    window->GetManager().EnsureLayout();
    SkinControl* control = window->FindControl(name);
    if (!control) return false;
    for (SkinControl* c = control; c; c = c->GetParent())
        if (!c->IsVisible()) return false;
    Rect r = control->GetPos();
    if (r.IsEmpty()) return false;
    // Clicks the centre: a rectangle of (10, 20, 110, 60) is clicked at (60, 40).
    Click(window, Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
}

bool KeyDown(SkinWindowBase* window, Key key, unsigned modifiers) {
    return Native(window) ? window->NativeKeyDown(key, modifiers) : false;
}

void TypeText(SkinWindowBase* window, const std::wstring& text) {
    if (Native(window)) window->NativeText(text);
}

void RequestClose(SkinWindowBase* window) {
    if (Native(window)) window->NativeCloseRequest();
}

bool FireTimer(SkinWindowBase* window, SkinControl* control, uint32_t id) {
    // Unlike the other driver calls, this one does not check Native, so `window` must not be null.
    return window->GetManager().FireTimer(control, id);
}

cairo_surface_t* Render(SkinWindowBase* window) {
    // Through the window's paint path, so paint-time work (a pending shadow update) happens too.
    Size size = window->GetManager().GetClientSize();
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, size.cx), std::max(1, size.cy));
    cairo_t* cr = cairo_create(surface);
    window->NativeDraw(cr, Rect{0, 0, size.cx, size.cy});
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
    // Returns 0 outside the surface, which is the same value as a transparent black pixel.
    // Otherwise it returns cairo's native-endian premultiplied ARGB value.
    cairo_surface_flush(surface);
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
        y >= cairo_image_surface_get_height(surface))
        return 0;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Rows are found through the stride, because cairo may pad each row beyond width × 4 bytes.
    return reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x];
}

Rect ControlRect(SkinWindowBase* window, const std::wstring& name) {
    window->GetManager().EnsureLayout();
    SkinControl* control = window->FindControl(name);
    return control ? control->GetPos() : Rect{};
}

WindowState StateOf(SkinWindowBase* window) {
    OffscreenWindow* native = Native(window);
    // Returns a copy; a window without an offscreen native window yields a default state.
    return native ? native->state_ : WindowState{};
}

void SetPositionKnown(SkinWindowBase* window, bool known) {
    if (OffscreenWindow* native = Native(window)) native->SetPositionKnown(known);
}

std::vector<ShadowState> ShadowsOf(SkinWindowBase* window) {
    std::vector<ShadowState> out;
    NativeWindow* native = window ? window->GetNativeWindow() : nullptr;
    std::lock_guard<std::mutex> g(g_shadowLock);
    // Copies the state of each shadow registered for this window's native window; a null window or
    // native window gives an empty list.
    for (auto& [parent, shadow] : g_shadows)
        if (native && parent == native) out.push_back(shadow->state_);
    return out;
}

std::string LastLoadFailure() {
    return g_lastFailure;
}

}  // namespace offscreen
}  // namespace framework
