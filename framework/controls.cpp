#include "framework/controls.h"

#include <algorithm>

#include "framework/manager.h"

using namespace framework;

// ---------------------------------------------------------------- containers

SkinControl* SkinContainer::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Container") ? this : SkinControl::GetInterface(name);
}

SkinControl* SkinContainer::Add(std::unique_ptr<SkinControl> child) {
    if (!child) return nullptr;
    SkinControl* raw = child.get();
    items_.push_back(std::move(child));
    if (manager_) raw->SetManager(manager_, this, true);
    NeedUpdate();
    return raw;
}

SkinControl* SkinContainer::GetItemAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

int SkinContainer::GetItemIndex(const SkinControl* child) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == child) return static_cast<int>(i);
    return -1;
}

Rect SkinContainer::ChildRect(const Rect& pos, SkinControl* child) {
    Rect pad = child->GetPadding();
    Size sz = child->EstimateSize(Size{pos.Width(), pos.Height()});
    int w = sz.cx > 0 ? sz.cx : std::max(0, pos.Width() - pad.left - pad.right);
    int h = sz.cy > 0 ? sz.cy : std::max(0, pos.Height() - pad.top - pad.bottom);
    return Rect{pos.left + pad.left, pos.top + pad.top, pos.left + pad.left + w, pos.top + pad.top + h};
}

void SkinContainer::SetPos(const Rect& pos) {
    SkinControl::SetPos(pos);
    for (auto& child : items_)
        if (child->IsVisible()) child->SetPos(ChildRect(pos, child.get()));
}

void SkinContainer::SetManager(SkinManager* manager, SkinControl* parent, bool init) {
    manager_ = manager;
    parent_ = parent;
    for (auto& child : items_) child->SetManager(manager, this, init);
    if (init && manager_) DoInit();
}

SkinControl* SkinContainer::FindControlAt(Point pt) {
    if (!visible_ || !pos_.Contains(pt)) return nullptr;
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (SkinControl* hit = (*it)->FindControlAt(pt)) return hit;
    return this;
}

SkinControl* SkinContainer::FindControlByName(std::wstring_view name) {
    if (name_ == name) return this;
    for (auto& child : items_)
        if (SkinControl* found = child->FindControlByName(name)) return found;
    return nullptr;
}

void SkinContainer::ForEachControl(const std::function<void(SkinControl*)>& fn) {
    fn(this);
    for (auto& child : items_) child->ForEachControl(fn);
}

void SkinContainer::DoPaint(cairo_t* cr, const Rect& dirty) {
    if (!visible_ || pos_.IsEmpty()) return;
    if (pos_.right <= dirty.left || pos_.left >= dirty.right || pos_.bottom <= dirty.top ||
        pos_.top >= dirty.bottom)
        return;
    SkinControl::DoPaint(cr, dirty);
    cairo_save(cr);
    cairo_rectangle(cr, pos_.left, pos_.top, pos_.Width(), pos_.Height());
    cairo_clip(cr);
    for (auto& child : items_) child->DoPaint(cr, dirty);
    cairo_restore(cr);
}

