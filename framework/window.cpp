/*
 * Implements the skinned window: it reads the skin XML from the embedded archive or from disk,
 * builds the control tree with LoadSkinXml and creates the native window through the backend. Each
 * window gets a serial and is listed in g_live while its native window exists. Posted messages and
 * queued notifications run later from GLib idle callbacks and reach the window only if that serial
 * is still listed. SendMessage runs the hooks and then HandleMessage. ShowModal runs a nested
 * GMainLoop that DestroyWindow quits. Backend input goes to the manager only while the window is
 * enabled.
 */
#include "framework/window.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "framework/backend.h"
#include "framework/edit.h"
#include "framework/parse.h"
#include "framework/resources.h"
#include "framework/skin_archive.h"

using namespace framework;

namespace {

// g_liveLock guards g_live. Serials only grow, so a serial left in a stale posted message can
// never match a newer window.
std::mutex g_liveLock;
std::map<uint64_t, SkinWindowBase*> g_live;  // serial -> window, for posted work
std::atomic<uint64_t> g_nextSerial{1};
std::mutex g_rootLock;
std::string g_resourceRoot;

// 4 << 20 bytes, that is 4 MiB. LoadSkin checks it after reading a loose file.
constexpr std::streamsize kMaxSkinFileBytes = 4 << 20;

SkinWindowBase* LiveWindow(uint64_t serial) {
    std::lock_guard<std::mutex> g(g_liveLock);
    auto it = g_live.find(serial);
    return it == g_live.end() ? nullptr : it->second;
}

struct PostedMessage {
    uint64_t serial;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

// GLib runs this once, since G_SOURCE_REMOVE ends the source. The destroy notify given in
// PostMessage then deletes the PostedMessage, whether or not the window still existed.
gboolean DeliverPosted(gpointer data) {
    auto* posted = static_cast<PostedMessage*>(data);
    if (SkinWindowBase* window = LiveWindow(posted->serial))
        window->SendMessage(posted->msg, posted->wParam, posted->lParam);
    return G_SOURCE_REMOVE;
}

gboolean DeliverQueuedNotifications(gpointer data) {
    // The serial travels in the pointer value itself, so nothing is allocated or freed.
    auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
    if (SkinWindowBase* window = LiveWindow(serial)) window->GetManager().DeliverQueued();
    return G_SOURCE_REMOVE;
}

// Whether the window at `pt` is a control that takes clicks itself (not a drag area).
bool IsActiveControl(SkinControl* control) {
    return control && (control->GetInterface(L"Button") || control->GetInterface(L"Edit"));
}

// Shows the text through the backend first, then prints it to stderr and exits with code 1. It
// never returns.
[[noreturn]] void FailLoad(const std::wstring& skinFile, const char* why) {
    std::string text = "The window layout \"" + ToUtf8(skinFile) + "\" could not be loaded (" + why +
                       "). The installer cannot continue.";
    if (Backend* backend = GetBackend()) backend->ReportLoadFailure(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

}  // namespace

// The window registers itself as its own manager's notifier and key filter, so its controls'
// events reach Notify and FilterKey.
SkinWindowBase::SkinWindowBase() : manager_(this), serial_(g_nextSerial++) {
    manager_.AddNotifier(this);
    manager_.AddKeyFilter(this);
}

SkinWindowBase::~SkinWindowBase() {
    // The native window goes first, which sends kWmDestroy and kWmNcDestroy; only then is the
    // control tree released.
    DestroyWindow();
    manager_.ReleaseRoot();
}

void SkinWindowBase::SetResourceRoot(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_rootLock);
    g_resourceRoot = folder;
}

std::string SkinWindowBase::GetResourceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    if (!g_resourceRoot.empty()) return g_resourceRoot;
    // readlink does not add a terminator, so the string is built from the returned length.
    // Example: "/opt/app/setup" gives "/opt/app/". On failure the result is "./".
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "./";
    std::string exe(buffer, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string SkinWindowBase::GetResourceFolder() {
    // Example: root "/opt/app/" and skin folder "skins\main" give "/opt/app/skins/main/". A skin
    // folder starting with "/" replaces the root. An empty one leaves the root with a trailing
    // slash.
    std::string folder = GetResourceRoot();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string skin = ToUtf8(GetSkinFolder());
    std::replace(skin.begin(), skin.end(), '\\', '/');
    if (!skin.empty() && skin[0] == '/') folder.clear();
    folder += skin;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// ---------------------------------------------------------------- overridable steps

intptr_t SkinWindowBase::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // OnSysCommand may clear handled, and the command then falls through to HandleCustomMessage.
    // kWmClose stores its code before destroying, so ShowModal returns it, and the message never
    // reaches HandleCustomMessage.
    if (msg == kWmSysCommand) {
        bool handled = true;
        intptr_t r = OnSysCommand(wParam, lParam, handled);
        if (handled) return r;
    } else if (msg == kWmClose) {
        modalResult_ = static_cast<int>(wParam);
        DestroyWindow();
        return 0;
    }
    bool handled = false;
    intptr_t r = HandleCustomMessage(msg, wParam, lParam, handled);
    return handled ? r : 0;
}

void SkinWindowBase::OnClick(SkinNotify& msg) {
    if (!msg.sender) return;
    const std::wstring& name = msg.sender->GetName();
    if (name == L"closebtn")
        Close(1);
    else if (name == L"minbtn")
        SendMessage(kWmSysCommand, kScMinimize, 0);
}

intptr_t SkinWindowBase::OnSysCommand(uintptr_t command, intptr_t, bool& handled) {
    handled = true;
    // The low four bits are masked off, so 0xF061 still counts as kScClose. The close code 2
    // matches the one Escape uses. kScMaximize is not handled here.
    switch (command & 0xFFF0) {
        case kScClose:
            SendMessage(kWmClose, 2, 0);
            return 0;
        case kScMinimize:
            Minimize();
            return 0;
        case kScRestore:
            Restore();
            return 0;
        default:
            handled = false;
            return 0;
    }
}

intptr_t SkinWindowBase::HandleCustomMessage(uint32_t, uintptr_t, intptr_t, bool& handled) {
    handled = false;
    return 0;
}

void SkinWindowBase::Notify(SkinNotify& msg) {
    if (msg.type == L"click") OnClick(msg);
}

bool SkinWindowBase::FilterKey(Key key, unsigned modifiers) {
    // Only a bare Escape closes the window; Shift+Escape passes on. Close posts, so the window
    // goes on a later pass of the loop.
    if (key == Key::Escape && modifiers == 0) {
        Close(2);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- life

bool SkinWindowBase::LoadSkin() {
    const std::wstring skinFile = GetSkinFile();
    const SkinArchive* archive = nullptr;
    std::string xml, cacheKey;
    // A missing archive returns false quietly. A missing entry ends the process, and the message
    // says whether the archive was unreadable or simply lacks the file. Only archive skins get a
    // cache key, so loose files are parsed again on every load.
    if (GetResourceType() == kResourceArchive) {
        archive = SkinArchive::ForResource(GetResourceID());
        if (!archive) return false;  // no resource: no control tree, no InitWindow
        std::wstring path = GetSkinFolder();
        // A separator is added only when the folder lacks one. An empty folder looks up the bare
        // file name.
        if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path += L'/';
        const std::string* entry = archive->Find(path + skinFile);
        if (!entry)
            FailLoad(skinFile, archive->IsOpen() ? "not in the skin archive" : "the skin archive is damaged");
        xml = *entry;
        // The key joins the resource id with the normalised name, so the same name in two archives
        // is cached apart.
        cacheKey = std::to_string(GetResourceID()) + ":" + SkinArchive::NormalizeName(path + skinFile);
    } else {
        std::string path = ResolveOnDisk(GetResourceFolder(), skinFile);
        std::ifstream in(path, std::ios::binary);
        // An empty resolved path is forced to fail, so it is reported as "file not found".
        if (path.empty()) in.setstate(std::ios::failbit);
        if (!in) FailLoad(skinFile, "file not found");
        xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (xml.size() > static_cast<size_t>(kMaxSkinFileBytes)) FailLoad(skinFile, "file too large");
    }
    // Images then resolve from the same archive or folder as the XML.
    manager_.SetImageSources(archive, GetResourceFolder());
    SkinLoadResult r = LoadSkinXml(xml, manager_, this, skinInfo_, cacheKey);
    if (r == SkinLoadResult::ParseError) FailLoad(skinFile, "not well-formed XML");
    if (r == SkinLoadResult::NotWindow) FailLoad(skinFile, "no Window element");
    return true;
}

bool SkinWindowBase::Create(SkinWindowBase* owner, std::wstring_view title, uint32_t style,
                            uint32_t exStyle) {
    // A second Create on a live window fails. The skin is loaded before the native window because
    // the skin's size sets the window's size.
    if (native_) return false;
    Backend* backend = GetBackend();
    if (!backend) return false;
    owner_ = owner;
    style_ = style & ~kWsVisible;  // shown by ShowWindow / ShowModal, once placed
    exStyle_ = exStyle;
    if (!LoadSkin()) return false;
    Size size = skinInfo_.size;
    // A zero or negative skin size still gets a 1x1 native window. The manager is given the skin's
    // size unchanged.
    if (size.cx <= 0 || size.cy <= 0) size = {1, 1};
    native_ = backend->CreateNativeWindow(this, owner && owner->native_ ? owner->native_.get() : nullptr,
                                          size.cx, size.cy);
    if (!native_) return false;
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        // The window is listed before InitWindow, so InitWindow can already post messages to it.
        g_live[serial_] = this;
    }
    native_->SetTitle(ToUtf8(title));
    auto rows = ShapeRows();
    bool rectangular = std::all_of(rows.begin(), rows.end(),
                                   [&](const auto& r) { return r.first == 0 && r.second == size.cx; });
    // A shape is set only when some row differs from the full [0, width).
    if (!rectangular) native_->SetShape(rows);
    manager_.SetClientSize(skinInfo_.size);
    InitWindow();
    // InitWindow may have destroyed the window, in which case this is false.
    return native_ != nullptr;
}

void SkinWindowBase::CenterWindow() {
    Backend* backend = GetBackend();
    if (!native_ || !backend) return;
    const NativeWindow* near = owner_ && owner_->native_ ? owner_->native_.get() : native_.get();
    Rect work = backend->WorkArea(near);
    Rect me = native_->GetWindowRect();
    Rect centre = work;
    if (owner_ && owner_->native_ && owner_->native_->IsVisible() && !owner_->native_->IsMinimized())
        centre = owner_->native_->GetWindowRect();
    // Example: work area {0,0,1920,1080}, window 400x300, owner {100,100,900,700} give x = 100 +
    // (800 - 400) / 2 = 300 and y = 250. The clamps below keep it inside the work area; a window
    // wider than the work area ends at work.left.
    int x = centre.left + (centre.Width() - me.Width()) / 2;
    int y = centre.top + (centre.Height() - me.Height()) / 2;
    x = std::max(work.left, std::min(x, work.right - me.Width()));
    y = std::max(work.top, std::min(y, work.bottom - me.Height()));
    native_->Move(x, y);
}

void SkinWindowBase::ShowWindow(bool show) {
    if (!native_) return;
    if (show)
        style_ |= kWsVisible;
    else
        style_ &= ~kWsVisible;
    native_->Show(show);
}

int SkinWindowBase::ShowModal() {
    if (!native_) return -1;
    bool disabledOwner = false;
    // The owner is disabled only if it was enabled, and it is re-enabled afterwards only in that
    // case and only if it is still disabled.
    if (owner_ && owner_->IsWindowAlive() && owner_->IsEnabled()) {
        owner_->SetEnabled(false);
        disabledOwner = true;
    }
    native_->SetModalFor(owner_ && owner_->native_ ? owner_->native_.get() : nullptr);
    ShowWindow(true);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    modalLoop_ = loop;
    inModal_ = true;
    // The loop runs until EndModal, which DestroyWindow calls. If the window went away while it
    // was being shown, the loop is skipped.
    if (native_) g_main_loop_run(loop);
    inModal_ = false;
    modalLoop_ = nullptr;
    g_main_loop_unref(loop);
    if (disabledOwner && owner_ && !owner_->IsEnabled()) owner_->SetEnabled(true);
    return modalResult_;
}

void SkinWindowBase::Close(int code) {
    // The close is queued. When the window is no longer listed, the post fails and nothing
    // happens.
    PostMessage(kWmClose, static_cast<uintptr_t>(code), 0);
}

void SkinWindowBase::EndModal() {
    if (modalLoop_) g_main_loop_quit(static_cast<GMainLoop*>(modalLoop_));
}

void SkinWindowBase::DestroyWindow() {
    // A second call returns here. modalResult_ is left alone, so a direct destroy makes ShowModal
    // return the last close code, or 0.
    if (!native_) return;
    // The owner takes input again before this window goes, so the focus returns to it.
    if (inModal_ && owner_ && owner_->IsWindowAlive() && !owner_->IsEnabled()) {
        owner_->SetEnabled(true);
        owner_->BringToFront();
    }
    // kWmDestroy is sent while the native window still exists. After the erase, pending posts are
    // dropped.
    SendMessage(kWmDestroy, 0, 0);
    manager_.KillAllTimers();
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        g_live.erase(serial_);
    }
    std::unique_ptr<NativeWindow> native = std::move(native_);
    native.reset();
    HandleMessage(kWmNcDestroy, 0, 0);
    CallHooks(kWmNcDestroy, 0, 0);
    EndModal();
}

bool SkinWindowBase::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        // Only the membership check is locked. The destroy notify frees the copy whether it is
        // delivered or dropped.
        if (!g_live.count(serial_)) return false;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, DeliverPosted, new PostedMessage{serial_, msg, wParam, lParam},
                    [](gpointer p) { delete static_cast<PostedMessage*>(p); });
    return true;
}

intptr_t SkinWindowBase::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Hooks run before HandleMessage, so they see a message even when handling it destroys the
    // window.
    CallHooks(msg, wParam, lParam);
    return HandleMessage(msg, wParam, lParam);
}

