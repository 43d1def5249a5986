#pragma once
// The edit box (skin tag "Edit"): a one-line text field with caret, selection and clipboard.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/label.h"

// A one-line text field that edits like the desktop's: caret, selection (Shift with Left,
// Right, Home, End; Ctrl+A; a mouse drag; a double-click selects a word), typing (also through
// an input method), Backspace and Delete, which replace the selection when there is one, and
// Ctrl+C / Ctrl+X / Ctrl+V with the clipboard, Ctrl+Z undo and Ctrl+Shift+Z / Ctrl+Y redo, and
// the primary selection (a selection made by the user is published as it; a middle-click pastes
// it where it is clicked). Text longer than kMaxChars is cut. Every change of the text, caret or
// selection is reported to assistive technology.
class SkinEdit : public SkinLabel {
public:
    static constexpr size_t kMaxChars = 4096;
    // Two presses closer in time than this are a double-click.
    static constexpr uint64_t kDoubleClickMs = 400;
    // Undo steps kept; the oldest go first.
    static constexpr size_t kMaxUndo = 100;
    SkinEdit();
    std::wstring GetClass() const override { return L"Edit"; }
    SkinControl* GetInterface(std::wstring_view name) override;
    bool IsFocusable() const override { return true; }
    // Caret to the end, no selection; the undo history starts afresh.
    void SetText(std::wstring_view text) override;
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
    // Replaces the characters [start, end) likewise (caret after the new text); one undo step.
    void ReplaceRange(size_t start, size_t end, std::wstring_view text);
    // Back to the text, caret and selection before the last change (false: nothing to undo),
    // and forward again. A run of typing is one step; any other change is a step of its own.
    bool Undo();
    bool Redo();
    // Caret rectangle in window coordinates (for the input method's candidate window).
    framework::Rect CaretRect() const;

protected:
    // Editable text, even while empty.
    framework::AccessibleRole DefaultAccessibleRole() const override {
        return framework::AccessibleRole::EditableText;
    }
    void PaintText(cairo_t* cr) override;

private:
    struct Snapshot {
        std::wstring text;
        size_t caret, anchor;
    };
    // The one place the text changes: [start, end) becomes `text` (already cleaned and cut),
    // remembered for undo (`typing` joins a run of typing into one step).
    void Replace(size_t start, size_t end, const std::wstring& text, bool typing);
    void Restore(std::vector<Snapshot>& from, std::vector<Snapshot>& to);
    void InsertTyped(std::wstring_view text, bool typing);
    // Publishes a selection the user made as the primary selection.
    void PublishSelection();
    void OnMiddlePress(const SkinEvent& event);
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
    std::vector<Snapshot> undo_, redo_;
    bool typing_ = false;  // the last change was typing (more typing joins its undo step)
};