namespace {

// Lays children out along one axis: fixed sizes first, flexible children share what is left.
template <bool Vertical>
void LineLayout(const Rect& pos, std::vector<std::unique_ptr<SkinControl>>& items) {
    const int length = Vertical ? pos.Height() : pos.Width();
    int used = 0, flexible = 0;
    for (auto& child : items) {
        if (!child->IsVisible()) continue;
        Rect pad = child->GetPadding();
        Size sz = child->EstimateSize(Size{pos.Width(), pos.Height()});
        int along = Vertical ? sz.cy : sz.cx;
        used += Vertical ? pad.top + pad.bottom : pad.left + pad.right;
        if (along > 0)
            used += along;
        else
            ++flexible;
    }
    const int remain = std::max(0, length - used);
    const int share = flexible ? remain / flexible : 0;
    int cursor = Vertical ? pos.top : pos.left, seen = 0;
    for (auto& child : items) {
        if (!child->IsVisible()) continue;
        Rect pad = child->GetPadding();
        Size sz = child->EstimateSize(Size{pos.Width(), pos.Height()});
        int along = Vertical ? sz.cy : sz.cx;
        if (along <= 0) {
            ++seen;
            along = seen == flexible ? remain - share * (flexible - 1) : share;
        }
        int across = Vertical ? sz.cx : sz.cy;
        if (across <= 0)
            across = std::max(
                0, Vertical ? pos.Width() - pad.left - pad.right : pos.Height() - pad.top - pad.bottom);
        Rect rc;
        if (Vertical) {
            cursor += pad.top;
            rc = Rect{pos.left + pad.left, cursor, pos.left + pad.left + across, cursor + along};
            cursor += along + pad.bottom;
        } else {
            cursor += pad.left;
            rc = Rect{cursor, pos.top + pad.top, cursor + along, pos.top + pad.top + across};
            cursor += along + pad.right;
        }
        child->SetPos(rc);
    }
}

}  // namespace

SkinControl* SkinVerticalLayout::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"VerticalLayout") ? this : SkinContainer::GetInterface(name);
}

void SkinVerticalLayout::SetPos(const Rect& pos) {
    SkinControl::SetPos(pos);
    LineLayout<true>(pos, items_);
}

SkinControl* SkinHorizontalLayout::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"HorizontalLayout") ? this : SkinContainer::GetInterface(name);
}

void SkinHorizontalLayout::SetPos(const Rect& pos) {
    SkinControl::SetPos(pos);
    LineLayout<false>(pos, items_);
}

SkinControl* SkinTabLayout::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"TabLayout") ? this : SkinContainer::GetInterface(name);
}

void SkinTabLayout::ApplySelection() {
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->SetVisible(static_cast<int>(i) == current_);
}

bool SkinTabLayout::SelectItem(int index, bool notify) {
    if (index < 0 || index >= GetCount()) return false;
    if (index == current_) return true;
    int old = current_;
    current_ = index;
    ApplySelection();
    NeedUpdate();
    if (notify && manager_) manager_->SendNotify(this, L"tabselect", static_cast<uintptr_t>(index), old);
    return true;
}

void SkinTabLayout::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (EqualsNoCase(name, L"selectedid")) {
        if (auto v = ParseInt(value); v && *v >= 0) current_ = *v;
        return;
    }
    SkinContainer::SetAttribute(name, value);
}

void SkinTabLayout::SetManager(SkinManager* manager, SkinControl* parent, bool init) {
    if (current_ >= GetCount()) current_ = 0;
    ApplySelection();
    SkinContainer::SetManager(manager, parent, init);
}

// ---------------------------------------------------------------- label

SkinControl* SkinLabel::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Label") ? this : SkinControl::GetInterface(name);
}

AccessibleRole SkinLabel::DefaultAccessibleRole() const {
    // The edit box is a label underneath; it is editable text even while empty.
    if (const_cast<SkinLabel*>(this)->GetInterface(L"Edit")) return AccessibleRole::EditableText;
    return GetAccessibleName().empty() ? AccessibleRole::None : AccessibleRole::Label;
}

void SkinLabel::SetTextColor(Color c) {
    textColor_ = c;
    Invalidate();
}

void SkinLabel::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (EqualsNoCase(name, L"textcolor")) {
        if (auto c = ParseColor(value)) SetTextColor(*c);
    } else if (EqualsNoCase(name, L"disabledtextcolor")) {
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
    manager_->DrawText(cr, rc, text, font_, CurrentTextColor(), textStyle_);
}

// ---------------------------------------------------------------- button

SkinButton::SkinButton() {
    textStyle_ = kDtSingleLine | kDtVCenter | kDtCenter;
}

SkinControl* SkinButton::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Button") ? this : SkinLabel::GetInterface(name);
}