void* SkinWindowBase::GetHWND() const {
    return native_ ? native_->Handle() : nullptr;
}

bool SkinWindowBase::SetIcon(int resourceId) {
    if (!native_) return false;
    auto bytes = FindResource(kIconResourceType, resourceId);
    auto image = SkinImage::Decode(bytes);
    if (!image) return false;
    // Each size is drawn by stretching the whole image with DrawNineGrid and an empty corner rect.
    // Both surfaces are released here once handed to SetIcons.
    auto scaled = [&](int side) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
        cairo_t* cr = cairo_create(s);
        DrawNineGrid(cr, *image, Rect{0, 0, side, side}, Rect{}, false, false, false, 1.0);
        cairo_destroy(cr);
        return s;
    };
    cairo_surface_t* big = scaled(32);
    cairo_surface_t* small = scaled(16);
    native_->SetIcons(big, small);
    cairo_surface_destroy(big);
    cairo_surface_destroy(small);
    return true;
}

void SkinWindowBase::Minimize() {
    if (native_) native_->Minimize();
}

void SkinWindowBase::Restore() {
    if (native_) native_->Restore();
}

void SkinWindowBase::BringToFront() {
    if (native_) native_->BringToFront();
}

void SkinWindowBase::SetEnabled(bool enabled) {
    // enabled_ gates every Native* input handler below.
    enabled_ = enabled;
    if (native_) native_->SetInputEnabled(enabled);
}

