#pragma once
// The framework's own controls: layouts (vertical, horizontal, tab), button, check box,
// progress bar and combo box here; the label (framework/label.h) and the edit box
// (framework/edit.h) in their own headers, which this one brings along. Their skin tags are the
// class names without "Skin": VerticalLayout, HorizontalLayout, TabLayout, Control, Label,
// Button, Option, CheckBox, Edit, Progress, Combo.
#include <memory>
#include <string>
#include <vector>

#include "framework/control.h"
#include "framework/edit.h"
#include "framework/label.h"

// A control with children, laid out by subclasses. The plain container gives every child its
// own full rectangle (minus padding).
class SkinContainer : public SkinControl {
public:
    std::wstring GetClass() const override { return L"Container"; }
    SkinControl* GetInterface(std::wstring_view name) override;

    // Takes ownership; the child is attached to this container's window.
    SkinControl* Add(std::unique_ptr<SkinControl> child);
    int GetCount() const { return static_cast<int>(items_.size()); }
    SkinControl* GetItemAt(int index) const;
    int GetItemIndex(const SkinControl* child) const;

    void SetPos(const framework::Rect& pos) override;
    void SetManager(SkinManager* manager, SkinControl* parent, bool init) override;
    SkinControl* FindControlAt(framework::Point pt) override;
    SkinControl* FindControlByName(std::wstring_view name) override;
    void ForEachControl(const std::function<void(SkinControl*)>& fn) override;
    void DoPaint(cairo_t* cr, const framework::Rect& dirty) override;

protected:
    // The rectangle a child gets from a container that does not lay children out in a line.
    static framework::Rect ChildRect(const framework::Rect& pos, SkinControl* child);
    std::vector<std::unique_ptr<SkinControl>> items_;
};

// Children top to bottom: fixed heights first, the rest shared equally by the flexible ones
// (the last flexible child takes the remainder, so the column is filled exactly).
class SkinVerticalLayout : public SkinContainer {
public:
    std::wstring GetClass() const override { return L"VerticalLayout"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    void SetPos(const framework::Rect& pos) override;
};

// Children left to right, with the same sharing rule as SkinVerticalLayout.
class SkinHorizontalLayout : public SkinContainer {
public:
    std::wstring GetClass() const override { return L"HorizontalLayout"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    void SetPos(const framework::Rect& pos) override;
};

// Children stacked on the same rectangle; only the selected one is visible.
class SkinTabLayout : public SkinContainer {
public:
    std::wstring GetClass() const override { return L"TabLayout"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    int GetCurSel() const { return current_; }
    // Selects page `index` (out of range: false, nothing changes). With notify, sends
    // "tabselect" (wParam new index, lParam old index) when the page changed.
    bool SelectItem(int index, bool notify = true);
    void SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void SetManager(SkinManager* manager, SkinControl* parent, bool init) override;

private:
    void ApplySelection();
    int current_ = 0;
};

// Clicks: a press and a release over the enabled button (or Return / Space while it has the
// focus) send "click".
class SkinButton : public SkinLabel {
public:
    SkinButton();
    std::wstring GetClass() const override { return L"Button"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    bool IsFocusable() const override { return true; }
    void SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void DoEvent(SkinEvent& event) override;
    // Sends "click" (false when disabled or hidden).
    bool Activate() override;
    void SetNormalImage(std::wstring_view image) { normalImage_ = image, Invalidate(); }
    void SetHotImage(std::wstring_view image) { hotImage_ = image, Invalidate(); }
    void SetPushedImage(std::wstring_view image) { pushedImage_ = image, Invalidate(); }
    void SetDisabledImage(std::wstring_view image) { disabledImage_ = image, Invalidate(); }

protected:
    framework::AccessibleRole DefaultAccessibleRole() const override {
        return framework::AccessibleRole::PushButton;
    }
    void PaintBkColor(cairo_t* cr) override;
    void PaintStatusImage(cairo_t* cr) override;
    void PaintBorder(cairo_t* cr) override;
    framework::Color CurrentTextColor() const override;
    std::wstring normalImage_, hotImage_, pushedImage_, disabledImage_;
    framework::Color hotTextColor_ = 0, pushedTextColor_ = 0, hotBkColor_ = 0, pushedBkColor_ = 0,
                     pushedBorderColor_ = 0;
};

// A button with a selected state that a click toggles. "CheckBox" and "Option" are the same
// control here (no option groups are used).
class SkinOption : public SkinButton {
public:
    std::wstring GetClass() const override { return L"Option"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    bool IsSelected() const { return (state_ & kStateSelected) != 0; }
    // Sends "selectchanged" (with notify) only when the state changes.
    void Selected(bool selected, bool notify = true);
    bool Activate() override;
    void SetAttribute(std::wstring_view name, std::wstring_view value) override;

protected:
    framework::AccessibleRole DefaultAccessibleRole() const override {
        return framework::AccessibleRole::CheckBox;
    }
    void PaintStatusImage(cairo_t* cr) override;
    framework::Color CurrentTextColor() const override;
    std::wstring selectedImage_;
    framework::Color selectedTextColor_ = 0;
};

class SkinCheckBox : public SkinOption {
public:
    std::wstring GetClass() const override { return L"CheckBox"; }
    SkinControl* GetInterface(std::wstring_view name) override;
};

// Value 0 to 100; the fore image covers the filled part: stretched into it by default, or drawn
// at full size and clipped to it when isstretchfore is "false".
class SkinProgress : public SkinLabel {
public:
    std::wstring GetClass() const override { return L"Progress"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    int GetValue() const { return value_; }
    void SetValue(int value);  // clamped to 0..100
    void SetForeImage(std::wstring_view image);
    const std::wstring& GetForeImage() const { return foreImage_; }
    bool IsStretchForeImage() const { return stretchFore_; }
    void SetAttribute(std::wstring_view name, std::wstring_view value) override;

protected:
    framework::AccessibleRole DefaultAccessibleRole() const override {
        return framework::AccessibleRole::ProgressBar;
    }
    void PaintStatusImage(cairo_t* cr) override;

private:
    int value_ = 0;
    bool stretchFore_ = true;
    std::wstring foreImage_;
};

// A list of texts with one current item, shown like a label; a click or Down steps to the next
// item, Up to the previous one. Items come from child elements' text attributes.
class SkinCombo : public SkinButton {
public:
    std::wstring GetClass() const override { return L"Combo"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    void AddItem(std::wstring_view text) { items_.emplace_back(text); }
    int GetCount() const { return static_cast<int>(items_.size()); }
    int GetCurSel() const { return current_; }
    // Sends "itemselect" (wParam new index, lParam old index) with notify, when the index
    // changes. Out of range: false.
    bool SelectItem(int index, bool notify = true);
    std::wstring GetText() const override;
    bool Activate() override;
    void DoEvent(SkinEvent& event) override;

private:
    std::vector<std::wstring> items_;
    int current_ = -1;
};