void SkinButton::SetAttribute(std::wstring_view name, std::wstring_view value) {
    const std::wstring n = ToLowerAscii(name);
    if (n == L"normalimage") {
        SetNormalImage(value);
    } else if (n == L"hotimage") {
        SetHotImage(value);
    } else if (n == L"pushedimage") {
        SetPushedImage(value);
    } else if (n == L"disabledimage") {
        SetDisabledImage(value);
    } else if (n == L"hottextcolor") {
        if (auto c = ParseColor(value)) hotTextColor_ = *c;
    } else if (n == L"pushedtextcolor") {
        if (auto c = ParseColor(value)) pushedTextColor_ = *c;
    } else if (n == L"hotbkcolor") {
        if (auto c = ParseColor(value)) hotBkColor_ = *c;
    } else if (n == L"pushedbkcolor") {
        if (auto c = ParseColor(value)) pushedBkColor_ = *c;
    } else if (n == L"pushedbordercolor") {
        if (auto c = ParseColor(value)) pushedBorderColor_ = *c;
    } else {
        SkinLabel::SetAttribute(name, value);
    }
}

bool SkinButton::Activate() {
    if (!enabled_ || !visible_) return false;
    if (manager_) manager_->SendNotify(this, L"click");
    return true;
}

void SkinButton::DoEvent(SkinEvent& event) {
    switch (event.type) {
        case SkinEventType::ButtonDown:
            if (enabled_ && pos_.Contains(event.pt)) {
                state_ |= kStatePushed | kStateCaptured;
                Invalidate();
            }
            return;
        case SkinEventType::MouseMove:
            if (state_ & kStateCaptured) {
                unsigned pushed = pos_.Contains(event.pt) ? kStatePushed : 0;
                if ((state_ & kStatePushed) != pushed) {
                    state_ = (state_ & ~kStatePushed) | pushed;
                    Invalidate();
                }
            }
            return;
        case SkinEventType::ButtonUp:
            if (state_ & kStateCaptured) {
                bool inside = pos_.Contains(event.pt);
                state_ &= ~(kStatePushed | kStateCaptured);
                Invalidate();
                if (inside) Activate();
            }
            return;
        case SkinEventType::KeyDown:
            if (event.key == Key::Return || event.key == Key::Space) {
                Activate();
                return;
            }
            break;
        default:
            break;
    }
    SkinLabel::DoEvent(event);
}

void SkinButton::PaintBkColor(cairo_t* cr) {
    if (enabled_ && (state_ & kStatePushed) && (pushedBkColor_ >> 24)) {
        FillRect(cr, pos_, pushedBkColor_);
    } else if (enabled_ && (state_ & kStateHot) && (hotBkColor_ >> 24)) {
        FillRect(cr, pos_, hotBkColor_);
    } else {
        SkinLabel::PaintBkColor(cr);
    }
}

void SkinButton::PaintStatusImage(cairo_t* cr) {
    if (!enabled_) {
        if (DrawImageAttribute(cr, disabledImage_)) return;
    } else if (state_ & kStatePushed) {
        if (DrawImageAttribute(cr, pushedImage_)) return;
    } else if (state_ & kStateHot) {
        if (DrawImageAttribute(cr, hotImage_)) return;
    }
    DrawImageAttribute(cr, normalImage_);
}

void SkinButton::PaintBorder(cairo_t* cr) {
    if (enabled_ && (state_ & kStatePushed) && (pushedBorderColor_ >> 24)) {
        Color saved = borderColor_;
        borderColor_ = pushedBorderColor_;
        SkinLabel::PaintBorder(cr);
        borderColor_ = saved;
        return;
    }
    SkinLabel::PaintBorder(cr);
}

Color SkinButton::CurrentTextColor() const {
    if (!enabled_) return disabledTextColor_;
    if ((state_ & kStatePushed) && pushedTextColor_) return pushedTextColor_;
    if ((state_ & kStateHot) && hotTextColor_) return hotTextColor_;
    return textColor_;
}

// ---------------------------------------------------------------- option / check box

SkinControl* SkinOption::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Option") ? this : SkinButton::GetInterface(name);
}

