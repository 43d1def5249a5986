// Window life on the offscreen backend: timers, queued notifications and posted messages,
// close requests, Escape, modal runs, the caption drag area, centring and the window shape.
#include <gtest/gtest.h>

#include <thread>

#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/offscreen.h"
#include "tests/framework/test_windows.h"

using namespace framework;
namespace os = framework::offscreen;

namespace {

// A window on the framework's base alone (no CSkinFrame): Escape keeps its default meaning.
class BaseWnd : public SkinWindowBase {
public:
    std::wstring GetWindowClassName() const override { return L"BaseWnd"; }
    // The same skin as the plain dialogs below, so BaseWnd differs from TestWnd in its base class
    // rather than in its layout.
    std::wstring GetSkinFile() override { return L"plainWnd.xml"; }
};

// Counts how often message x was recorded. The tests use it to check that a message arrived
// exactly once, or not yet.
size_t Count(const std::vector<uint32_t>& v, uint32_t x) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), x));
}

}  // namespace

TEST(SkinWindowTimers, PerControlIdsRearmTickAndStop) {
    UseOffscreen();
    TestWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    SkinManager& m = wnd.GetManager();
    SkinControl* root = wnd.GetRoot();
    SkinControl* other = wnd.FindControl(L"okBtn");

    // Timers are keyed by control and id: root/10 and other/10 are separate timers, and a second
    // SetTimer on root/10 replaces its 3000 ms interval with 500.
    EXPECT_TRUE(m.SetTimer(root, 10, 3000));
    // The largest 32-bit interval is accepted as well.
    EXPECT_TRUE(m.SetTimer(root, 11, 4294967295u));
    EXPECT_TRUE(m.SetTimer(other, 10, 50));
    EXPECT_TRUE(m.SetTimer(root, 10, 500));  // re-arms the same pair
    EXPECT_EQ(m.TimerInterval(root, 10), 500u);
    EXPECT_EQ(m.TimerInterval(other, 10), 50u);

    wnd.notes.clear();
    // Firing delivers one "timer" notification, with the control's name as sender and the timer id
    // in wParam.
    EXPECT_TRUE(os::FireTimer(&wnd, root, 10));
    ASSERT_EQ(wnd.notes.size(), 1u);
    EXPECT_EQ(wnd.notes[0].type, L"timer");
    EXPECT_EQ(wnd.notes[0].sender, L"root");
    EXPECT_EQ(wnd.notes[0].wParam, 10u);

    EXPECT_TRUE(m.KillTimer(root, 10));
    // Killing an already killed timer fails, and a killed timer can no longer be fired.
    EXPECT_FALSE(m.KillTimer(root, 10));
    EXPECT_FALSE(os::FireTimer(&wnd, root, 10));
    EXPECT_TRUE(m.HasTimer(root, 11));
    wnd.DestroyWindow();  // a destroyed window keeps no timers
    EXPECT_FALSE(m.HasTimer(root, 11));
    EXPECT_FALSE(m.HasTimer(other, 10));
}

TEST(SkinWindowNotifications, QueuedFromAnyThreadArriveLaterInOrder) {
    UseOffscreen();
    TestWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    RunPending();
    wnd.notes.clear();
    SkinControl* root = wnd.GetRoot();

    // The last argument queues the notification instead of delivering it, so nothing reaches
    // Notify while the worker runs.
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            wnd.GetManager().SendNotify(root, L"checknet", static_cast<uintptr_t>(i), 0, true);
    });
    worker.join();
    EXPECT_TRUE(wnd.notes.empty());                    // nothing before the loop runs
    wnd.GetManager().SendNotify(root, L"install", 1);  // immediate
    ASSERT_EQ(wnd.notes.size(), 1u);
    EXPECT_EQ(wnd.notes[0].type, L"install");

    // The queued notifications arrive only now. The immediate "install" therefore sits at index 0,
    // and the three "checknet" follow in send order with wParam 0, 1, 2.
    RunPending();
    ASSERT_EQ(wnd.notes.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wnd.notes[static_cast<size_t>(i) + 1].type, L"checknet");
        EXPECT_EQ(wnd.notes[static_cast<size_t>(i) + 1].wParam, static_cast<uintptr_t>(i));
        EXPECT_EQ(wnd.notes[static_cast<size_t>(i) + 1].sender, L"root");
    }

    // Queued for a window that is destroyed before delivery: dropped.
    wnd.GetManager().SendNotify(root, L"install", 1, 0, true);
    wnd.DestroyWindow();
    RunPending();
    // The queued "install" is dropped with the window, so the count stays at 4.
    EXPECT_EQ(wnd.notes.size(), 4u);
}

