/*
 * Opens a target the way a desktop shell would: an absolute path to an executable regular file is
 * launched detached through LaunchDetached, and anything else becomes a URI for GIO's default
 * handler. Separately, a mutex-guarded string holds the product title that SetProductTitle stores
 * and ProductTitle copies out.
 */
#include "platform/shell.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/launch.h"

namespace platform {
namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Starts the program in its own folder and session, detached: nothing is left to reap.
bool StartDetached(const std::string& program) {
    LaunchRequest request;
    request.argv = {program};
    // For "/prog" the last slash is at 0, so the folder is empty and becomes "/".
    request.folder = program.substr(0, program.rfind('/'));
    if (request.folder.empty()) request.folder = "/";
    request.newSession = true;
    return LaunchDetached(request);
}

}  // namespace

bool ShellOpen(const std::string& target) {
    if (target.empty()) return false;
    if (target[0] == '/' && IsExecutableFile(target)) return StartDetached(target);
    std::string uri;
    if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) {
        uri = target;
    } else {
        GError* error = nullptr;
        // Without "://" or a "mailto:" prefix the target is taken as a local path;
        // g_filename_to_uri fails on a relative one, so that returns false.
        gchar* converted = g_filename_to_uri(target.c_str(), nullptr, &error);
        if (!converted) {
            g_clear_error(&error);
            return false;
        }
        uri = converted;
        g_free(converted);
    }
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
}

}  // namespace platform

namespace platform {

namespace {
std::mutex g_titleMutex;
std::string g_title;
}  // namespace

void SetProductTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(g_titleMutex);
    g_title = title;
}

std::string ProductTitle() {
    std::lock_guard<std::mutex> lock(g_titleMutex);
    return g_title;
}

}  // namespace platform
