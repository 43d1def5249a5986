/*
 * Derives a window's skin descriptor from its skin file name. On window initialisation it builds a
 * CDropShadow from the skin root's shadow attributes; the frame owns that shadow and releases it
 * first when the frame is destroyed.
 */
#include "ui/skin_frame.h"

#include "framework/parse.h"

using namespace framework;

SkinDescriptor SkinDescriptor::ForSkinFile(const std::wstring& skinFile) {
    SkinDescriptor d;
    d.skinFile = skinFile;
    size_t dot = skinFile.rfind(L'.');
    // Only the last dot is cut: "Setup.Main.xml" gives "Setup.Main", and a name with no dot is
    // used whole.
    d.windowClassName = dot == std::wstring::npos ? skinFile : skinFile.substr(0, dot);
    return d;
}

CSkinFrame::CSkinFrame(SkinDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

CSkinFrame::~CSkinFrame() {
    // The shadow goes before the native window, so it never follows a window that is gone.
    shadow_.reset();
}

void CSkinFrame::InitWindow() {
    SetStyle(GetStyle() & 0xFF3EFFFF);
    const SkinWindowInfo& info = GetSkinInfo();
    if (!EqualsNoCase(info.Attribute(L"showshadow"), L"true")) return;

    shadow_ = std::make_unique<CDropShadow>();
    // The shadow is created and bound to this window before any of its settings is applied.
    shadow_->Create(this);
    // Each setting is applied on its own: a malformed or out-of-range one is skipped.
    Rect corner, holeOffset;
    if (auto r = ParseRect(info.Attribute(L"shadowcorner"))) corner = *r;
    if (auto r = ParseRect(info.Attribute(L"shadowholeoffset"))) holeOffset = *r;
    // An unparsable corner or hole offset stays a default-constructed Rect, and both are passed
    // only when an image is named.
    if (std::wstring image = info.Attribute(L"shadowimage"); !image.empty())
        shadow_->SetImage(image, corner, holeOffset);
    if (auto v = ParseInt(info.Attribute(L"shadowsize"))) shadow_->SetSize(*v);
    if (auto v = ParseInt(info.Attribute(L"shadowsharpness"))) shadow_->SetSharpness(*v);
    if (auto v = ParseInt(info.Attribute(L"shadowdarkness"))) shadow_->SetDarkness(*v);
    if (auto v = ParseIntList(info.Attribute(L"shadowposition"), 2)) shadow_->SetPosition((*v)[0], (*v)[1]);
    if (auto c = ParseHexValue(info.Attribute(L"shadowcolor"))) shadow_->SetColor(*c);
}

bool CSkinFrame::FilterKey(Key key, unsigned modifiers) {
    if (key == Key::Escape) return true;
    return SkinWindowBase::FilterKey(key, modifiers);
}
