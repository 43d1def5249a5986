/*
 * A one-line editable text field built on the label. Every change of the text goes through
 * Replace, which saves an undo snapshot, clears redo and leaves the caret after the new text.
 * caret_ and anchor_ are the selection's two ends, in either order. DoEvent sends presses, drags,
 * middle-clicks, typed characters and keys to helpers that end in SetSelection, Replace, or Undo
 * and Redo. Painting scrolls the text sideways so the caret stays in view, then draws the
 * selection band and the caret over it. The manager measures, draws and holds the clipboard and
 * primary selection; without one, painting does nothing and index lookups fall back.
 */
#include "framework/edit.h"

#include <algorithm>

#include "framework/manager.h"

using namespace framework;

SkinEdit::SkinEdit() {
    // The label's style becomes one vertically centred line, since the field never wraps.
    textStyle_ = kDtSingleLine | kDtVCenter;
}

SkinControl* SkinEdit::GetInterface(std::wstring_view name) {
    // Any other name goes down the label chain, so the box also answers to "Label".
    return EqualsNoCase(name, L"Edit") ? this : SkinLabel::GetInterface(name);
}

void SkinEdit::SetText(std::wstring_view text) {
    std::wstring clean;
    // The text is cut to kMaxChars before CR and LF are dropped, so a cut text that held line
    // breaks ends up shorter than kMaxChars.
    for (wchar_t c : text.substr(0, kMaxChars))
        if (c != L'\r' && c != L'\n') clean += c;
    SkinLabel::SetText(clean);
    // Both ends at the same position means nothing is selected.
    caret_ = anchor_ = text_.size();
    // The history is cleared so that undo cannot bring back a text the caller replaced.
    undo_.clear();
    redo_.clear();
    typing_ = false;
    NotifyAccessible(AccessibleChange::Caret);
}

void SkinEdit::SetCaret(size_t position, bool extend) {
    // With extend the old anchor stays put and only the caret moves; without it, both ends go to
    // position.
    SetSelection(extend ? anchor_ : position, position);
}

std::pair<size_t, size_t> SkinEdit::GetSelection() const {
    // The ends are clamped and ordered again on read, so anchor 7 and caret 2 give [2, 7).
    size_t a = std::min(anchor_, text_.size()), c = std::min(caret_, text_.size());
    return {std::min(a, c), std::max(a, c)};
}

std::wstring SkinEdit::GetSelectedText() const {
    auto [start, end] = GetSelection();
    return text_.substr(start, end - start);
}

void SkinEdit::SetSelection(size_t anchor, size_t caret) {
    // Out-of-range ends are clamped; SetSelection(0, 99) on a five-character text selects [0, 5).
    anchor_ = std::min(anchor, text_.size());
    caret_ = std::min(caret, text_.size());
    typing_ = false;  // typing after the caret moved is a new undo step
    Invalidate();
    NotifyAccessible(AccessibleChange::Caret);
}

void SkinEdit::Replace(size_t start, size_t end, const std::wstring& text, bool typing) {
    // Clamping end first and then start keeps start <= end <= size; start 8 with end 3 becomes the
    // empty range [3, 3).
    end = std::min(end, text_.size());
    start = std::min(start, end);
    // Nothing removed and nothing inserted: no undo step and no notification.
    if (start == end && text.empty()) return;
    // A snapshot is skipped only when both this change and the one before are typing, so typing
    // "abc" saves one snapshot, taken before the "a".
    if (!(typing && typing_)) {
        undo_.push_back(Snapshot{text_, caret_, anchor_});
        // Past kMaxUndo the oldest snapshot is dropped from the front.
        if (undo_.size() > kMaxUndo) undo_.erase(undo_.begin());
    }
    // Any new change makes the redo history unreachable.
    redo_.clear();
    typing_ = typing;
    text_.replace(start, end - start, text);
    // Replacing [2, 5) with "xy" leaves the caret, and an empty selection, at 4.
    caret_ = anchor_ = start + text.size();
    Invalidate();
    NotifyAccessible(AccessibleChange::Text);
    NotifyAccessible(AccessibleChange::Caret);
}