Rect SkinWindowBase::GetWindowRect() const {
    return native_ ? native_->GetWindowRect() : Rect{};
}

bool SkinWindowBase::IsCaptionPoint(Point pt) {
    // Layout comes first so that FindControlAt sees current positions. caption.right is a distance
    // from the right edge. Example: client 500 wide, caption {0,0,0,30} gives x in [0,500) and y
    // in [0,30).
    manager_.EnsureLayout();
    const Rect& c = skinInfo_.caption;
    Size size = manager_.GetClientSize();
    if (pt.x < c.left || pt.x >= size.cx - c.right || pt.y < c.top || pt.y >= c.bottom) return false;
    return !IsActiveControl(manager_.FindControlAt(pt));
}

std::vector<std::pair<int, int>> SkinWindowBase::ShapeRows() const {
    // Example: 10x10 with roundcorner 4x4, so rx = ry = 2. Row 0 gives d = 1.5, dx ≈ 1.32, inset
    // 1, row {1,9}. Row 1 gives d = 0.5, dx ≈ 1.94, inset 1. Rows 2 to 7 are full, and rows 8 and
    // 9 mirror rows 1 and 0. The 1e-9 keeps exact values from rounding up.
    const int w = skinInfo_.size.cx, h = skinInfo_.size.cy;
    std::vector<std::pair<int, int>> rows(static_cast<size_t>(std::max(0, h)), {0, w});
    const int ew = skinInfo_.roundCorner.cx, eh = skinInfo_.roundCorner.cy;
    if (ew < 2 || eh < 2) return rows;  // a corner ellipse this small leaves the rectangle
    const double rx = std::min(ew, w) / 2.0, ry = std::min(eh, h) / 2.0;
    for (int y = 0; y < h; ++y) {
        double d = 0;
        if (y + 0.5 < ry)
            d = ry - (y + 0.5);
        else if (y + 0.5 > h - ry)
            d = (y + 0.5) - (h - ry);
        if (d <= 0) continue;
        double dx = rx * std::sqrt(std::max(0.0, 1.0 - (d / ry) * (d / ry)));
        int inset = static_cast<int>(std::ceil(rx - dx - 1e-9));
        inset = std::clamp(inset, 0, w / 2);
        rows[static_cast<size_t>(y)] = {inset, w - inset};
    }
    return rows;
}

