#pragma once
// The label (skin tag "Label"): text drawn in the control's rectangle, in a colour for the
// enabled and the disabled state. The base of every control that shows a text.
#include <string_view>

#include "framework/control.h"

class SkinLabel : public SkinControl {
public:
    std::wstring GetClass() const override { return L"Label"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    void SetAttribute(std::wstring_view name, std::wstring_view value) override;
    framework::Color GetTextColor() const { return textColor_; }
    void SetTextColor(framework::Color c);

protected:
    // A label is read out when it has something to say (a name or text); a bare picture is not.
    framework::AccessibleRole DefaultAccessibleRole() const override;
    void PaintText(cairo_t* cr) override;
    // The colour for the current state (subclasses pick hot, pushed, selected colours).
    virtual framework::Color CurrentTextColor() const;
    framework::Color textColor_ = 0xFF000000, disabledTextColor_ = 0xFFA7A6AA;
};
