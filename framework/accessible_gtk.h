#pragma once
// The GTK backend's window widget with an accessible that exposes the skinned window's
// controls through ATK (built by GTK only when an assistive tool asks).
typedef struct _GtkWidget GtkWidget;
class SkinWindowBase;

namespace framework {

// A new top-level GtkWindow (a floating reference) for `window`.
GtkWidget* NewAccessibleWindow(SkinWindowBase* window);
// Runs fn(data) whenever the window made by NewAccessibleWindow is about to be mapped: after
// GTK's own size and position requests, before the map request (nullptr fn: nothing).
void SetBeforeMap(GtkWidget* window, void (*fn)(void*), void* data);

}  // namespace framework