int SkinWindowBase::AddMessageHook(MessageHook hook) {
    // Ids start at 1 and are never reused. Removing an unknown id does nothing.
    hooks_.emplace_back(nextHook_, std::move(hook));
    return nextHook_++;
}

void SkinWindowBase::RemoveMessageHook(int id) {
    std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

void SkinWindowBase::CallHooks(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // A hook added during the call first runs on the next message.
    auto hooks = hooks_;  // a hook may remove itself
    for (auto& [id, hook] : hooks) hook(msg, wParam, lParam);
}

std::vector<SkinWindowBase*> SkinWindowBase::LiveWindows() {
    // The map is ordered by serial, which follows construction order.
    std::lock_guard<std::mutex> g(g_liveLock);
    std::vector<SkinWindowBase*> out;
    for (auto& [serial, window] : g_live) out.push_back(window);
    return out;
}

// ---------------------------------------------------------------- from the backend

void SkinWindowBase::NativeDraw(cairo_t* cr, const Rect& dirty) {
    manager_.Paint(cr, dirty);
    // Paint hooks run after the controls have drawn.
    CallHooks(kWmPaint, 0, 0);
}

void SkinWindowBase::NativeMouseMove(Point pt) {
    if (enabled_) manager_.OnMouseMove(pt);
}

void SkinWindowBase::NativeMouseLeave() {
    if (enabled_) manager_.OnMouseLeave();
}

void SkinWindowBase::NativeButtonDown(Point pt) {
    if (!enabled_ || !native_) return;
    manager_.EnsureLayout();
    // A press inside the caption starts a drag and is not passed to the controls.
    if (IsCaptionPoint(pt)) {
        native_->BeginMoveDrag(pt);
        return;
    }
    manager_.OnButtonDown(pt);
}

void SkinWindowBase::NativeButtonUp(Point pt) {
    if (enabled_) manager_.OnButtonUp(pt);
}

void SkinWindowBase::NativeMiddleButtonDown(Point pt) {
    if (enabled_ && native_) manager_.OnMiddleButtonDown(pt);
}

bool SkinWindowBase::NativeKeyDown(Key key, unsigned modifiers) {
    if (!enabled_) return false;
    // Alt+F4 takes the window manager's close path before any key filter; other modifiers held
    // with Alt still count.
    if (key == Key::F4 && (modifiers & kModAlt)) {
        SendMessage(kWmSysCommand, kScClose, 0);
        return true;
    }
    return manager_.OnKeyDown(key, modifiers);
}

void SkinWindowBase::NativeText(std::wstring_view text) {
    if (enabled_) manager_.OnText(text);
}

void SkinWindowBase::NativeCloseRequest() {
    // Ignored while disabled, so a window whose modal child is open cannot be closed this way.
    if (enabled_) SendMessage(kWmSysCommand, kScClose, 0);
}

void SkinWindowBase::NativeEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    SendMessage(msg, wParam, lParam);
}

