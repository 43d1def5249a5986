#pragma once
// The edit box (skin tag "Edit"): a one-line text field with caret, selection and clipboard.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/label.h"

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
    // Editable text, even while empty.
    framework::AccessibleRole DefaultAccessibleRole() const override {
        return framework::AccessibleRole::EditableText;
    }
    void PaintText(cairo_t* cr) override;

private:
    bool DeleteSelection();
    size_t IndexAt(framework::Point pt) const;
    void SelectWordAt(size_t index);
    void OnPress(const SkinEvent& event);
    bool OnKey(const SkinEvent& event);
    size_t caret_ = 0;
    size_t anchor_ = 0;  // where the selection started; == caret_ without a selection
    int scroll_ = 0;     // pixels of text scrolled out on the left
    bool dragging_ = false;
    uint64_t lastPress_ = 0;
    size_t lastPressIndex_ = 0;
};
