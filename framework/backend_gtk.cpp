// The GTK backend: one undecorated GtkWindow per skinned window, painted with cairo in its
// "draw" handler; input, close requests, moves, resizes, state changes and focus are turned
// into the framework's calls. Text input goes through a GtkIMContext while an edit box has
// the focus. Shadows are click-through RGBA windows, only on a composited screen. The folder
// chooser is GTK's select-folder dialog, fitted to the screen.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/accessible_gtk.h"
#include "framework/backend.h"
#include "framework/parse.h"
#include "framework/window.h"
#include "platform/shell.h"

namespace framework {

void StackPopupBelow(GdkWindow* popup, GdkWindow* owner);                       // backend_gtk_x11.cpp
void SetPendingMap(GdkWindow* window, bool pending, bool place, int x, int y);  // backend_gtk_x11.cpp
struct FrameWatch;
FrameWatch* WatchFrame(FrameWatch* watch, GdkWindow* window, void (*moved)(void*), void* data);
void StopFrameWatch(FrameWatch* watch);

namespace {

Key MapKey(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Escape:
            return Key::Escape;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return Key::Return;
        case GDK_KEY_BackSpace:
            return Key::Backspace;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:  // Shift+Tab on most keyboard maps
            return Key::Tab;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            return Key::Delete;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return Key::Left;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return Key::Right;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return Key::Up;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return Key::Down;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home:
            return Key::Home;
        case GDK_KEY_End:
        case GDK_KEY_KP_End:
            return Key::End;
        case GDK_KEY_space:
            return Key::Space;
        case GDK_KEY_F4:
            return Key::F4;
        case GDK_KEY_a:
        case GDK_KEY_A:
            return Key::A;
        case GDK_KEY_c:
        case GDK_KEY_C:
            return Key::C;
        case GDK_KEY_v:
        case GDK_KEY_V:
            return Key::V;
        case GDK_KEY_x:
        case GDK_KEY_X:
            return Key::X;
        case GDK_KEY_y:
        case GDK_KEY_Y:
            return Key::Y;
        case GDK_KEY_z:
        case GDK_KEY_Z:
            return Key::Z;
        default:
            return Key::None;
    }
}

// The window system of the default display: X11 (directly or through XWayland) lets a program
// place its windows and stack popups; elsewhere (Wayland) the compositor places them.
bool OnX11() {
    GdkDisplay* display = gdk_display_get_default();
    return display && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

unsigned MapModifiers(guint state) {
    unsigned m = 0;
    if (state & GDK_SHIFT_MASK) m |= kModShift;
    if (state & GDK_CONTROL_MASK) m |= kModControl;
    if (state & GDK_MOD1_MASK) m |= kModAlt;
    return m;
}

GdkPixbuf* PixbufFromSurface(cairo_surface_t* s) {
    return gdk_pixbuf_get_from_surface(s, 0, 0, cairo_image_surface_get_width(s),
                                       cairo_image_surface_get_height(s));
}

class GtkNativeWindow : public NativeWindow {
public:
    GtkNativeWindow(SkinWindowBase* owner, int width, int height) : window_(owner) {
        // A window whose accessible shows its controls to assistive technology.
        widget_ = NewAccessibleWindow(owner);
        g_object_ref_sink(widget_);
        GtkWindow* win = GTK_WINDOW(widget_);
        // Window managers and docks tell the installer's windows apart by their class: the
        // skin window's name (MainWnd, MessageBox1Wnd, ...).
        const std::string wmClass = ToUtf8(owner->GetWindowClassName());
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!wmClass.empty()) gtk_window_set_wmclass(win, wmClass.c_str(), wmClass.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        // Where the program cannot place its windows, the compositor centres them.
        if (!OnX11()) gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_window_set_decorated(win, FALSE);
        gtk_window_set_resizable(win, FALSE);
        gtk_window_set_default_size(win, width, height);
        gtk_widget_set_size_request(widget_, width, height);
        gtk_widget_set_app_paintable(widget_, TRUE);
        gtk_widget_add_events(widget_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                           GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                           GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_STRUCTURE_MASK |
                                           GDK_FOCUS_CHANGE_MASK);
        rect_ = Rect{0, 0, width, height};
        im_ = gtk_im_multicontext_new();
        g_signal_connect(im_, "commit", G_CALLBACK(OnCommit), this);
        g_signal_connect(widget_, "draw", G_CALLBACK(OnDraw), this);
        g_signal_connect(widget_, "motion-notify-event", G_CALLBACK(OnMotion), this);
        g_signal_connect(widget_, "button-press-event", G_CALLBACK(OnButtonPress), this);
        g_signal_connect(widget_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
        g_signal_connect(widget_, "leave-notify-event", G_CALLBACK(OnLeave), this);
        g_signal_connect(widget_, "key-press-event", G_CALLBACK(OnKeyPress), this);
        g_signal_connect(widget_, "key-release-event", G_CALLBACK(OnKeyRelease), this);
        g_signal_connect(widget_, "delete-event", G_CALLBACK(OnDelete), this);
        g_signal_connect(widget_, "configure-event", G_CALLBACK(OnConfigure), this);
        g_signal_connect(widget_, "window-state-event", G_CALLBACK(OnWindowState), this);
        g_signal_connect(widget_, "map-event", G_CALLBACK(OnMap), this);
        g_signal_connect(widget_, "unmap-event", G_CALLBACK(OnUnmap), this);
        g_signal_connect(widget_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
        g_signal_connect(widget_, "focus-out-event", G_CALLBACK(OnFocusOut), this);
        g_signal_connect(widget_, "realize", G_CALLBACK(OnRealize), this);
        g_signal_connect(widget_, "grab-broken-event", G_CALLBACK(OnGrabBroken), this);
        g_signal_connect(widget_, "notify::scale-factor", G_CALLBACK(OnScaleFactor), this);
        SetBeforeMap(widget_, &GtkNativeWindow::BeforeMap, this);
    }

    ~GtkNativeWindow() override {
        SetBeforeMap(widget_, nullptr, nullptr);
        StopFrameWatch(frameWatch_);
        if (owner_) g_object_remove_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
        g_signal_handlers_disconnect_by_data(widget_, this);
        g_signal_handlers_disconnect_by_data(im_, this);
        gtk_im_context_set_client_window(im_, nullptr);
        g_object_unref(im_);
        gtk_widget_destroy(widget_);
        g_object_unref(widget_);
    }

    void* Handle() override { return widget_; }
    void SetTitle(const std::string& utf8) override {
        gtk_window_set_title(GTK_WINDOW(widget_), utf8.c_str());
    }
    void Show(bool show) override {
        if (show) {
            gtk_widget_show(widget_);
            gtk_window_present(GTK_WINDOW(widget_));
        } else {
            gtk_widget_hide(widget_);
        }
    }
    bool IsVisible() const override { return gtk_widget_get_visible(widget_); }
    void Resize(int width, int height) override {
        gtk_widget_set_size_request(widget_, width, height);
        gtk_window_resize(GTK_WINDOW(widget_), width, height);
    }
    void Move(int x, int y) override {
        placed_ = true;
        requested_ = Point{x, y};
        gtk_window_move(GTK_WINDOW(widget_), x, y);
        int w = rect_.Width(), h = rect_.Height();
        rect_ = Rect{x, y, x + w, y + h};
    }
    Rect GetWindowRect() const override { return rect_; }
    bool IsPositionKnown() const override { return positionKnown_; }
    bool IsMinimized() const override { return minimized_; }
    bool IsMaximized() const override { return maximized_; }
    void Minimize() override { gtk_window_iconify(GTK_WINDOW(widget_)); }
    void Restore() override {
        gtk_window_deiconify(GTK_WINDOW(widget_));
        gtk_window_unmaximize(GTK_WINDOW(widget_));
    }
    void BringToFront() override { gtk_window_present(GTK_WINDOW(widget_)); }
    void SetShape(const std::vector<std::pair<int, int>>& rows) override {
        cairo_region_t* region = cairo_region_create();
        for (size_t y = 0; y < rows.size(); ++y) {
            if (rows[y].second <= rows[y].first) continue;
            cairo_rectangle_int_t r{rows[y].first, static_cast<int>(y), rows[y].second - rows[y].first, 1};
            cairo_region_union_rectangle(region, &r);
        }
        gtk_widget_shape_combine_region(widget_, region);
        cairo_region_destroy(region);
    }
    void Invalidate(const Rect& r) override {
        gtk_widget_queue_draw_area(widget_, r.left, r.top, r.Width(), r.Height());
    }
    void SetInputEnabled(bool enabled) override { gtk_widget_set_sensitive(widget_, enabled); }
    void SetModalFor(NativeWindow* owner) override {
        // Only a window with an owner is a modal dialog; a top-level window's nested loop is
        // not the window manager's business.
        if (!owner) return;
        gtk_window_set_modal(GTK_WINDOW(widget_), TRUE);
        // On X11 the dialog is tied to its owner once it stands where it was placed (over its
        // owner, CenterWindow): a window manager may place a dialog that is transient when
        // mapped by its own rule (weston's at random), while it shows a plain window where the
        // window stands.
        if (owner_) g_object_remove_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
        owner_ = GTK_WINDOW(owner->Handle());
        g_object_add_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
        if (!OnX11() || gtk_widget_get_mapped(widget_))
            gtk_window_set_transient_for(GTK_WINDOW(widget_), owner_);
    }
    void BeginMoveDrag(Point) override {
        // On X11 the window moves itself while the button is held (the press's implicit grab
        // brings every motion here): a window manager's own move reports nothing until the
        // button is released, so the shadow and anything else that follows the window would
        // lag behind. Where the program cannot place windows, the compositor moves it.
        if (OnX11()) {
            dragging_ = true;
            dragRootX_ = lastRootX_;
            dragRootY_ = lastRootY_;
            gtk_window_get_position(GTK_WINDOW(widget_), &dragLeft_, &dragTop_);
            return;
        }
        gtk_window_begin_move_drag(GTK_WINDOW(widget_), static_cast<gint>(lastButton_),
                                   static_cast<gint>(lastRootX_), static_cast<gint>(lastRootY_), lastTime_);
    }
    void SetIcons(cairo_surface_t* big, cairo_surface_t* small) override {
        GList* list = nullptr;
        list = g_list_append(list, PixbufFromSurface(big));
        list = g_list_append(list, PixbufFromSurface(small));
        gtk_window_set_icon_list(GTK_WINDOW(widget_), list);
        g_list_free_full(list, g_object_unref);
    }
    void SetTextInputFocus(bool focused, const Rect& caret) override {
        textFocus_ = focused;
        if (focused) {
            gtk_im_context_focus_in(im_);
            cairo_rectangle_int_t area{caret.left, caret.top, std::max(1, caret.Width()), caret.Height()};
            gtk_im_context_set_cursor_location(im_, &area);
        } else {
            gtk_im_context_focus_out(im_);
            gtk_im_context_reset(im_);
        }
    }

private:
    // On X11 a window that was placed (Move) stands at its place on the X server itself when
    // it asks to be mapped: some window managers place a window by where it stood at its map
    // request and drop the position of every configure request (weston's XWayland manager
    // even moves it to its frame margin then). Until then it is override-redirect
    // (OnRealize), so nothing of GTK's set-up goes to the window manager as a request.
    static void BeforeMap(void* data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        GdkWindow* window = gtk_widget_get_window(self->widget_);
        if (window && OnX11()) SetPendingMap(window, false, self->placed_, self->rect_.left, self->rect_.top);
    }
    static void FrameMoved(void* data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->LearnPosition(Point{self->rect_.left, self->rect_.top}, self->rect_.Width(),
                            self->rect_.Height());
    }
    static void OnRealize(GtkWidget* w, GtkNativeWindow* self) {
        if (OnX11()) SetPendingMap(gtk_widget_get_window(w), true, false, 0, 0);
        gtk_im_context_set_client_window(self->im_, gtk_widget_get_window(w));
        OnScaleFactor(w, nullptr, self);
    }
    // GDK's scale factor (GDK_SCALE, or the monitor's) picks the skin's 2x pictures.
    static void OnScaleFactor(GtkWidget* w, GParamSpec*, GtkNativeWindow* self) {
        self->window_->GetManager().SetScaleFactor(gtk_widget_get_scale_factor(w));
    }
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, GtkNativeWindow* self) {
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        Rect dirty{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 + 0.999),
                   static_cast<int>(y2 + 0.999)};
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        self->window_->NativeDraw(cr, dirty);
        return TRUE;
    }
    // A caption drag: the window to where the pointer has gone since the press, reported as a
    // move at once (the window manager's configure event follows later with the same place).
    void DragTo(double rootX, double rootY) {
        const int x = dragLeft_ + static_cast<int>(std::lround(rootX - dragRootX_));
        const int y = dragTop_ + static_cast<int>(std::lround(rootY - dragRootY_));
        if (x == rect_.left && y == rect_.top) return;
        Move(x, y);
        window_->NativeEvent(kWmMove, 0, (x & 0xFFFF) | ((y & 0xFFFF) << 16));
    }
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, GtkNativeWindow* self) {
        if (self->dragging_) {
            self->DragTo(e->x_root, e->y_root);
            return TRUE;
        }
        self->window_->NativeMouseMove(Point{static_cast<int>(e->x), static_cast<int>(e->y)});
        return TRUE;
    }
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, GtkNativeWindow* self) {
        if (e->button == 2 && e->type == GDK_BUTTON_PRESS)  // the middle button pastes the primary selection
            self->window_->NativeMiddleButtonDown(Point{static_cast<int>(e->x), static_cast<int>(e->y)});
        if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return TRUE;
        self->lastButton_ = e->button;
        self->lastRootX_ = e->x_root;
        self->lastRootY_ = e->y_root;
        self->lastTime_ = e->time;
        self->window_->NativeButtonDown(Point{static_cast<int>(e->x), static_cast<int>(e->y)});
        return TRUE;
    }
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, GtkNativeWindow* self) {
        if (e->button == 1 && self->dragging_) {
            self->DragTo(e->x_root, e->y_root);
            self->dragging_ = false;
            self->window_->NativeEvent(kWmExitSizeMove, 0, 0);
            return TRUE;
        }
        if (e->button == 1)
            self->window_->NativeButtonUp(Point{static_cast<int>(e->x), static_cast<int>(e->y)});
        return TRUE;
    }
    static gboolean OnGrabBroken(GtkWidget*, GdkEventGrabBroken*, GtkNativeWindow* self) {
        if (self->dragging_) {  // another grab took the pointer: the drag ends where it is
            self->dragging_ = false;
            self->window_->NativeEvent(kWmExitSizeMove, 0, 0);
        }
        return FALSE;
    }
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, GtkNativeWindow* self) {
        self->window_->NativeMouseLeave();
        return TRUE;
    }
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, GtkNativeWindow* self) {
        unsigned mods = MapModifiers(e->state);
        Key key = MapKey(e->keyval);
        // Keys the framework acts on go to it first, so Escape, Return, Tab and the edit keys
        // keep their meaning; printable input (letters without Ctrl, Space) goes to the input
        // method of a focused edit box.
        bool letter = key >= Key::A && key <= Key::Z;
        bool editingKey = key != Key::None && key != Key::Space && !(letter && !(mods & kModControl));
        // While the input method composes (a preedit is shown), every key is its own.
        bool composing = false;
        if (self->textFocus_) {
            gchar* preedit = nullptr;
            gtk_im_context_get_preedit_string(self->im_, &preedit, nullptr, nullptr);
            composing = preedit && *preedit;
            g_free(preedit);
        }
        if (self->textFocus_ && (composing || !editingKey) && gtk_im_context_filter_keypress(self->im_, e))
            return TRUE;
        if (key != Key::None) self->window_->NativeKeyDown(key, mods);
        return TRUE;
    }
    static gboolean OnKeyRelease(GtkWidget*, GdkEventKey* e, GtkNativeWindow* self) {
        if (self->textFocus_) gtk_im_context_filter_keypress(self->im_, e);
        return TRUE;
    }
    static void OnCommit(GtkIMContext*, const gchar* text, GtkNativeWindow* self) {
        self->window_->NativeText(FromUtf8(text ? text : ""));
    }
    static gboolean OnDelete(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
        self->window_->NativeCloseRequest();
        return TRUE;  // the window decides; GTK never destroys it on its own
    }
    // Where the mapped window really is, in root coordinates, asked of the X server. A
    // configure event's own x and y cannot be trusted for that: a window manager's synthetic
    // event may carry the place inside its frame (XWayland under weston does), which would put
    // a dialog's shadow at the screen's top left. False where there is no such answer.
    bool QueryOrigin(Point& origin) const {
        GdkWindow* window = gtk_widget_get_window(widget_);
        if (!OnX11() || !window || !viewable_) return false;
        gdk_window_get_origin(window, &origin.x, &origin.y);
        return true;
    }
    // Takes the window's true place when the window system tells it, else `fallback`, and
    // reports a move when it changed or has just become known.
    void LearnPosition(Point fallback, int width, int height) {
        Point origin = fallback;
        const bool known = QueryOrigin(origin);
        const bool learnt = known && !positionKnown_;
        positionKnown_ = known;
        // A dialog that stands where it was placed is its owner's from now on (SetModalFor).
        if (known && owner_ && (!placed_ || (origin.x == requested_.x && origin.y == requested_.y)) &&
            gtk_window_get_transient_for(GTK_WINDOW(widget_)) != owner_)
            gtk_window_set_transient_for(GTK_WINDOW(widget_), owner_);
        const Rect old = rect_;
        rect_ = Rect{origin.x, origin.y, origin.x + width, origin.y + height};
        if (learnt || rect_.left != old.left || rect_.top != old.top)
            window_->NativeEvent(kWmMove, 0, (rect_.left & 0xFFFF) | ((rect_.top & 0xFFFF) << 16));
    }
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, GtkNativeWindow* self) {
        Rect old = self->rect_;
        self->LearnPosition(Point{e->x, e->y}, e->width, e->height);
        const Rect r = self->rect_;
        if (r.Width() != old.Width() || r.Height() != old.Height())
            self->window_->NativeEvent(kWmSize, kSizeRestored,
                                       (r.Width() & 0xFFFF) | ((r.Height() & 0xFFFF) << 16));
        return FALSE;
    }
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, GtkNativeWindow* self) {
        bool minimized = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        bool maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        if (minimized == self->minimized_ && maximized == self->maximized_) return FALSE;
        self->minimized_ = minimized;
        self->maximized_ = maximized;
        uintptr_t kind = minimized ? kSizeMinimized : maximized ? kSizeMaximized : kSizeRestored;
        const Rect& r = self->rect_;
        self->window_->NativeEvent(kWmSize, kind, (r.Width() & 0xFFFF) | ((r.Height() & 0xFFFF) << 16));
        return FALSE;
    }
    static gboolean OnMap(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
        self->viewable_ = true;
        self->window_->NativeEvent(kWmShowWindow, 1, 0);
        // The window manager moves the frame around the window; each of its moves is a move
        // of the window (the window alone hears nothing of it).
        if (GdkWindow* window = gtk_widget_get_window(self->widget_); window && OnX11())
            self->frameWatch_ = WatchFrame(self->frameWatch_, window, &GtkNativeWindow::FrameMoved, self);
        self->LearnPosition(Point{self->rect_.left, self->rect_.top}, self->rect_.Width(),
                            self->rect_.Height());
        return FALSE;
    }
    static gboolean OnUnmap(GtkWidget*, GdkEvent*, GtkNativeWindow* self) {
        self->positionKnown_ = false;
        self->viewable_ = false;
        self->window_->NativeEvent(kWmShowWindow, 0, 0);
        return FALSE;
    }
    static gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, GtkNativeWindow* self) {
        // A window is activated once the window manager has shown it. A compositor that tells
        // the X server where it put a window only when the window draws again (weston) learns
        // it now, and the frame's move brings the place here (WatchFrame).
        if (self->viewable_) gtk_widget_queue_draw(self->widget_);
        if (self->textFocus_) gtk_im_context_focus_in(self->im_);
        self->window_->NativeEvent(kWmActivate, 1, 0);
        return FALSE;
    }
    static gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, GtkNativeWindow* self) {
        if (self->textFocus_) gtk_im_context_focus_out(self->im_);
        self->window_->NativeEvent(kWmActivate, 0, 0);
        return FALSE;
    }

    SkinWindowBase* window_;
    GtkWidget* widget_;
    GtkIMContext* im_;
    Rect rect_;
    bool minimized_ = false, maximized_ = false, textFocus_ = false;
    bool positionKnown_ = false;  // rect_'s origin is the X server's answer since the last map
    // The X server has mapped the window (its map event came): GTK counts a window mapped from
    // its own request on, while the window manager may still be framing it elsewhere.
    bool viewable_ = false;
    GtkWindow* owner_ = nullptr;  // the modal dialog's owner (SetModalFor), weak
    bool placed_ = false;         // Move was called: the window has a place of ours
    Point requested_;             // the last place Move asked for
    FrameWatch* frameWatch_ = nullptr;
    guint lastButton_ = 1;
    double lastRootX_ = 0, lastRootY_ = 0;
    // A caption drag in progress (X11): the pointer and the window's origin at the press.
    bool dragging_ = false;
    double dragRootX_ = 0, dragRootY_ = 0;
    gint dragLeft_ = 0, dragTop_ = 0;
    guint32 lastTime_ = GDK_CURRENT_TIME;
};

