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

}  // namespace framework
