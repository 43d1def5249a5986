// Frame animation: the stepping rules, the frame-path formatting, and the controls on their
// timer 2100.
#include <gtest/gtest.h>

#include <map>

#include "framework/controls.h"
#include "framework/manager.h"
#include "framework/offscreen.h"
#include "framework/skin_loader.h"
#include "tests/framework/test_windows.h"
#include "ui/sequence_controls.h"

using namespace framework;
namespace os = framework::offscreen;

namespace {

// Frames shown on `ticks` ticks; -1 marks the tick that stopped the timer (nothing after it).
std::vector<int> Play(int count, bool loop, bool bounce, int ticks) {
    FrameSequence s;
    s.count = count;
    s.loop = loop;
    s.bounce = bounce;
    std::vector<int> shown;
    for (int i = 0; i < ticks; ++i) {
        FrameSequence::Step step = s.Next();
        if (step.stop) {
            shown.push_back(-1);
            break;
        }
        shown.push_back(step.frame);
    }
    return shown;
}

}  // namespace

TEST(FrameSequence, SteppingTable) {
    struct Case {
        const char* what;
        int count;
        bool loop, bounce;
        int ticks;
        std::vector<int> want;
    } cases[] = {
        {"wraps", 3, true, false, 7, {0, 1, 2, 0, 1, 2, 0}},
        {"count 0 shows frame 0 on every tick", 0, true, false, 3, {0, 0, 0}},
        {"stops after the last frame without loop", 3, false, false, 5, {0, 1, 2, -1}},
        {"bounces and loops", 4, true, true, 10, {0, 1, 2, 3, 2, 1, 0, 1, 2, 3}},
        {"bounces once without loop, stopping after frame 1", 4, false, true, 10, {0, 1, 2, 3, 2, 1, -1}},
        {"one frame bouncing stays on it", 1, true, true, 4, {0, 0, 0, 0}},
        {"no frames bouncing stays on frame 0", 0, true, true, 3, {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Play(c.count, c.loop, c.bounce, c.ticks), c.want) << c.what;

    // The progress page's spinner: twelve frames, 000.png after 011.png.
    std::vector<int> spinner = Play(12, true, false, 13);
    EXPECT_EQ(spinner[11], 11);
    EXPECT_EQ(spinner[12], 0);
    EXPECT_EQ(FormatFramePath(L"res\\mainWnd\\installBtnAnimate\\%.3d.png", spinner[11]),
              L"res\\mainWnd\\installBtnAnimate\\011.png");
    EXPECT_EQ(FormatFramePath(L"res\\mainWnd\\installBtnAnimate\\%.3d.png", spinner[12]),
              L"res\\mainWnd\\installBtnAnimate\\000.png");
}

TEST(FrameSequence, FramePathFormatting) {
    struct Case {
        const wchar_t* pattern;
        int frame;
        std::optional<std::wstring> want;
    } cases[] = {
        {L"a\\%d.png", 7, L"a\\7.png"},
        {L"%03d", 5, L"005"},
        {L"%x-%%", 255, L"ff-%"},
        {L"%ld.png", 3, L"3.png"},
        {L"plain.png", 3, L"plain.png"},
        {L"%s.png", 1, std::nullopt},  // would read an argument that is not there
        {L"%d%d", 1, std::nullopt},    // only one integer
        {L"%n", 1, std::nullopt},
        {L"%99999d", 1, std::nullopt},  // absurd width
        {L"trailing%", 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFramePath(c.pattern, c.frame), c.want) << c.pattern;
    EXPECT_EQ(FormatFramePath(std::wstring(300, L'a') + L"%d", 1)->size(), 259u);
}

TEST(FrameSequence, AttributeNamesAndFlags) {
    FrameSequence s;
    EXPECT_FALSE(s.SetAttribute(L"SequenceBkImage", L"x%d.png"));  // this one must match exactly
    EXPECT_TRUE(s.pattern.empty());
    EXPECT_TRUE(s.SetAttribute(L"sequencebkimage", L"x%d.png"));
    EXPECT_TRUE(s.SetAttribute(L"SEQUENCECOUNT", L"12"));
    EXPECT_TRUE(s.SetAttribute(L"SequenceSpan", L"0"));      // refused value, span stays
    EXPECT_TRUE(s.SetAttribute(L"sequenceloop", L"False"));  // only "false" is false
    EXPECT_TRUE(s.SetAttribute(L"AutoStart", L"yes"));
    EXPECT_TRUE(s.SetAttribute(L"sequenceround", L"false"));
    EXPECT_FALSE(s.SetAttribute(L"text", L"x"));
    EXPECT_EQ(s.pattern, L"x%d.png");
    EXPECT_EQ(s.count, 12);
    EXPECT_EQ(s.span, 30);
    EXPECT_TRUE(s.loop);
    EXPECT_TRUE(s.autoStart);
    EXPECT_FALSE(s.bounce);
}

TEST(SequenceLabel, AutoStartsAndShowsFramesAsItsBackground) {
    UseOffscreen();
    TestWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    auto* anim = dynamic_cast<CSequenceLabelUI*>(wnd.FindControl(L"anim"));
    ASSERT_NE(anim, nullptr);
    // The animation's page is shown: its timer ticks.
    static_cast<SkinTabLayout*>(wnd.FindControl(L"tabs")->GetInterface(L"TabLayout"))->SelectItem(1, false);
    EXPECT_EQ(anim->GetClass(), L"SequenceLabel");
    EXPECT_EQ(anim->GetInterface(L"SequenceLabel"), anim);
    EXPECT_EQ(anim->GetInterface(L"Label"), anim);
    EXPECT_TRUE(anim->IsRunning());
    EXPECT_EQ(wnd.GetManager().TimerInterval(anim, kSequenceTimerId), 40u);

    std::vector<std::wstring> shown;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(os::FireTimer(&wnd, anim, kSequenceTimerId));
        shown.push_back(anim->GetBkImage());
    }
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"res\\Fixture\\frame0.png", L"res\\Fixture\\frame1.png",
                                                L"res\\Fixture\\frame2.png", L"res\\Fixture\\frame0.png"}));
    // The framework still reports the tick as a "timer" notification.
    ASSERT_FALSE(wnd.notes.empty());
    EXPECT_EQ(wnd.notes.back().type, L"timer");
    EXPECT_EQ(wnd.notes.back().wParam, kSequenceTimerId);

    anim->Stop();
    EXPECT_FALSE(anim->IsRunning());
    anim->Start();  // from frame 0 again
    os::FireTimer(&wnd, anim, kSequenceTimerId);
    EXPECT_EQ(anim->GetBkImage(), L"res\\Fixture\\frame0.png");

    anim->SetPattern(L"%s.png");  // unusable pattern: nothing is drawn, nothing is read
    os::FireTimer(&wnd, anim, kSequenceTimerId);
    EXPECT_EQ(anim->GetBkImage(), L"");
}

