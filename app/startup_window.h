#pragma once
// Steps 7 to 10 and 13 of the start-up sequence: the UI framework prepared (GTK, the skin
// archive, the shadow class), the main window created, centred and run modally; the window
// object lives until the session is destroyed.
#include <memory>

class CMainWnd;

class WindowSession {
public:
    WindowSession();
    // Destroys the main window object, and with it the installation engine.
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Runs the window until it has been destroyed. 0 after a normal run; kExitRefused when no
    // window can be shown (no display).
    int Run();

private:
    std::unique_ptr<CMainWnd> window_;
};
