/*
 * Holds one process-wide backend, either GTK or offscreen, and hands it out; queues callbacks on
 * GLib's default main context and drains its pending events; and finds the closest existing folder
 * above an absolute path. GetBackend returns null until InitializeFramework has succeeded once.
 */
#include "framework/backend.h"

#include <glib.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace framework {

std::unique_ptr<Backend> MakeGtkBackend();        // backend_gtk.cpp; nullptr without a display
std::unique_ptr<Backend> MakeOffscreenBackend();  // backend_offscreen.cpp

namespace {
std::unique_ptr<Backend> g_backend;
BackendKind g_kind = BackendKind::Offscreen;
}  // namespace

bool InitializeFramework(BackendKind kind) {
    // Asking again for the active kind keeps the current backend, while a different kind replaces
    // it.
    if (g_backend && g_kind == kind) return true;
    std::unique_ptr<Backend> backend = kind == BackendKind::Gtk ? MakeGtkBackend() : MakeOffscreenBackend();
    // On failure the previous backend and kind stay in place.
    if (!backend) return false;
    g_backend = std::move(backend);
    g_kind = kind;
    return true;
}

BackendKind ActiveBackend() {
    return g_kind;
}

Backend* GetBackend() {
    return g_backend.get();
}

void RunLater(std::function<void()> fn) {
    // The heap copy of fn runs once, because the callback returns G_SOURCE_REMOVE, and the destroy
    // notify then frees it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void RunPending(int maxIterations) {
    // Each iteration is non-blocking, so the loop stops early once nothing was dispatched.
    for (int i = 0; i < maxIterations && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

}  // namespace framework

namespace framework {

std::string NearestExistingFolder(const std::string& pathUtf8) {
    namespace fs = std::filesystem;
    fs::path path = fs::path(pathUtf8).lexically_normal();
    if (pathUtf8.empty() || !path.is_absolute()) return {};
    // For example, "/a/b/missing" with "/a/b" present returns "/a/b"; the walk stops after at most
    // 256 parent steps.
    for (int depth = 0; depth < 256; ++depth) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) return path.string();
        if (!path.has_relative_path()) break;  // the root itself is missing: nothing to open
        path = path.parent_path();
    }
    return {};
}

}  // namespace framework
