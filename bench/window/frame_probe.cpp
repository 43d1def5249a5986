// A GTK module (loaded with GTK_MODULES=/absolute/path/to/this.so) that measures the first
// finished frame of a program's window from inside the program, without touching its code.
//
// Once the first toplevel window (GTK_WINDOW_TOPLEVEL: popups such as drop shadows are passed
// over) is mapped, it follows the window's frame clock; at the first "after-paint" it waits for
// the X server to have taken the frame (a round trip), then writes one line
//   frame=SECONDS rss_kb=KB
// to the file named by BENCH_PROBE_OUT (standard error without it) and ends the process.
// With BENCH_PROBE_PNG set, the window's content at that moment is saved there too (after the
// time and memory are taken), to see that the frame measured is the finished one.
// SECONDS counts from BENCH_T0_NS (CLOCK_MONOTONIC nanoseconds, set by whoever started the
// process just before it did so), else from the process's start time in /proc/self/stat.
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool g_followed = false;
bool g_reported = false;

double MonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Seconds since the process started, by the kernel's start time (clock ticks since boot).
double SinceProcessStart() {
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // Fields after the command name, which may itself hold spaces and parentheses.
    const char* p = strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long start = 0;
    // Field 22 is starttime; after ")" come fields 3.. so it is the 20th of those.
    for (int field = 3; field <= 22 && p; ++field) {
        p = strchr(p + 1, ' ');
        if (p && field == 22) start = strtoull(p + 1, nullptr, 10);
    }
    return MonotonicSeconds() - static_cast<double>(start) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SinceStart() {
    const char* t0 = getenv("BENCH_T0_NS");
    if (t0 && *t0) return MonotonicSeconds() - strtoull(t0, nullptr, 10) / 1e9;
    return SinceProcessStart();
}

void OnAfterPaint(GdkFrameClock*, gpointer data) {
    if (g_reported) return;
    g_reported = true;
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(data)));
    const double seconds = SinceStart();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const char* path = getenv("BENCH_PROBE_OUT");
    FILE* out = path && *path ? fopen(path, "w") : stderr;
    if (out) {
        fprintf(out, "frame=%.4f rss_kb=%ld\n", seconds, usage.ru_maxrss);
        fflush(out);
    }
    const char* png = getenv("BENCH_PROBE_PNG");
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(data));
    if (png && *png && window) {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                     gdk_window_get_height(window));
        if (shot) gdk_pixbuf_save(shot, png, "png", nullptr, nullptr);
    }
    _exit(0);
}

gboolean OnMap(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    if (g_followed || count < 1) return FALSE;
    GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(object) || gtk_window_get_window_type(GTK_WINDOW(object)) != GTK_WINDOW_TOPLEVEL)
        return TRUE;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(object));
    if (!clock) return TRUE;
    g_followed = true;
    g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), object);
    gtk_widget_queue_draw(GTK_WIDGET(object));
    return FALSE;  // one window is enough: the hook goes
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    g_type_class_ref(GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnMap, nullptr, nullptr);
}