void SkinOption::Selected(bool selected, bool notify) {
    if (IsSelected() == selected) return;
    if (selected)
        state_ |= kStateSelected;
    else
        state_ &= ~kStateSelected;
    Invalidate();
    NotifyAccessible(AccessibleChange::State);
    if (notify && manager_) manager_->SendNotify(this, L"selectchanged");
}

bool SkinOption::Activate() {
    if (!SkinButton::Activate()) return false;
    Selected(!IsSelected(), true);
    return true;
}

void SkinOption::SetAttribute(std::wstring_view name, std::wstring_view value) {
    const std::wstring n = ToLowerAscii(name);
    if (n == L"selected") {
        Selected(ParseBool(value), false);
    } else if (n == L"selectedimage") {
        selectedImage_ = value;
        Invalidate();
    } else if (n == L"selectedtextcolor") {
        if (auto c = ParseColor(value)) selectedTextColor_ = *c;
    } else {
        SkinButton::SetAttribute(name, value);
    }
}

void SkinOption::PaintStatusImage(cairo_t* cr) {
    if (IsSelected() && DrawImageAttribute(cr, selectedImage_)) return;
    SkinButton::PaintStatusImage(cr);
}

Color SkinOption::CurrentTextColor() const {
    if (enabled_ && IsSelected() && selectedTextColor_) return selectedTextColor_;
    return SkinButton::CurrentTextColor();
}

SkinControl* SkinCheckBox::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"CheckBox") ? this : SkinOption::GetInterface(name);
}

// ---------------------------------------------------------------- edit

SkinEdit::SkinEdit() {
    textStyle_ = kDtSingleLine | kDtVCenter;
}

SkinControl* SkinEdit::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Edit") ? this : SkinLabel::GetInterface(name);
}

void SkinEdit::SetText(std::wstring_view text) {
    std::wstring clean;
    for (wchar_t c : text.substr(0, kMaxChars))
        if (c != L'\r' && c != L'\n') clean += c;
    SkinLabel::SetText(clean);
    caret_ = anchor_ = text_.size();
}

void SkinEdit::SetCaret(size_t position, bool extend) {
    caret_ = std::min(position, text_.size());
    if (!extend) anchor_ = caret_;
    Invalidate();
}

std::pair<size_t, size_t> SkinEdit::GetSelection() const {
    size_t a = std::min(anchor_, text_.size()), c = std::min(caret_, text_.size());
    return {std::min(a, c), std::max(a, c)};
}

std::wstring SkinEdit::GetSelectedText() const {
    auto [start, end] = GetSelection();
    return text_.substr(start, end - start);
}

void SkinEdit::SetSelection(size_t anchor, size_t caret) {
    anchor_ = std::min(anchor, text_.size());
    caret_ = std::min(caret, text_.size());
    Invalidate();
}

bool SkinEdit::DeleteSelection() {
    auto [start, end] = GetSelection();
    if (start == end) return false;
    text_.erase(start, end - start);
    caret_ = anchor_ = start;
    Invalidate();
    return true;
}

void SkinEdit::InsertText(std::wstring_view text) {
    std::wstring clean;
    for (wchar_t c : text)
        if (c >= 0x20 && c != 0x7F) clean += c;
    if (clean.empty()) return;
    DeleteSelection();
    size_t room = kMaxChars > text_.size() ? kMaxChars - text_.size() : 0;
    if (clean.size() > room) clean.resize(room);
    if (clean.empty()) return;
    text_.insert(std::min(caret_, text_.size()), clean);
    caret_ += clean.size();
    anchor_ = caret_;
    Invalidate();
}

size_t SkinEdit::IndexAt(Point pt) const {
    if (!manager_) return caret_;
    int x = pt.x - (pos_.left + textPadding_.left) + scroll_;
    return manager_->TextIndexAt(text_, font_, x);
}

