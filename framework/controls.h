#pragma once
// The framework's own controls: layouts (vertical, horizontal, tab), label, button, check box,
// edit box, progress bar and combo box. Their skin tags are the class names without "Skin":
// VerticalLayout, HorizontalLayout, TabLayout, Control, Label, Button, Option, CheckBox, Edit,
// Progress, Combo.
#include <memory>
#include <string>
#include <vector>

#include "framework/control.h"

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
    // Sends "click" (false when disabled).
    virtual bool Activate();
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

// A one-line text field that edits like the desktop's: caret, selection (Shift with Left,
// Right, Home, End; Ctrl+A; a mouse drag; a double-click selects a word), typing (also through
// an input method), Backspace and Delete, which replace the selection when there is one, and
// Ctrl+C / Ctrl+X / Ctrl+V with the clipboard. Text longer than kMaxChars is cut.
class SkinEdit : public SkinLabel {
public:
    static constexpr size_t kMaxChars = 4096;
    // Two presses closer in time than this are a double-click.
    static constexpr uint64_t kDoubleClickMs = 400;
    SkinEdit();
    std::wstring GetClass() const override { return L"Edit"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    bool IsFocusable() const override { return true; }
    void SetText(std::wstring_view text) override;  // caret to the end, no selection
    void DoEvent(SkinEvent& event) override;
    size_t GetCaret() const { return caret_; }
    // Moves the caret; with `extend` the selection runs from where it started to the caret.
    void SetCaret(size_t position, bool extend = false);
    // The selection as [start, end) character positions; start == end when nothing is selected.
    std::pair<size_t, size_t> GetSelection() const;
    std::wstring GetSelectedText() const;
    void SetSelection(size_t anchor, size_t caret);
    // Replaces the selection (or inserts at the caret) with the text, line breaks and control
    // characters dropped, cut to the room left under kMaxChars.
    void InsertText(std::wstring_view text);
    // Caret rectangle in window coordinates (for the input method's candidate window).
    framework::Rect CaretRect() const;

protected:
    void PaintText(cairo_t* cr) override;

private:
    bool DeleteSelection();
    size_t IndexAt(framework::Point pt) const;
    void SelectWordAt(size_t index);
    bool OnKey(const SkinEvent& event);
    size_t caret_ = 0;
    size_t anchor_ = 0;  // where the selection started; == caret_ without a selection
    int scroll_ = 0;     // pixels of text scrolled out on the left
    bool dragging_ = false;
    uint64_t lastPress_ = 0;
    size_t lastPressIndex_ = 0;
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