void SkinEdit::Restore(std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
    // The current state goes onto `to`, so Undo feeds redo and Redo feeds undo; callers check that
    // `from` is not empty.
    to.push_back(Snapshot{text_, caret_, anchor_});
    Snapshot back = std::move(from.back());
    from.pop_back();
    text_ = std::move(back.text);
    caret_ = back.caret;
    anchor_ = back.anchor;
    // Cleared so the next typed character starts its own step instead of joining the restored
    // state.
    typing_ = false;
    Invalidate();
    NotifyAccessible(AccessibleChange::Text);
    NotifyAccessible(AccessibleChange::Caret);
}

bool SkinEdit::Undo() {
    if (undo_.empty()) return false;
    Restore(undo_, redo_);
    return true;
}

bool SkinEdit::Redo() {
    if (redo_.empty()) return false;
    Restore(redo_, undo_);
    return true;
}

bool SkinEdit::DeleteSelection() {
    auto [start, end] = GetSelection();
    // False with no selection, so Backspace and Delete fall back to removing one character.
    if (start == end) return false;
    Replace(start, end, std::wstring(), false);
    return true;
}

namespace {

// The text without line breaks and control characters, cut to `room` characters.
std::wstring CleanInsert(std::wstring_view text, size_t room) {
    std::wstring clean;
    for (wchar_t c : text)
        if (c >= 0x20 && c != 0x7F) clean += c;
    // The cut counts code units: "abcdef" with room 3 becomes "abc".
    if (clean.size() > room) clean.resize(room);
    return clean;
}

}  // namespace

void SkinEdit::ReplaceRange(size_t start, size_t end, std::wstring_view text) {
    end = std::min(end, text_.size());
    start = std::min(start, end);
    // rest is what survives the replacement, and the room is kMaxChars minus rest, never below 0;
    // replacing [0, 10) of a 4096-character text leaves room for 10.
    const size_t rest = text_.size() - (end - start);
    // Runs even when the cleaned text is empty, so it also deletes; typing false makes each call
    // its own undo step.
    Replace(start, end, CleanInsert(text, kMaxChars > rest ? kMaxChars - rest : 0), false);
}

void SkinEdit::InsertTyped(std::wstring_view text, bool typing) {
    auto [start, end] = GetSelection();
    const size_t rest = text_.size() - (end - start);
    const std::wstring clean = CleanInsert(text, kMaxChars > rest ? kMaxChars - rest : 0);
    // When nothing survives cleaning, or there is no room, the text and selection are left as they
    // are.
    if (!clean.empty()) Replace(start, end, clean, typing);
}

void SkinEdit::InsertText(std::wstring_view text) {
    // A paste is its own undo step and never joins typing.
    InsertTyped(text, false);
}

void SkinEdit::PublishSelection() {
    if (!manager_) return;
    const std::wstring selected = GetSelectedText();
    // An empty selection does not overwrite the primary selection.
    if (!selected.empty()) manager_->SetPrimaryText(selected);
}

size_t SkinEdit::IndexAt(Point pt) const {
    if (!manager_) return caret_;
    // The click's offset from the text's unscrolled left edge: field left 10, padding 4, scroll 30
    // and a click at 50 give 66.
    int x = pt.x - (pos_.left + textPadding_.left) + scroll_;
    return manager_->TextIndexAt(text_, font_, x);
}

namespace {

// The highlight behind selected text (opaque blue, as desktop text fields use).
constexpr Color kSelectionColor = 0xFF3584E4;

// Word characters for a double-click: letters, digits, "_" and everything outside ASCII; the
// path separators, blanks and other ASCII punctuation end a word.
bool IsWordChar(wchar_t c) {
    // Every code unit from 0x80 up counts, so non-ASCII letters join words.
    if (c >= 0x80) return true;
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_';
}

}  // namespace

void SkinEdit::SelectWordAt(size_t index) {
    index = std::min(index, text_.size());
    // In "foo bar" at index 3, text_[3] is a blank but text_[2] is a word character, so the range
    // grows left to 0 and "foo" is selected; at the end of text with no word before it the
    // selection stays empty.
    size_t start = index, end = index;
    // On the edge between a word and a separator the word on the left is taken.
    if ((end < text_.size() && IsWordChar(text_[end])) || (start > 0 && IsWordChar(text_[start - 1]))) {
        while (start > 0 && IsWordChar(text_[start - 1])) --start;
        while (end < text_.size() && IsWordChar(text_[end])) ++end;
    } else if (end < text_.size()) {
        // Between two separators only the one after the index is selected.
        ++end;  // a separator on its own
    }
    // start becomes the anchor and end the caret.
    SetSelection(start, end);
}