class GtkShadow : public ShadowPopup {
public:
    // An override-redirect popup: the window manager neither frames, stacks nor focuses it, so
    // it can never come between the pointer and its owner. It is kept directly below the owner
    // by hand, and its empty input shape lets every click through.
    explicit GtkShadow(NativeWindow* parent) {
        widget_ = gtk_window_new(GTK_WINDOW_POPUP);
        g_object_ref_sink(widget_);
        GtkWindow* win = GTK_WINDOW(widget_);
        gtk_window_set_decorated(win, FALSE);
        gtk_window_set_accept_focus(win, FALSE);
        gtk_window_set_focus_on_map(win, FALSE);
        // The window type compositors add no shadow, fade or animation of their own to.
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DND);
        if (parent) owner_ = GTK_WIDGET(g_object_ref(static_cast<GtkWidget*>(parent->Handle())));
        GdkScreen* screen = gtk_widget_get_screen(widget_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget_, visual);
        gtk_widget_set_app_paintable(widget_, TRUE);
        g_signal_connect(widget_, "draw", G_CALLBACK(OnDraw), this);
        g_signal_connect(widget_, "realize", G_CALLBACK(OnRealize), this);
    }
    ~GtkShadow() override {
        g_signal_handlers_disconnect_by_data(widget_, this);
        gtk_widget_destroy(widget_);
        g_object_unref(widget_);
        if (owner_) g_object_unref(owner_);
        if (surface_) cairo_surface_destroy(surface_);
    }
    void Show(bool show) override {
        if (show) {
            gtk_widget_show(widget_);
            KeepBelowOwner();
        } else {
            gtk_widget_hide(widget_);
        }
    }
    bool IsVisible() const override { return gtk_widget_get_visible(widget_); }
    void Move(int x, int y) override {
        gtk_window_move(GTK_WINDOW(widget_), x, y);
        KeepBelowOwner();
    }
    void Update(int x, int y, int width, int height, const std::vector<uint32_t>& pixels) override {
        if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * height) return;
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_surface_flush(surface_);
        unsigned char* data = cairo_image_surface_get_data(surface_);
        int stride = cairo_image_surface_get_stride(surface_);
        for (int row = 0; row < height; ++row)
            std::copy_n(pixels.data() + size_t(row) * width, width,
                        reinterpret_cast<uint32_t*>(data + size_t(row) * stride));
        cairo_surface_mark_dirty(surface_);
        gtk_widget_set_size_request(widget_, width, height);
        gtk_window_resize(GTK_WINDOW(widget_), width, height);
        gtk_window_move(GTK_WINDOW(widget_), x, y);
        gtk_widget_queue_draw(widget_);
        KeepBelowOwner();
    }

