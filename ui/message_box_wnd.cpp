#include "ui/message_box_wnd.h"

#include <memory>

#include "framework/types.h"

namespace {

// The dialog's window: style bits cleared and set on initialisation (the dialog keeps no
// maximise box, has clipping children and siblings), and the "always on top" bit it drops.
constexpr uint32_t kDialogStyleKeep = 0xFF3EFFFF;
constexpr uint32_t kDialogStyleAdd = 0x06000000;
constexpr uint32_t kCreateStyle = 0x10CF0000;
constexpr const wchar_t* kDialogTitle = L"消息框";

}  // namespace

CMessageBoxWnd::CMessageBoxWnd(const std::wstring& skinFile)
    : CSkinFrame(SkinDescriptor::ForSkinFile(skinFile)) {}

void CMessageBoxWnd::InitWindow() {
    CSkinFrame::InitWindow();
    SetStyle((GetStyle() & kDialogStyleKeep) | kDialogStyleAdd);
    SetExStyle(GetExStyle() & ~framework::kWsExTopmost);
    okBtn_ = FindControl(L"okBtn");
    cancelBtn_ = FindControl(L"cancelBtn");
    textLbl_ = FindControl(L"textLbl");
    captionLbl_ = FindControl(L"captionLbl");
    // Return gives the dialog's default answer, the button drawn filled: "否" (stay) in the
    // exit question, the "ok" answer in the other questions; a tip without answers is closed.
    SkinControl* answer = GetWindowClassName() == L"ExitTipWnd" ? cancelBtn_ : okBtn_;
    GetManager().SetDefaultButton(answer ? answer : FindControl(L"closebtn"));
}

void CMessageBoxWnd::OnClick(SkinNotify& msg) {
    if (msg.sender && msg.sender == okBtn_) {
        result_ = kMessageBoxOk;
        Close(kMessageBoxOk);
        return;
    }
    if (msg.sender && msg.sender == cancelBtn_) {
        result_ = kMessageBoxCancel;
        Close(kMessageBoxCancel);
        return;
    }
    CSkinFrame::OnClick(msg);
    result_ = kMessageBoxOther;
}

bool CMessageBoxWnd::SetText(const std::wstring& text) {
    if (!textLbl_) return false;
    textLbl_->SetText(text);
    return true;
}

bool CMessageBoxWnd::SetCaption(const std::wstring& caption) {
    if (!captionLbl_) return false;
    captionLbl_->SetText(caption);
    return true;
}

int ShowMessageBox(SkinWindowBase* parent, const std::wstring& skinFile, const std::wstring* text,
                   const std::wstring* caption) {
    auto dialog = std::make_unique<CMessageBoxWnd>(skinFile);
    if (!dialog->Create(parent, kDialogTitle, kCreateStyle, 0)) return dialog->Result();
    if (text) dialog->SetText(*text);
    if (caption) dialog->SetCaption(*caption);
    dialog->CenterWindow();
    dialog->ShowModal();
    const int result = dialog->Result();
    dialog->DestroyWindow();  // already gone after a close; kept for a loop ended another way
    return result;
}
