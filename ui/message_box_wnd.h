#pragma once
// The installer's message and question dialogs. One class serves all five dialog skins: the
// skin decides the picture, the texts and the buttons; the code fills in a text and a caption
// where the skin has labels for them and reports which button ended the dialog.
#include <string>

#include "ui/skin_frame.h"

// How a dialog ended.
constexpr int kMessageBoxOk = 0;      // "okBtn" was clicked
constexpr int kMessageBoxCancel = 1;  // "cancelBtn" was clicked, or the dialog closed without a click
constexpr int kMessageBoxOther = 2;   // any other click that ended it ("closebtn")

// The dialog skins.
constexpr const wchar_t* kMessageBox1Skin = L"MessageBox1Wnd.xml";
constexpr const wchar_t* kMessageBox2Skin = L"MessageBox2Wnd.xml";
constexpr const wchar_t* kExitTipSkin = L"ExitTipWnd.xml";
constexpr const wchar_t* kNetworkTipSkin = L"NetworkTipWnd.xml";
constexpr const wchar_t* kInstalledPathTipSkin = L"InstalledPathTipWnd.xml";

class CMessageBoxWnd : public CSkinFrame {
public:
    explicit CMessageBoxWnd(const std::wstring& skinFile);

    // The frame's step, then the dialog's window style, then the four named controls (each may
    // be missing from the skin).
    void InitWindow() override;
    // okBtn closes with 0, cancelBtn with 1; any other click takes the default handling
    // ("closebtn" closes, "minbtn" minimises) and then sets 2.
    void OnClick(SkinNotify& msg) override;

    int Result() const { return result_; }
    // Set the labels' texts; false when the skin has no such label.
    bool SetText(const std::wstring& text);
    bool SetCaption(const std::wstring& caption);

private:
    int result_ = kMessageBoxCancel;
    SkinControl* okBtn_ = nullptr;
    SkinControl* cancelBtn_ = nullptr;
    SkinControl* textLbl_ = nullptr;
    SkinControl* captionLbl_ = nullptr;
};

// Shows the dialog built from `skinFile` modally over `parent` (may be null), centred over it,
// with the text and the caption when given (null: the skin's own), and returns how it ended
// (kMessageBox*). The owner takes no input while the dialog runs and gets the focus back
// afterwards. A skin resource that is missing gives kMessageBoxCancel at once.
int ShowMessageBox(SkinWindowBase* parent, const std::wstring& skinFile, const std::wstring* text = nullptr,
                   const std::wstring* caption = nullptr);
