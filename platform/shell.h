#pragma once
#include <string>

namespace platform {

// "open": an executable file is started detached in its own folder; anything else (a web
// address, a document, a folder) goes to the desktop's default handler. False when nothing
// could be started.
bool ShellOpen(const std::string& target);

// The product's title (UTF-8) that the program's stand-alone dialogs carry (a skin that cannot
// be loaded): set once by start-up, before any window, from the product profile; empty until
// then. Kept here only, so no hidden window of the toolkit takes the name.
void SetProductTitle(const std::string& title);
std::string ProductTitle();

}  // namespace platform
