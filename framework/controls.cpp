/*
 * Concrete controls built on SkinControl. Containers own their children, attach them to the
 * window's manager, pass hit tests, name lookups and painting down to them, and place them
 * whenever their own position is set; the vertical and horizontal layouts share one two-pass line
 * layout. Buttons turn mouse presses into pushed and captured state bits and turn a completed
 * click, or Return or Space, into Activate, which sends "click". Option, check box and combo box
 * extend Activate to toggle or step their selection. The paint overrides pick a colour or image
 * for the current state and fall back to the label's drawing.
 */
#include "framework/controls.h"

#include <algorithm>

#include "framework/manager.h"

using namespace framework;

// ---------------------------------------------------------------- containers

SkinControl* SkinContainer::GetInterface(std::wstring_view name) {
    // Answers `this` for "Container" in any letter case and otherwise defers to SkinControl, so
    // each subclass adds only its own name to the chain.
    return EqualsNoCase(name, L"Container") ? this : SkinControl::GetInterface(name);
}

SkinControl* SkinContainer::Add(std::unique_ptr<SkinControl> child) {
    // A null child is ignored and null is returned; the returned pointer stays owned by items_.
    if (!child) return nullptr;
    SkinControl* raw = child.get();
    items_.push_back(std::move(child));
    // Only a container that is already attached attaches the new child now; otherwise SetManager
    // attaches all children later.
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
    // A 0 estimate fills the container minus padding on both sides. Example: pos 0,0,200,100,
    // padding 10 all round, estimate 0x30 gives 10,10,190,40. Fixed sizes are not clipped to the
    // container.
    int w = sz.cx > 0 ? sz.cx : std::max(0, pos.Width() - pad.left - pad.right);
    int h = sz.cy > 0 ? sz.cy : std::max(0, pos.Height() - pad.top - pad.bottom);
    return Rect{pos.left + pad.left, pos.top + pad.top, pos.left + pad.left + w, pos.top + pad.top + h};
}

void SkinContainer::SetPos(const Rect& pos) {
    // Hidden children keep whatever rectangle they had before.
    SkinControl::SetPos(pos);
    for (auto& child : items_)
        if (child->IsVisible()) child->SetPos(ChildRect(pos, child.get()));
}

void SkinContainer::SetManager(SkinManager* manager, SkinControl* parent, bool init) {
    // Children are attached before this container's DoInit runs, so DoInit already sees them
    // attached.
    manager_ = manager;
    parent_ = parent;
    for (auto& child : items_) child->SetManager(manager, this, init);
    if (init && manager_) DoInit();
}

SkinControl* SkinContainer::FindControlAt(Point pt) {
    if (!visible_ || !pos_.Contains(pt)) return nullptr;
    // Children are searched last to first because later children paint over earlier ones. A point
    // inside the container that hits no child returns the container itself.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (SkinControl* hit = (*it)->FindControlAt(pt)) return hit;
    return this;
}

SkinControl* SkinContainer::FindControlByName(std::wstring_view name) {
    // Pre-order depth-first search, so with duplicate names the first one in tree order wins.
    if (name_ == name) return this;
    for (auto& child : items_)
        if (SkinControl* found = child->FindControlByName(name)) return found;
    return nullptr;
}

void SkinContainer::ForEachControl(const std::function<void(SkinControl*)>& fn) {
    // Visits hidden controls too, the container before its children.
    fn(this);
    for (auto& child : items_) child->ForEachControl(fn);
}