namespace {

// The highlight behind selected text (opaque blue, as desktop text fields use).
constexpr Color kSelectionColor = 0xFF3584E4;

// Word characters for a double-click: letters, digits, "_" and everything outside ASCII; the
// path separators, blanks and other ASCII punctuation end a word.
bool IsWordChar(wchar_t c) {
    if (c >= 0x80) return true;
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_';
}

}  // namespace

void SkinEdit::SelectWordAt(size_t index) {
    index = std::min(index, text_.size());
    size_t start = index, end = index;
    // On the edge between a word and a separator the word on the left is taken.
    if ((end < text_.size() && IsWordChar(text_[end])) || (start > 0 && IsWordChar(text_[start - 1]))) {
        while (start > 0 && IsWordChar(text_[start - 1])) --start;
        while (end < text_.size() && IsWordChar(text_[end])) ++end;
    } else if (end < text_.size()) {
        ++end;  // a separator on its own
    }
    SetSelection(start, end);
}

bool SkinEdit::OnKey(const SkinEvent& event) {
    const bool shift = (event.modifiers & kModShift) != 0;
    const bool control = (event.modifiers & kModControl) != 0;
    auto [start, end] = GetSelection();
    const bool selected = start != end;
    switch (event.key) {
        case Key::Backspace:
            if (!DeleteSelection() && caret_ > 0) {
                text_.erase(--caret_, 1);
                anchor_ = caret_;
                Invalidate();
            }
            return true;
        case Key::Delete:
            if (!DeleteSelection() && caret_ < text_.size()) {
                text_.erase(caret_, 1);
                Invalidate();
            }
            return true;
        case Key::Left:
            // Without Shift a selection collapses to its start, as text fields do.
            if (selected && !shift)
                SetCaret(start);
            else
                SetCaret(caret_ > 0 ? caret_ - 1 : 0, shift);
            return true;
        case Key::Right:
            if (selected && !shift)
                SetCaret(end);
            else
                SetCaret(caret_ + 1, shift);
            return true;
        case Key::Home:
            SetCaret(0, shift);
            return true;
        case Key::End:
            SetCaret(text_.size(), shift);
            return true;
        case Key::A:
            if (!control) return false;
            SetSelection(0, text_.size());
            return true;
        case Key::C:
        case Key::X:
            if (!control) return false;
            if (selected && manager_) {
                manager_->SetClipboardText(text_.substr(start, end - start));
                if (event.key == Key::X) DeleteSelection();
            }
            return true;
        case Key::V:
            if (!control) return false;
            if (manager_) InsertText(manager_->ClipboardText());
            return true;
        default:
            return false;
    }
}

void SkinEdit::DoEvent(SkinEvent& event) {
    switch (event.type) {
        case SkinEventType::ButtonDown:
            if (manager_ && enabled_) {
                const size_t index = IndexAt(event.pt);
                const bool twice =
                    lastPress_ != 0 && event.timestamp >= lastPress_ &&
                    event.timestamp - lastPress_ <= kDoubleClickMs &&
                    (index > lastPressIndex_ ? index - lastPressIndex_ : lastPressIndex_ - index) <= 1;
                if (twice) {
                    SelectWordAt(index);
                    lastPress_ = 0;  // a third press starts again
                    dragging_ = false;
                } else {
                    SetCaret(index);
                    lastPress_ = event.timestamp ? event.timestamp : 1;
                    lastPressIndex_ = index;
                    dragging_ = true;
                }
            }
            return;
        case SkinEventType::MouseMove:
            if (dragging_) SetCaret(IndexAt(event.pt), true);
            return;
        case SkinEventType::ButtonUp:
            dragging_ = false;
            return;
        case SkinEventType::Char:
            if (enabled_) InsertText(event.text);
            return;
        case SkinEventType::SetFocus:
            // Coming in (by Tab) selects the whole text, as desktop fields do; a mouse press
            // that brought the focus places the caret right after.
            SetSelection(0, text_.size());
            break;
        case SkinEventType::KillFocus:
            dragging_ = false;
            break;
        case SkinEventType::KeyDown:
            if (enabled_ && OnKey(event)) return;
            break;
        default:
            break;
    }
    SkinLabel::DoEvent(event);
}

