/*
 * Asks the framework backend's folder chooser for a folder, handing it the title and start folder
 * as UTF-8 and turning its UTF-8 answer back into wide text.
 */
#include "ui/main_wnd_browse.h"

#include "framework/backend.h"
#include "framework/window.h"
#include "utils/text.h"

std::wstring BrowseForFolder(SkinWindowBase* parent, const std::wstring& title, const std::wstring& start) {
    framework::Backend* backend = framework::GetBackend();
    // Without a backend nothing can be shown, so the result is the same as a cancel.
    if (!backend) return L"";
    const std::string chosen = backend->ChooseFolder(parent ? parent->GetNativeWindow() : nullptr,
                                                     Utils::ToNarrow(title, Utils::kCodePageUtf8),
                                                     Utils::ToNarrow(start, Utils::kCodePageUtf8));
    return Utils::ToWide(chosen, Utils::kCodePageUtf8);
}
