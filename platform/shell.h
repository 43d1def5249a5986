#pragma once
#include <string>

namespace platform {

// "open": an executable file is started detached in its own folder; anything else (a web
// address, a document, a folder) goes to the desktop's default handler. False when nothing
// could be started.
bool ShellOpen(const std::string& target);

// The name the desktop shows for this program (UTF-8), also the title of the framework's
// stand-alone dialogs; set once, early in start-up.
void SetApplicationName(const std::string& name);

}  // namespace platform