Rect SkinEdit::CaretRect() const {
    int left = pos_.left + textPadding_.left;
    int x = manager_ ? left + manager_->TextCaretX(text_, font_, caret_) - scroll_ : left;
    int h = manager_ ? manager_->GetFont(font_).size + 4 : 16;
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
    if (caretX - scroll_ > rc.Width() - 1) scroll_ = caretX - rc.Width() + 1;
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
        Rect band{x1, caret.top, x2, caret.bottom};
        FillRect(cr, band, kSelectionColor);
        cairo_save(cr);
        cairo_rectangle(cr, band.left, band.top, band.Width(), band.Height());
        cairo_clip(cr);
        manager_->DrawText(cr, shifted, text_, font_, 0xFFFFFFFF, kDtSingleLine | kDtVCenter, false);
        cairo_restore(cr);
    }
    if (IsFocused()) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, caret.left, caret.top, 1, caret.Height());
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// ---------------------------------------------------------------- progress

SkinControl* SkinProgress::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Progress") ? this : SkinLabel::GetInterface(name);
}

void SkinProgress::SetValue(int value) {
    value = std::clamp(value, 0, 100);
    if (value == value_) return;
    value_ = value;
    Invalidate();
    NotifyAccessible(AccessibleChange::Value);
}

void SkinProgress::SetForeImage(std::wstring_view image) {
    foreImage_ = image;
    Invalidate();
}

void SkinProgress::SetAttribute(std::wstring_view name, std::wstring_view value) {
    const std::wstring n = ToLowerAscii(name);
    if (n == L"foreimage") {
        SetForeImage(value);
    } else if (n == L"isstretchfore") {
        stretchFore_ = !EqualsNoCase(value, L"false");
    } else if (n == L"value") {
        if (auto v = ParseInt(value)) SetValue(*v);
    } else {
        SkinLabel::SetAttribute(name, value);
    }
}

void SkinProgress::PaintStatusImage(cairo_t* cr) {
    if (foreImage_.empty() || !manager_ || value_ <= 0) return;
    Rect filled = pos_;
    filled.right = pos_.left + pos_.Width() * value_ / 100;
    if (filled.IsEmpty()) return;
    ImageSpec spec = ParseImageSpec(foreImage_);
    auto image = manager_->GetImage(spec.file, spec.mask);
    if (!image) return;
    if (stretchFore_) {
        DrawImage(cr, *image, spec, filled);
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, filled.left, filled.top, filled.Width(), filled.Height());
    cairo_clip(cr);
    DrawImage(cr, *image, spec, pos_);
    cairo_restore(cr);
}

// ---------------------------------------------------------------- combo

SkinControl* SkinCombo::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Combo") ? this : SkinButton::GetInterface(name);
}

bool SkinCombo::SelectItem(int index, bool notify) {
    if (index < 0 || index >= GetCount()) return false;
    if (index == current_) return true;
    int old = current_;
    current_ = index;
    Invalidate();
    if (notify && manager_) manager_->SendNotify(this, L"itemselect", static_cast<uintptr_t>(index), old);
    return true;
}

std::wstring SkinCombo::GetText() const {
    if (current_ < 0 || current_ >= GetCount()) return text_;
    return items_[static_cast<size_t>(current_)];
}

bool SkinCombo::Activate() {
    if (!SkinButton::Activate()) return false;
    if (!items_.empty()) SelectItem((current_ + 1) % GetCount(), true);
    return true;
}

void SkinCombo::DoEvent(SkinEvent& event) {
    if (event.type == SkinEventType::KeyDown && enabled_ && !items_.empty()) {
        if (event.key == Key::Down) {
            SelectItem(std::min(current_ + 1, GetCount() - 1), true);
            return;
        }
        if (event.key == Key::Up) {
            SelectItem(std::max(current_ - 1, 0), true);
            return;
        }
    }
    SkinButton::DoEvent(event);
}
