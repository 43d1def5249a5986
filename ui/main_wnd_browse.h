#pragma once
// The folder browser of the custom page's "修改" button: the desktop's folder chooser, owned by
// the window.
#include <string>

class SkinWindowBase;

// The chosen folder, or empty when the user cancelled or no framework backend is up. The
// backend shows the chooser (the offscreen one answers what a test scripted), open at `start`
// or its nearest existing parent.
std::wstring BrowseForFolder(SkinWindowBase* parent, const std::wstring& title, const std::wstring& start);