private:
    // Restacks the popup directly under its owner (the owner's own stacking is the window
    // manager's; this follows it whenever the owner moves, grows or is activated).
    void KeepBelowOwner() {
        GdkWindow* mine = gtk_widget_get_window(widget_);
        GdkWindow* owner = owner_ ? gtk_widget_get_window(owner_) : nullptr;
        if (!mine || !owner || !gtk_widget_get_mapped(widget_) || !OnX11()) return;
        StackPopupBelow(mine, gdk_window_get_toplevel(owner));
    }

    static void OnRealize(GtkWidget* w, GtkShadow*) {
        // Click-through: an empty input shape.
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gtk_widget_get_window(w), empty, 0, 0);
        cairo_region_destroy(empty);
    }
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, GtkShadow* self) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (self->surface_)
            cairo_set_source_surface(cr, self->surface_, 0, 0);
        else
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        return TRUE;
    }
    GtkWidget* widget_;
    GtkWidget* owner_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
};

// --- Folder chooser ----------------------------------------------------------------------

// Keeps Open usable while the chooser shows a folder: accepting with nothing selected takes
// the folder shown, so a folder reached by typing its path (Ctrl+L) or by navigating into it
// can be chosen.
void KeepAcceptUsable(GtkFileChooser* chooser, GtkDialog* dialog) {
    GtkWidget* accept = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    if (accept && current) gtk_widget_set_sensitive(accept, TRUE);
    g_free(current);
}