bool SkinEdit::OnKey(const SkinEvent& event) {
    const bool shift = (event.modifiers & kModShift) != 0;
    const bool control = (event.modifiers & kModControl) != 0;
    // The selection is read once, so Left and Right see the range as it was when the key arrived.
    auto [start, end] = GetSelection();
    const bool selected = start != end;
    switch (event.key) {
        case Key::Backspace:
            // Without a selection, Backspace removes the code unit before the caret, one undo step
            // per press.
            if (!DeleteSelection() && caret_ > 0) Replace(caret_ - 1, caret_, std::wstring(), false);
            return true;
        case Key::Delete:
            // Delete removes the code unit after the caret.
            if (!DeleteSelection() && caret_ < text_.size())
                Replace(caret_, caret_ + 1, std::wstring(), false);
            return true;
        case Key::Left:
            // Without Shift a selection collapses to its start, as text fields do.
            if (selected && !shift)
                SetCaret(start);
            else
                SetCaret(caret_ > 0 ? caret_ - 1 : 0, shift);
            break;
        case Key::Right:
            if (selected && !shift)
                SetCaret(end);
            else
                SetCaret(caret_ + 1, shift);
            break;
        case Key::Home:
            SetCaret(0, shift);
            break;
        case Key::End:
            SetCaret(text_.size(), shift);
            break;
        case Key::A:
            if (!control) return false;
            // Anchor at 0 and caret at the end, so Shift with an arrow key then shrinks the
            // selection from the end.
            SetSelection(0, text_.size());
            PublishSelection();
            return true;
        case Key::C:
        case Key::X:
            if (!control) return false;
            // With nothing selected, copy and cut do nothing but still use up the key.
            if (selected && manager_) {
                manager_->SetClipboardText(text_.substr(start, end - start));
                if (event.key == Key::X) DeleteSelection();
            }
            return true;
        case Key::V:
            if (!control) return false;
            // The clipboard text is cleaned and cut like typed text.
            if (manager_) InsertText(manager_->ClipboardText());
            return true;
        case Key::Z:
            if (!control) return false;
            // Whether Undo or Redo had a step to apply is not used; the key counts as handled
            // either way.
            if (shift)
                Redo();
            else
                Undo();
            return true;
        case Key::Y:
            if (!control) return false;
            Redo();
            return true;
        default:
            // Unhandled keys return false so DoEvent passes them to the label.
            return false;
    }
    // A caret key: with Shift it made a selection, which becomes the primary selection.
    if (shift) PublishSelection();
    return true;
}

void SkinEdit::OnMiddlePress(const SkinEvent& event) {
    // The primary selection is read before the click moves the caret (and so before a
    // selection of this box could change it).
    const std::wstring primary = manager_->PrimaryText();
    // DoEvent checks manager_ before calling this. SetCaret collapses any selection, so the paste
    // inserts at the clicked position and replaces nothing.
    SetCaret(IndexAt(event.pt));
    InsertText(primary);
}

void SkinEdit::OnPress(const SkinEvent& event) {
    const size_t index = IndexAt(event.pt);
    // A double-click needs a recorded press, a timestamp not earlier than it (so the unsigned
    // subtraction cannot wrap), a gap within kDoubleClickMs and an index at most 1 away: a press
    // at 1000 on index 5 and one at 1300 on index 6 select a word; a second press at 1500 does
    // not.
    const bool twice = lastPress_ != 0 && event.timestamp >= lastPress_ &&
                       event.timestamp - lastPress_ <= kDoubleClickMs &&
                       (index > lastPressIndex_ ? index - lastPressIndex_ : lastPressIndex_ - index) <= 1;
    if (twice) {
        SelectWordAt(index);
        PublishSelection();
        lastPress_ = 0;  // a third press starts again
        dragging_ = false;
    } else {
        SetCaret(index);
        // 0 means no earlier press, so a zero timestamp is stored as 1.
        lastPress_ = event.timestamp ? event.timestamp : 1;
        lastPressIndex_ = index;
        // Mouse moves extend the selection from this press until the button is released.
        dragging_ = true;
    }
}