// ---------------------------------------------------------------- host

void SkinWindowBase::HostInvalidate(const Rect& rect) {
    if (native_) native_->Invalidate(rect);
}

unsigned SkinWindowBase::HostStartTimer(uint32_t ms, std::function<void()> tick) {
    Backend* backend = GetBackend();
    return backend ? backend->StartTimer(ms, std::move(tick)) : 0;
}

void SkinWindowBase::HostStopTimer(unsigned token) {
    if (Backend* backend = GetBackend()) backend->StopTimer(token);
}

void SkinWindowBase::HostScheduleQueued() {
    // One idle callback per call. It does nothing if the window has gone by then.
    g_idle_add(DeliverQueuedNotifications, reinterpret_cast<gpointer>(static_cast<uintptr_t>(serial_)));
}

std::wstring SkinWindowBase::HostClipboardText() {
    Backend* backend = GetBackend();
    return backend ? backend->ClipboardText() : std::wstring();
}

void SkinWindowBase::HostSetClipboardText(const std::wstring& text) {
    if (Backend* backend = GetBackend()) backend->SetClipboardText(text);
}

std::wstring SkinWindowBase::HostPrimaryText() {
    Backend* backend = GetBackend();
    return backend ? backend->PrimaryText() : std::wstring();
}

void SkinWindowBase::HostSetPrimaryText(const std::wstring& text) {
    if (Backend* backend = GetBackend()) backend->SetPrimaryText(text);
}

void SkinWindowBase::HostFocusChanged(SkinControl* focus) {
    if (!native_) return;
    // Text input is turned on only for an edit control, and the backend gets its caret rectangle
    // along with it.
    auto* edit = focus ? dynamic_cast<SkinEdit*>(focus) : nullptr;
    native_->SetTextInputFocus(edit != nullptr, edit ? edit->CaretRect() : Rect{});
}