// A select-folder dialog at most 80 % of the work area, centred over its owner.
std::string RunFolderChooser(GtkWindow* owner, const Rect& workArea, const std::string& title,
                             const std::string& start) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk30", "_Cancel"),
        GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
    g_object_ref_sink(dialog);  // still ours if it is destroyed while it runs
    GtkWindow* window = GTK_WINDOW(dialog);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // At the folder the user has in mind (not the recent files), with Open usable at once.
    const std::string folder = NearestExistingFolder(start);
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_position(window, owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    // The chooser restores the size it last had, which may not fit this screen.
    GdkGeometry limits{};
    limits.max_width = std::max(1, workArea.Width() * 4 / 5);
    limits.max_height = std::max(1, workArea.Height() * 4 / 5);
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MAX_SIZE);
    auto keepUsable = +[](GtkFileChooser* c, gpointer d) { KeepAcceptUsable(c, GTK_DIALOG(d)); };
    g_signal_connect_after(dialog, "current-folder-changed", G_CALLBACK(keepUsable), dialog);
    g_signal_connect_after(dialog, "selection-changed", G_CALLBACK(keepUsable), dialog);

    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(chooser);
        if (!path) path = gtk_file_chooser_get_current_folder(chooser);
        if (path) chosen = path;
        g_free(path);
    }
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return chosen;
}