void SkinEdit::DoEvent(SkinEvent& event) {
    switch (event.type) {
        case SkinEventType::ButtonDown:
            // A press places the caret; a second one close by in time selects the word.
            if (manager_ && enabled_) OnPress(event);
            return;
        case SkinEventType::MouseMove:
            // The anchor stays where the press put it, so the selection runs from there to the
            // pointer.
            if (dragging_) SetCaret(IndexAt(event.pt), true);
            return;
        case SkinEventType::ButtonUp:
            // Only a release that ends a drag publishes; a double-click published already.
            if (dragging_) PublishSelection();
            dragging_ = false;
            return;
        case SkinEventType::MiddleButtonDown:
            if (manager_ && enabled_) OnMiddlePress(event);
            return;
        case SkinEventType::Char:
            // typing true lets a run of characters share one undo step.
            if (enabled_) InsertTyped(event.text, true);
            return;
        case SkinEventType::SetFocus:
            // Coming in (by Tab) selects the whole text, as desktop fields do; a mouse press
            // that brought the focus places the caret right after.
            SetSelection(0, text_.size());
            // The focus events go on to the label as well.
            break;
        case SkinEventType::KillFocus:
            dragging_ = false;
            break;
        case SkinEventType::KeyDown:
            // Keys OnKey handled stop here; any other key goes on to the label.
            if (enabled_ && OnKey(event)) return;
            break;
        default:
            break;
    }
    SkinLabel::DoEvent(event);
}

Rect SkinEdit::CaretRect() const {
    int left = pos_.left + textPadding_.left;
    // Without a manager the caret sits at the text's left edge.
    int x = manager_ ? left + manager_->TextCaretX(text_, font_, caret_) - scroll_ : left;
    // The caret is the font size plus 4 tall, or 16 without a manager.
    int h = manager_ ? manager_->GetFont(font_).size + 4 : 16;
    // Centred in the padded height: top 0, height 30, padding 2 and 2 and h 16 give 2 + (30 - 4 -
    // 16) / 2 = 7.
    int top = pos_.top + textPadding_.top + (pos_.Height() - textPadding_.top - textPadding_.bottom - h) / 2;
    return Rect{x, top, x + 1, top + h};
}

void SkinEdit::PaintText(cairo_t* cr) {
    if (!manager_) return;
    Rect rc{pos_.left + textPadding_.left, pos_.top + textPadding_.top, pos_.right - textPadding_.right,
            pos_.bottom - textPadding_.bottom};
    if (rc.IsEmpty()) return;
    // Keep the caret inside the field by scrolling the text sideways.
    int caretX = manager_->TextCaretX(text_, font_, caret_);
    // Keeps the caret within [0, width - 1] of the view: width 100 and caretX 250 with scroll 0
    // give scroll 151, so the caret is drawn at 99.
    if (caretX - scroll_ > rc.Width() - 1) scroll_ = caretX - rc.Width() + 1;
    // A caret left of the view scrolls the text back so the caret sits at the left edge.
    if (caretX - scroll_ < 0) scroll_ = caretX;
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
    cairo_clip(cr);
    // What the user typed is shown as typed: no %{n} substitution, so caret positions match.
    Rect shifted{rc.left - scroll_, rc.top, rc.right + 100000, rc.bottom};
    manager_->DrawText(cr, shifted, text_, font_, CurrentTextColor(), kDtSingleLine | kDtVCenter, false);
    auto [start, end] = GetSelection();
    const Rect caret = CaretRect();
    if (start != end) {
        // The selection: the desktop's highlight behind the selected characters, drawn in white.
        int x1 = rc.left - scroll_ + manager_->TextCaretX(text_, font_, start);
        int x2 = rc.left - scroll_ + manager_->TextCaretX(text_, font_, end);
        // The band spans the caret's height.
        Rect band{x1, caret.top, x2, caret.bottom};
        FillRect(cr, band, kSelectionColor);
        cairo_save(cr);
        cairo_rectangle(cr, band.left, band.top, band.Width(), band.Height());
        cairo_clip(cr);
        // The text is drawn again in white, clipped to the band, so only the selected characters
        // change colour.
        manager_->DrawText(cr, shifted, text_, font_, 0xFFFFFFFF, kDtSingleLine | kDtVCenter, false);
        cairo_restore(cr);
    }
    // The caret, one pixel wide and black, is drawn only while the field has focus.
    if (IsFocused()) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, caret.left, caret.top, 1, caret.Height());
        cairo_fill(cr);
    }
    // Pairs with the save before the clip, removing the clip.
    cairo_restore(cr);
}
