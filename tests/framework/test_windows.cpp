/*
 * Implements the test window: it builds the two sequence controls for their tags, records each
 * notification and message before handing it to CSkinFrame, can swallow close requests, and notes
 * that initialisation ran. UseOffscreen prepares the offscreen backend with shadows.
 */
#include "tests/framework/test_windows.h"

#include "framework/backend.h"
#include "framework/offscreen.h"
#include "framework/parse.h"
#include "ui/sequence_controls.h"

TestWnd::TestWnd(const std::wstring& skinFile) : CSkinFrame(SkinDescriptor::ForSkinFile(skinFile)) {}

std::unique_ptr<SkinControl> TestWnd::CreateControl(std::wstring_view tag) {
    // Tags other than these two give null.
    if (framework::EqualsNoCase(tag, L"SequenceLabel")) return std::make_unique<CSequenceLabelUI>();
    if (framework::EqualsNoCase(tag, L"SequenceButton")) return std::make_unique<CSequenceButtonUI>();
    return nullptr;
}

void TestWnd::Notify(SkinNotify& msg) {
    // A notification without a sender is recorded with an empty name.
    notes.push_back({msg.type, msg.sender ? msg.sender->GetName() : L"", msg.wParam, msg.lParam});
    CSkinFrame::Notify(msg);
}

intptr_t TestWnd::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    messages.push_back(msg);
    // The message is recorded before this check, so a refused close still appears in messages.
    // Returning 0 keeps it from the base class.
    if (msg == framework::kWmClose && refuseClose) return 0;
    return CSkinFrame::HandleMessage(msg, wParam, lParam);
}

void TestWnd::InitWindow() {
    CSkinFrame::InitWindow();
    initialised = true;
}

void UseOffscreen() {
    framework::InitializeFramework(framework::BackendKind::Offscreen);
    framework::offscreen::SetShadowsAvailable(true);
    CDropShadow::Initialize();
}
