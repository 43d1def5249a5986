#include "ui/main_wnd_browse.h"

#include <gtk/gtk.h>

#include "framework/backend.h"
#include "framework/window.h"
#include "utils/text.h"

std::wstring BrowseForFolder(SkinWindowBase* parent, const std::wstring& title) {
    if (framework::ActiveBackend() != framework::BackendKind::Gtk) return L"";
    GtkWidget* owner = parent ? static_cast<GtkWidget*>(parent->GetHWND()) : nullptr;
    GtkWindow* ownerWindow = owner && GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
    const std::string titleUtf8 = Utils::ToNarrow(title, Utils::kCodePageUtf8);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        titleUtf8.c_str(), ownerWindow, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    std::wstring chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = Utils::ToWide(path, Utils::kCodePageUtf8);
            g_free(path);
        }
    }
    g_object_unref(chooser);
    return chosen;
}