TEST(SkinWindowMessages, PostedFromAnotherThreadReachHandleMessage) {
    UseOffscreen();
    TestWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    RunPending();
    wnd.messages.clear();
    // PostMessage from the worker only queues the message. HandleMessage sees it on the next
    // RunPending, exactly once.
    std::thread worker([&] { EXPECT_TRUE(wnd.PostMessage(kWmUser + 1000, 0, 42)); });
    worker.join();
    EXPECT_EQ(Count(wnd.messages, kWmUser + 1000), 0u);
    RunPending();
    EXPECT_EQ(Count(wnd.messages, kWmUser + 1000), 1u);

    wnd.DestroyWindow();
    // Posting to a destroyed window fails.
    EXPECT_FALSE(wnd.PostMessage(kWmUser + 1000, 0, 0));
}

TEST(SkinWindowClose, CloseButtonWindowManagerAndAltF4AllPassTheCloseRequest) {
    UseOffscreen();
    {
        TestWnd wnd;
        ASSERT_TRUE(wnd.Create(nullptr, L"t"));
        // Runs inside the modal loop. The close button ends the run with 1 and destroys the window
        // after one close message.
        RunLater([&] { os::ClickControl(&wnd, L"closebtn"); });
        EXPECT_EQ(wnd.ShowModal(), 1);
        EXPECT_FALSE(wnd.IsWindowAlive());
        EXPECT_EQ(Count(wnd.messages, kWmClose), 1u);
    }
    for (bool altF4 : {false, true}) {
        TestWnd wnd;
        ASSERT_TRUE(wnd.Create(nullptr, L"t"));
        wnd.ShowWindow();
        wnd.refuseClose = true;  // a handler that filters the close request sees it
        if (altF4)
            os::KeyDown(&wnd, Key::F4, kModAlt);
        else
            os::RequestClose(&wnd);
        // The window manager's request and Alt+F4 each arrive as one system command followed by
        // one close message. The close is counted although refused, because TestWnd records it
        // before filtering.
        EXPECT_EQ(Count(wnd.messages, kWmSysCommand), 1u);
        EXPECT_EQ(Count(wnd.messages, kWmClose), 1u);
        EXPECT_TRUE(wnd.IsWindowAlive());
        wnd.refuseClose = false;
        // Once the filter lets the request through, the same request destroys the window.
        os::RequestClose(&wnd);
        EXPECT_FALSE(wnd.IsWindowAlive());
    }
}

TEST(SkinWindowKeys, EscapeDoesNothingInASkinnedWindow) {
    UseOffscreen();
    TestWnd skinned;
    ASSERT_TRUE(skinned.Create(nullptr, L"t"));
    skinned.ShowWindow();
    EXPECT_TRUE(os::KeyDown(&skinned, Key::Escape));  // handled...
    RunPending();
    EXPECT_TRUE(skinned.IsWindowAlive());  // ...and nothing happened
    EXPECT_EQ(Count(skinned.messages, kWmClose), 0u);

    BaseWnd plain;  // without the skinned window's filter, Escape closes
    ASSERT_TRUE(plain.Create(nullptr, L"t"));
    os::KeyDown(&plain, Key::Escape);
    RunPending();
    EXPECT_FALSE(plain.IsWindowAlive());
}