// -----------------------------------------------------------------------------------------

class GtkBackend : public Backend {
public:
    std::unique_ptr<NativeWindow> CreateNativeWindow(SkinWindowBase* window, NativeWindow*, int width,
                                                     int height) override {
        return std::make_unique<GtkNativeWindow>(window, width, height);
    }
    Rect WorkArea(const NativeWindow* near) const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = nullptr;
        if (near) {
            auto* widget = static_cast<GtkWidget*>(const_cast<NativeWindow*>(near)->Handle());
            if (GdkWindow* w = gtk_widget_get_window(widget))
                monitor = gdk_display_get_monitor_at_window(display, w);
        }
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return Rect{0, 0, 1024, 768};
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        return Rect{area.x, area.y, area.x + area.width, area.y + area.height};
    }
    Size ScreenSize() const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return Size{};
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        return Size{area.width, area.height};
    }
    unsigned StartTimer(uint32_t ms, std::function<void()> tick) override {
        return g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_CONTINUE;
            },
            new std::function<void()>(std::move(tick)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    void StopTimer(unsigned token) override {
        if (token) g_source_remove(token);
    }
    // The clipboard and the primary selection are read and set alike.
    static std::wstring SelectionText(GdkAtom selection) {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(selection));
        std::wstring out = FromUtf8(text ? text : "");
        g_free(text);
        return out;
    }
    static void SetSelectionText(GdkAtom selection, const std::wstring& text) {
        const std::string utf8 = ToUtf8(text);
        gtk_clipboard_set_text(gtk_clipboard_get(selection), utf8.c_str(), static_cast<gint>(utf8.size()));
    }
    std::wstring ClipboardText() override { return SelectionText(GDK_SELECTION_CLIPBOARD); }
    void SetClipboardText(const std::wstring& text) override {
        SetSelectionText(GDK_SELECTION_CLIPBOARD, text);
    }
    std::wstring PrimaryText() override { return SelectionText(GDK_SELECTION_PRIMARY); }
    void SetPrimaryText(const std::wstring& text) override { SetSelectionText(GDK_SELECTION_PRIMARY, text); }
    void ReportLoadFailure(const std::string& utf8) override {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_OK, "%s", utf8.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), platform::ProductTitle().c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    bool ShadowsAvailable() const override {
        // A shadow must be placed beside its owner and stacked under it: only X11 allows that.
        GdkScreen* screen = gdk_screen_get_default();
        return OnX11() && screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
    }
    std::unique_ptr<ShadowPopup> CreateShadowPopup(NativeWindow* parent) override {
        if (!ShadowsAvailable()) return nullptr;
        return std::make_unique<GtkShadow>(parent);
    }
    std::string ChooseFolder(NativeWindow* owner, const std::string& titleUtf8,
                             const std::string& startUtf8) override {
        auto* widget = owner ? static_cast<GtkWidget*>(owner->Handle()) : nullptr;
        GtkWindow* parent = widget && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
        return RunFolderChooser(parent, WorkArea(owner), titleUtf8, startUtf8);
    }
};

}  // namespace

std::unique_ptr<Backend> MakeGtkBackend() {
    // The window places itself (centring, the shadow beside it), which only X11 allows: on a
    // Wayland session it runs through XWayland when there is one, else natively. A backend
    // named in GDK_BACKEND still wins.
    gdk_set_allowed_backends("x11,*");
    if (!g_get_prgname()) g_set_prgname("scrivex-installer");
    // Cairo paints everything: skip GDK's GL probe (the GL drivers, ~50 MiB), unless GDK_GL is set.
    const bool setGl = g_getenv("GDK_GL") == nullptr && g_setenv("GDK_GL", "disable", FALSE);
    const bool initialised = gtk_init_check(nullptr, nullptr);
    // GDK reads it only while initialising; the programs the installer starts get the user's environment.
    if (setGl) g_unsetenv("GDK_GL");
    if (!initialised) return nullptr;
    // The desktop's settings and theme load now, not inside the first window: a caller that
    // started other start-up work on its own thread (the skin archive) overlaps it with this.
    gtk_settings_get_default();
    return std::make_unique<GtkBackend>();
}

}  // namespace framework
