#include "app/startup_window.h"

#include <time.h>

#include <clocale>
#include <cstdio>

#include "analytics/system_values.h"
#include "app/startup.h"
#include "framework/backend.h"
#include "framework/resources.h"
#include "framework/skin_archive.h"
#include "ui/drop_shadow.h"
#include "ui/main_wnd.h"
#include "ui/main_wnd_browse.h"
#include "utils/message_pump.h"
#include "utils/product_profile.h"
#include "utils/system.h"

WindowSession::WindowSession() = default;

WindowSession::~WindowSession() {
    window_.reset();
}

int WindowSession::Run() {
    // 7. The framework on GTK, its archive reader for the embedded skin, the shadow class. The
    //    skin archive decodes on a thread of its own while GTK starts.
    framework::SkinArchive::PreloadResource(framework::kSkinResourceId);
    if (!framework::InitializeFramework(framework::BackendKind::Gtk)) {
        std::fputs(
            "scrivex-installer: no display to show the installer window on; "
            "run it in a desktop session, or unattended with -silent=true\n",
            stderr);
        return kExitRefused;
    }
    // GTK adopts the user's locale; numbers keep the C locale so that the package's
    // "Progress=0.5" reads the same under every locale.
    std::setlocale(LC_NUMERIC, "C");
    CDropShadow::Initialize();
    // Analytics reports the screen the installer runs on (0 x 0 until a display is open).
    const framework::Size screen = framework::GetBackend()->ScreenSize();
    orvane::telemetry::SetScreenSize(screen.cx, screen.cy);
    // Lets the engine give the window a moment to repaint before the product is opened.
    Utils::SetMessagePump([](void*) {
        const uint32_t start = Utils::TickCount();
        while (Utils::TickCount() - start <= 100) {
            framework::RunPending(50);
            struct timespec pause {
                0, 5 * 1000 * 1000
            };
            nanosleep(&pause, nullptr);
        }
    });

    // 8. The main window.
    window_ = std::make_unique<CMainWnd>();
    window_->SetFolderBrowser(&BrowseForFolder);
    if (!window_->Create(nullptr, product_profile::kWindowTitle, 0x10CF0000, 0)) return kExitOk;
    // 9. Centred on the work area of its monitor.
    window_->CenterWindow();
    // 10. Modal until destroyed.
    window_->ShowModal();
    return kExitOk;
}