TEST(SkinWindowModal, OwnerTakesNoInputWhileADialogRuns) {
    UseOffscreen();
    TestWnd owner;
    ASSERT_TRUE(owner.Create(nullptr, L"owner"));
    owner.ShowWindow();
    TestWnd dialog(L"plainWnd.xml");
    ASSERT_TRUE(dialog.Create(&owner, L"dialog"));
    bool ownerWasEnabled = true;
    // Runs inside the dialog's modal loop. The owner is disabled then, so the click on it yields
    // no notification.
    RunLater([&] {
        ownerWasEnabled = owner.IsEnabled();
        owner.notes.clear();
        os::ClickControl(&owner, L"okBtn");  // ignored while the dialog runs
        os::ClickControl(&dialog, L"closebtn");
    });
    EXPECT_EQ(dialog.ShowModal(), 1);
    EXPECT_FALSE(ownerWasEnabled);
    EXPECT_TRUE(owner.notes.empty());
    // After ShowModal returns, the owner is enabled again and its clicks are delivered.
    EXPECT_TRUE(owner.IsEnabled());
    EXPECT_TRUE(os::StateOf(&owner).inputEnabled);
    EXPECT_TRUE(os::ClickControl(&owner, L"okBtn"));
    EXPECT_FALSE(owner.notes.empty());
}

TEST(SkinWindowGeometry, CaptionCentringShapeAndStyle) {
    UseOffscreen();
    os::SetWorkArea(Rect{0, 0, 1280, 800});
    TestWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    EXPECT_TRUE(wnd.IsCaptionPoint(Point{10, 5}));    // the title label
    EXPECT_FALSE(wnd.IsCaptionPoint(Point{185, 5}));  // the close button takes its clicks
    EXPECT_FALSE(wnd.IsCaptionPoint(Point{10, 25}));  // below the caption
    // A click at 60,10 lands on the caption, so it starts a window drag.
    os::Click(&wnd, Point{60, 10});
    EXPECT_TRUE(os::StateOf(&wnd).dragStarted);

    wnd.CenterWindow();
    // Centred in the 1280 x 800 work area: the 200 x 100 window goes to (1280-200)/2 = 540 and
    // (800-100)/2 = 350.
    EXPECT_EQ(os::StateOf(&wnd).rect, (Rect{540, 350, 740, 450}));
    wnd.ShowWindow();
    TestWnd dialog(L"plainWnd.xml");
    ASSERT_TRUE(dialog.Create(&wnd, L"d"));
    dialog.CenterWindow();  // over the owner
    // The 120 x 80 dialog centred over its owner: 540 + (200-120)/2 = 580 and 350 + (100-80)/2 =
    // 360.
    EXPECT_EQ(os::StateOf(&dialog).rect, (Rect{580, 360, 700, 440}));
    wnd.GetNativeWindow()->Move(1200, 760);
    dialog.CenterWindow();  // kept inside the work area
    // Centred over the moved owner it would span 1240,770 to 1360,850. It is pushed back so that
    // its right and bottom edges meet the work area's at 1280 and 800.
    EXPECT_EQ(os::StateOf(&dialog).rect, (Rect{1160, 720, 1280, 800}));

    auto rows = wnd.ShapeRows();  // roundcorner "8,8"
    // One row per pixel of the 100-pixel height, each a start and an end on the 200-pixel width.
    // The rounded top and bottom rows start inset and end just as far in from the right, while the
    // middle rows span the full width.
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_GT(rows[0].first, 0);
    EXPECT_EQ(rows[0].second, 200 - rows[0].first);
    EXPECT_EQ(rows[50], (std::pair<int, int>{0, 200}));
    EXPECT_EQ(rows[99], rows[0]);
    EXPECT_EQ(os::StateOf(&wnd).shapeRows, 100u);
    EXPECT_EQ(os::StateOf(&dialog).shapeRows, 0u);  // no roundcorner: rectangular

    EXPECT_FALSE(os::StateOf(&wnd).hasIcons);
    EXPECT_FALSE(wnd.SetIcon(146));  // no such icon resource
    EXPECT_TRUE(wnd.SetIcon(145));
    EXPECT_TRUE(os::StateOf(&wnd).hasIcons);

    // The skinned window has neither a system caption nor a maximize box.
    EXPECT_EQ(wnd.GetStyle() & (kWsCaption | kWsMaximizeBox), 0u);
    EXPECT_EQ(wnd.GetWindowClassName(), L"MainWnd");
}
