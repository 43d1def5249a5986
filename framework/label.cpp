/*
 * Label behaviour: SetAttribute takes the two text colours and passes other names to the control,
 * CurrentTextColor picks by enabled state, and PaintText draws the text inside the padded
 * rectangle.
 */
#include "framework/label.h"

#include "framework/manager.h"

using namespace framework;

SkinControl* SkinLabel::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Label") ? this : SkinControl::GetInterface(name);
}

framework::AccessibleRole SkinLabel::DefaultAccessibleRole() const {
    using framework::AccessibleRole;
    // The role is Label only when the accessible name is not empty.
    return GetAccessibleName().empty() ? AccessibleRole::None : AccessibleRole::Label;
}

void SkinLabel::SetTextColor(Color c) {
    textColor_ = c;
    Invalidate();
}

void SkinLabel::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (EqualsNoCase(name, L"textcolor")) {
        // A value that does not parse leaves the colour as it was.
        if (auto c = ParseColor(value)) SetTextColor(*c);
    } else if (EqualsNoCase(name, L"disabledtextcolor")) {
        // No repaint here, unlike SetTextColor.
        if (auto c = ParseColor(value)) disabledTextColor_ = *c;
    } else {
        SkinControl::SetAttribute(name, value);
    }
}

Color SkinLabel::CurrentTextColor() const {
    return enabled_ ? textColor_ : disabledTextColor_;
}

void SkinLabel::PaintText(cairo_t* cr) {
    if (!manager_) return;
    std::wstring text = GetText();
    if (text.empty()) return;
    Rect rc{pos_.left + textPadding_.left, pos_.top + textPadding_.top, pos_.right - textPadding_.right,
            pos_.bottom - textPadding_.bottom};
    // The text is drawn with the label's own style flags.
    manager_->DrawText(cr, rc, text, font_, CurrentTextColor(), textStyle_);
}