namespace {

// A host that keeps the timers it was asked to run, as the GTK backend keeps loop sources: a
// timer in `live` would wake the process every `interval` milliseconds.
class TimerHost : public SkinHost {
public:
    std::map<unsigned, uint32_t> live;  // token -> interval
    void HostInvalidate(const Rect&) override {}
    unsigned HostStartTimer(uint32_t ms, std::function<void()>) override {
        live[next_] = ms;
        return next_++;
    }
    void HostStopTimer(unsigned token) override { EXPECT_EQ(live.erase(token), 1u) << "stopped twice"; }
    void HostScheduleQueued() override {}
    std::wstring HostClipboardText() override { return {}; }

private:
    unsigned next_ = 1;
};

class SequenceFactory : public ISkinControlFactory {
public:
    std::unique_ptr<SkinControl> CreateControl(std::wstring_view tag) override {
        return tag == L"SequenceLabel" ? std::make_unique<CSequenceLabelUI>() : nullptr;
    }
};

}  // namespace

// A spinner on a page that is not shown wakes nobody: its timer runs only while the spinner
// and every container above it are visible, and resumes when it is shown again.
TEST(SequenceLabel, TimerRunsOnlyWhileShown) {
    TimerHost host;
    SkinManager manager(&host);
    SequenceFactory factory;
    SkinWindowInfo info;
    ASSERT_EQ(LoadSkinXml(R"(<Window size="100,100"><TabLayout name="tabs">
                               <Control name="page0"/>
                               <VerticalLayout name="page1"><SequenceLabel name="spin" sequencecount="3"
                                 sequencebkimage="f%d.png" sequencespan="30" autostart="true"/></VerticalLayout>
                             </TabLayout></Window>)",
                          manager, &factory, info, ""),
              SkinLoadResult::Ok);
    auto* tabs = static_cast<SkinTabLayout*>(manager.FindControl(L"tabs"));
    auto* spin = static_cast<CSequenceLabelUI*>(manager.FindControl(L"spin"));
    const std::map<unsigned, uint32_t> none;
    auto running = [&] {
        EXPECT_EQ(host.live.size(), 1u);
        return host.live.size() == 1 && host.live.begin()->second == 30u &&
               manager.IsTimerRunning(spin, kSequenceTimerId);
    };

    // Page 0 shown: the started spinner waits; a stray tick does nothing.
    EXPECT_TRUE(spin->IsRunning());
    EXPECT_EQ(host.live, none);
    EXPECT_FALSE(manager.IsTimerRunning(spin, kSequenceTimerId));
    EXPECT_FALSE(manager.FireTimer(spin, kSequenceTimerId));
    EXPECT_EQ(spin->GetBkImage(), L"");

    tabs->SelectItem(1, false);
    EXPECT_TRUE(running());
    EXPECT_TRUE(manager.FireTimer(spin, kSequenceTimerId));
    EXPECT_EQ(spin->GetBkImage(), L"f0.png");

    // Hidden itself, or through any container above it; shown again, it ticks on.
    spin->SetVisible(false);
    EXPECT_EQ(host.live, none);
    spin->SetVisible(true);
    EXPECT_TRUE(running());
    tabs->SetVisible(false);
    EXPECT_EQ(host.live, none);
    tabs->SetVisible(true);
    EXPECT_TRUE(running());
    tabs->SelectItem(0, false);
    EXPECT_EQ(host.live, none);
    tabs->SelectItem(1, false);
    EXPECT_TRUE(running());
    EXPECT_TRUE(manager.FireTimer(spin, kSequenceTimerId));
    EXPECT_EQ(spin->GetBkImage(), L"f1.png");

    // Stopped while hidden, it stays stopped when shown; started while hidden, it waits.
    tabs->SelectItem(0, false);
    spin->Stop();
    tabs->SelectItem(1, false);
    EXPECT_EQ(host.live, none);
    EXPECT_FALSE(spin->IsRunning());
    tabs->SelectItem(0, false);
    spin->Start();
    EXPECT_EQ(host.live, none);
    tabs->SelectItem(1, false);
    EXPECT_TRUE(running());

    manager.ReleaseRoot();
    EXPECT_EQ(host.live, none);
}
