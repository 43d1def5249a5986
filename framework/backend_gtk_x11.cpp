// The X11 part of the GTK backend, in a file of its own because Xlib's macros (None, Status)
// clash with the framework's names.
#include <gdk/gdkx.h>

namespace framework {

namespace {

// The ancestor of `window` that is a child of the root: the window manager's frame when the
// window is managed, the window itself when not.
Window TopAncestor(Display* display, Window window) {
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
        if (children) XFree(children);
        if (parent == 0 || parent == root) return window;
        window = parent;
    }
    return window;
}

}  // namespace

// Stacks the override-redirect `popup` directly below `owner`'s top-level (its frame, when a
// window manager frames it). The popup is not managed, so the X server takes the request as
// it is; errors (the owner gone meanwhile) are swallowed.
void StackPopupBelow(GdkWindow* popup, GdkWindow* owner) {
    GdkDisplay* gdkDisplay = gdk_window_get_display(popup);
    if (!GDK_IS_X11_DISPLAY(gdkDisplay) || !GDK_IS_X11_WINDOW(popup) || !GDK_IS_X11_WINDOW(owner)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    gdk_x11_display_error_trap_push(gdkDisplay);
    XWindowChanges changes{};
    changes.sibling = TopAncestor(display, GDK_WINDOW_XID(owner));
    changes.stack_mode = Below;
    XConfigureWindow(display, GDK_WINDOW_XID(popup), CWSibling | CWStackMode, &changes);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

// Follows the window manager's frame around a top-level: the frame is what the window manager
// moves, and a move of it alone sends the window no event of its own.
struct FrameWatch {
    Window frame = 0;  // the top-level's ancestor that is a child of the root (0: none)
    void (*moved)(void*);
    void* data;
};

namespace {

GdkFilterReturn FrameFilter(GdkXEvent* xevent, GdkEvent*, gpointer user) {
    auto* watch = static_cast<FrameWatch*>(user);
    const XEvent* e = static_cast<const XEvent*>(xevent);
    if (e->type == ConfigureNotify && watch->frame != 0 && e->xconfigure.window == watch->frame &&
        e->xconfigure.event == watch->frame)
        watch->moved(watch->data);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

// Starts following the frame of `window` (a mapped top-level), or follows its frame anew
// after a map (a window manager may frame it differently each time). `moved(data)` runs on
// every configure of the frame. Returns the watch to pass again or to StopFrameWatch.
FrameWatch* WatchFrame(FrameWatch* watch, GdkWindow* window, void (*moved)(void*), void* data) {
    GdkDisplay* gdkDisplay = gdk_window_get_display(window);
    if (!GDK_IS_X11_DISPLAY(gdkDisplay) || !GDK_IS_X11_WINDOW(window)) return watch;
    if (!watch) {
        watch = new FrameWatch{0, moved, data};
        gdk_window_add_filter(nullptr, FrameFilter, watch);
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    gdk_x11_display_error_trap_push(gdkDisplay);
    const Window top = TopAncestor(display, GDK_WINDOW_XID(window));
    watch->frame = top == GDK_WINDOW_XID(window) ? 0 : top;  // the window's own moves come to GDK
    if (watch->frame != 0) XSelectInput(display, watch->frame, StructureNotifyMask);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    return watch;
}

void StopFrameWatch(FrameWatch* watch) {
    if (!watch) return;
    gdk_window_remove_filter(nullptr, FrameFilter, watch);
    delete watch;
}

// While a top-level is not mapped yet, it is override-redirect (`pending` true): its moves and
// resizes reach the X server as they are, not as requests to the window manager. Just before
// the map it becomes an ordinary window again (`pending` false), standing at (x, y) when
// `place` is set. A window manager that places a window where it stood at its map request but
// answers every configure request by moving the window to its frame margin (XWayland under
// weston) then shows it at its place; others, which honour the position hint, see the same
// place twice. A window that a window manager left in its frame is not moved. Errors (the
// window gone meanwhile) are swallowed.
void SetPendingMap(GdkWindow* window, bool pending, bool place, int x, int y) {
    GdkDisplay* gdkDisplay = gdk_window_get_display(window);
    if (!GDK_IS_X11_DISPLAY(gdkDisplay) || !GDK_IS_X11_WINDOW(window)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    const Window xid = GDK_WINDOW_XID(window);
    gdk_x11_display_error_trap_push(gdkDisplay);
    // A window shown before may still sit in its old frame: a move would place it in there.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    const bool topLevel = XQueryTree(display, xid, &root, &parent, &children, &count) && parent == root;
    if (children) XFree(children);
    // (x, y) are GDK's units; the X server counts device pixels.
    const int scale = gdk_window_get_scale_factor(window);
    if (place && topLevel) XMoveWindow(display, xid, x * scale, y * scale);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = pending ? True : False;
    XChangeWindowAttributes(display, xid, CWOverrideRedirect, &attributes);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

}  // namespace framework
