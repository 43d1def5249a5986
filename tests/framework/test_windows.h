#pragma once
// A skinned test window over the fixture skin: it records notifications and messages, creates
// the frame-animation controls, and can refuse close requests.
#include <string>
#include <vector>

#include "ui/skin_frame.h"

struct SeenNotify {
    std::wstring type, sender;
    uintptr_t wParam;
    intptr_t lParam;
};

class TestWnd : public CSkinFrame {
public:
    explicit TestWnd(const std::wstring& skinFile = L"MainWnd.xml");
    std::unique_ptr<SkinControl> CreateControl(std::wstring_view tag) override;
    void Notify(SkinNotify& msg) override;
    intptr_t HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void InitWindow() override;

    std::vector<SeenNotify> notes;
    std::vector<uint32_t> messages;
    bool refuseClose = false;
    bool initialised = false;
};

// Offscreen backend and shadows on; call at the start of every test.
void UseOffscreen();