void SkinContainer::DoPaint(cairo_t* cr, const Rect& dirty) {
    if (!visible_ || pos_.IsEmpty()) return;
    // Edges that only touch the dirty rectangle count as no overlap.
    if (pos_.right <= dirty.left || pos_.left >= dirty.right || pos_.bottom <= dirty.top ||
        pos_.top >= dirty.bottom)
        return;
    SkinControl::DoPaint(cr, dirty);
    // The clip cuts off children that extend past the container; save and restore keep that clip
    // away from siblings painted afterwards.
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
    // The first pass adds up padding along the axis plus the extents of fixed children, and counts
    // the children whose estimate is 0 or negative as flexible.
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
    // When the fixed sizes overflow the line, every flexible child gets 0.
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
            // The last flexible child takes the integer remainder. Example: length 100, used 30, 3
            // flexible: remain 70, share 23, and the children get 23, 23 and 24.
            along = seen == flexible ? remain - share * (flexible - 1) : share;
        }
        int across = Vertical ? sz.cx : sz.cy;
        // A fixed size across the axis is kept; otherwise the child fills the container minus
        // padding on that axis.
        if (across <= 0)
            across = std::max(
                0, Vertical ? pos.Width() - pad.left - pad.right : pos.Height() - pad.top - pad.bottom);
        Rect rc;
        if (Vertical) {
            // The cursor moves past the leading padding, the extent and the trailing padding, so
            // padding adds up between neighbours. Children beyond the end get rectangles outside
            // pos, which the container's paint clip hides.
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
    // Calls SkinControl::SetPos rather than SkinContainer's, so ChildRect placement is skipped and
    // LineLayout alone places the children.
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
    // Only the page at current_ stays visible; if current_ is out of range, every page is hidden.
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->SetVisible(static_cast<int>(i) == current_);
}

bool SkinTabLayout::SelectItem(int index, bool notify) {
    if (index < 0 || index >= GetCount()) return false;
    // Reselecting the current page returns true and sends nothing.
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
        // Stores the index without checking its range or changing visibility; SetManager clamps it
        // and applies it. Negative or unparsable values are ignored.
        if (auto v = ParseInt(value); v && *v >= 0) current_ = *v;
        return;
    }
    SkinContainer::SetAttribute(name, value);
}

void SkinTabLayout::SetManager(SkinManager* manager, SkinControl* parent, bool init) {
    // An out-of-range selection falls back to the first page before the children are attached.
    if (current_ >= GetCount()) current_ = 0;
    ApplySelection();
    SkinContainer::SetManager(manager, parent, init);
}

// ---------------------------------------------------------------- button

SkinButton::SkinButton() {
    // Adds horizontal centring to the control's default vertical-centre, single-line style.
    textStyle_ = kDtSingleLine | kDtVCenter | kDtCenter;
}

SkinControl* SkinButton::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Button") ? this : SkinLabel::GetInterface(name);
}

void SkinButton::SetAttribute(std::wstring_view name, std::wstring_view value) {
    // Attribute names match in any letter case. A colour that fails to parse leaves the old value;
    // unknown names go on to the label.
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
    // Without a manager it still returns true, but no notification goes out.
    if (!enabled_ || !visible_) return false;
    if (manager_) manager_->SendNotify(this, L"click");
    return true;
}

void SkinButton::DoEvent(SkinEvent& event) {
    switch (event.type) {
        case SkinEventType::ButtonDown:
            // A press outside the button is ignored; a press inside captures the mouse until
            // release.
            if (enabled_ && pos_.Contains(event.pt)) {
                state_ |= kStatePushed | kStateCaptured;
                Invalidate();
            }
            return;
        case SkinEventType::MouseMove:
            if (state_ & kStateCaptured) {
                // While captured, the pushed bit follows the pointer, so dragging out and back in
                // pushes the button again; it repaints only when the bit changes.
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
                // Both bits clear on any release after a press here, but the click fires only when
                // the release is inside.
                state_ &= ~(kStatePushed | kStateCaptured);
                Invalidate();
                if (inside) Activate();
            }
            return;
        case SkinEventType::KeyDown:
            // Return and Space activate; other keys and events go on to the label.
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
    // A colour whose top byte is zero counts as unset and falls through. Pushed wins over hot.
    if (enabled_ && (state_ & kStatePushed) && (pushedBkColor_ >> 24)) {
        FillRect(cr, pos_, pushedBkColor_);
    } else if (enabled_ && (state_ & kStateHot) && (hotBkColor_ >> 24)) {
        FillRect(cr, pos_, hotBkColor_);
    } else {
        SkinLabel::PaintBkColor(cr);
    }
}

void SkinButton::PaintStatusImage(cairo_t* cr) {
    // The image is chosen in the order disabled, pushed, hot; if the chosen image draws nothing,
    // the normal image is drawn.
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
        // Swaps the border colour only for the label's border painter, then restores it so the
        // stored colour is unchanged.
        Color saved = borderColor_;
        borderColor_ = pushedBorderColor_;
        SkinLabel::PaintBorder(cr);
        borderColor_ = saved;
        return;
    }
    SkinLabel::PaintBorder(cr);
}

Color SkinButton::CurrentTextColor() const {
    // A disabled button always uses disabledTextColor_. The pushed and hot colours apply only when
    // non-zero; here the whole value is tested, not the top byte.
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
    // An unchanged state is a no-op: no repaint, no accessibility event and no notification.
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
    // The button's "click" goes out first, then the toggle sends "selectchanged".
    if (!SkinButton::Activate()) return false;
    Selected(!IsSelected(), true);
    return true;
}

void SkinOption::SetAttribute(std::wstring_view name, std::wstring_view value) {
    const std::wstring n = ToLowerAscii(name);
    if (n == L"selected") {
        // The skin sets the initial state without notifying.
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
    // The selected image takes precedence over every button state image, but only when it draws
    // something.
    if (IsSelected() && DrawImageAttribute(cr, selectedImage_)) return;
    SkinButton::PaintStatusImage(cr);
}

Color SkinOption::CurrentTextColor() const {
    // A disabled option falls through to the button's disabled colour.
    if (enabled_ && IsSelected() && selectedTextColor_) return selectedTextColor_;
    return SkinButton::CurrentTextColor();
}

SkinControl* SkinCheckBox::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"CheckBox") ? this : SkinOption::GetInterface(name);
}

// ---------------------------------------------------------------- progress

SkinControl* SkinProgress::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Progress") ? this : SkinLabel::GetInterface(name);
}

void SkinProgress::SetValue(int value) {
    // Clamping before comparing means, for example, 150 on a bar already at 100 changes nothing.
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
        // Any value other than "false", in any letter case, turns stretching on.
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
    // Integer arithmetic: width 250 at value 33 fills 8250 / 100 = 82 pixels.
    filled.right = pos_.left + pos_.Width() * value_ / 100;
    if (filled.IsEmpty()) return;
    ImageSpec spec = ParseImageSpec(foreImage_);
    auto image = manager_->GetImage(spec.file, spec.mask);
    if (!image) return;
    if (stretchFore_) {
        DrawImage(cr, *image, spec, filled);
        return;
    }
    // Without stretching, the whole image is laid out over pos_ and clipped to the filled part, so
    // more of it shows as the value rises.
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
    // current_ starts at -1, so the first valid selection always counts as a change.
    if (index == current_) return true;
    int old = current_;
    current_ = index;
    Invalidate();
    if (notify && manager_) manager_->SendNotify(this, L"itemselect", static_cast<uintptr_t>(index), old);
    return true;
}

std::wstring SkinCombo::GetText() const {
    // With no valid selection, the combo shows its own text.
    if (current_ < 0 || current_ >= GetCount()) return text_;
    return items_[static_cast<size_t>(current_)];
}

bool SkinCombo::Activate() {
    if (!SkinButton::Activate()) return false;
    // Steps to the next item and wraps around: from -1 to 0, and with 3 items from 2 back to 0.
    if (!items_.empty()) SelectItem((current_ + 1) % GetCount(), true);
    return true;
}

void SkinCombo::DoEvent(SkinEvent& event) {
    // Up and Down stop at the ends; Down on the last item reselects it, which returns true with no
    // notification. Up from -1 selects the first item. When the combo is disabled or empty, keys
    // go to the button, where Return and Space still activate.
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
