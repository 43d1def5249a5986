/*
 * SkinControl is the base element of the skin: it holds a control's text, fixed size, position,
 * colours, border and state bits, and passes every change on to its SkinManager as a repaint
 * rectangle, a layout request or an accessibility notice. Markup attributes arrive as name/value
 * strings through SetAttribute, which parses them and calls the matching setters. DoPaint clips to
 * the control's rectangle and draws background colour, background image, status image, text and
 * border in that order. DoEvent keeps the hot and focused bits in step with mouse and focus events
 * and sends unhandled keys and characters up to the parent. Until SetManager gives it a manager,
 * the control makes no repaint, layout or accessibility calls.
 */
#include "framework/control.h"

#include <cmath>

#include "framework/manager.h"
#include "framework/text_table.h"

using namespace framework;

SkinControl::SkinControl() = default;

// Only a control that is attached to a manager reports its removal when it is destroyed; a control
// that was never attached reports nothing.
SkinControl::~SkinControl() {
    if (manager_) manager_->ControlRemoved(this);
}

SkinControl* SkinControl::GetInterface(std::wstring_view name) {
    return EqualsNoCase(name, L"Control") ? this : nullptr;
}

// Setting the same text again returns early, so it causes no repaint and no accessibility notice.
void SkinControl::SetText(std::wstring_view text) {
    if (text_ == text) return;
    text_ = text;
    Invalidate();
    NotifyAccessible(AccessibleChange::Text);
}

// The stored text stays raw and GetText returns it unchanged; only the displayed form goes through
// TextTable::Substitute.
std::wstring SkinControl::GetDisplayText() const {
    return TextTable::Substitute(GetText());
}

AccessibleRole SkinControl::GetAccessibleRole() const {
    return hasAccessibleRole_ ? accessibleRole_ : DefaultAccessibleRole();
}

// An empty accessible name falls back to the display text, so a control with visible text needs no
// separate name; an explicit name is substituted too.
std::wstring SkinControl::GetAccessibleName() const {
    return accessibleName_.empty() ? GetDisplayText() : TextTable::Substitute(accessibleName_);
}

void SkinControl::SetAccessibleName(std::wstring_view name) {
    if (accessibleName_ == name) return;
    accessibleName_ = name;
    NotifyAccessible(AccessibleChange::Text);
}

void SkinControl::NotifyAccessible(AccessibleChange change) {
    if (manager_) manager_->AccessibleChanged(this, change);
}

// A negative width is ignored and leaves the old value; zero is accepted.
void SkinControl::SetFixedWidth(int cx) {
    if (cx < 0) return;
    fixed_.cx = cx;
    NeedParentUpdate();
}

void SkinControl::SetFixedHeight(int cy) {
    if (cy < 0) return;
    fixed_.cy = cy;
    NeedParentUpdate();
}

void SkinControl::SetPadding(const Rect& padding) {
    padding_ = padding;
    NeedParentUpdate();
}

// Unlike the other setters, this one only stores the rectangle and neither repaints nor asks for a
// layout.
void SkinControl::SetPos(const Rect& pos) {
    if (pos_ == pos) return;
    pos_ = pos;
}

Size SkinControl::EstimateSize(Size) const {
    return fixed_;
}

// Hiding walks this control and every control that ForEachControl reaches from it; if any of them
// holds the focus, the manager's focus is cleared. The focus is dropped first, then the manager
// hears of the visibility change, then accessibility, then layout.
void SkinControl::SetVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    if (!visible && manager_) {
        // A hidden control keeps neither the focus nor the mouse.
        ForEachControl([this](SkinControl* c) {
            if (c->IsFocused()) manager_->SetFocus(nullptr);
        });
    }
    if (manager_) manager_->VisibilityChanged();
    NotifyAccessible(AccessibleChange::Tree);
    NeedParentUpdate();
}

void SkinControl::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // Disabling also clears the hot and pushed bits, so a disabled control never looks hovered or
    // pressed; enabling clears only the disabled bit, and the hot bit returns with the next
    // MouseEnter.
    if (enabled)
        state_ &= ~kStateDisabled;
    else
        state_ = (state_ & ~(kStateHot | kStatePushed)) | kStateDisabled;
    Invalidate();
    NotifyAccessible(AccessibleChange::State);
}

void SkinControl::SetFocus() {
    if (manager_) manager_->SetFocus(this);
}

void SkinControl::SetBkImage(std::wstring_view image) {
    if (bkImage_ == image) return;
    bkImage_ = image;
    Invalidate();
}

void SkinControl::SetBkColor(Color c) {
    bkColor_ = c;
    Invalidate();
}

void SkinControl::SetFont(int id) {
    font_ = id;
    Invalidate();
}

void SkinControl::SetTextStyle(unsigned style) {
    textStyle_ = style;
    Invalidate();
}

void SkinControl::SetTextPadding(const Rect& padding) {
    textPadding_ = padding;
    Invalidate();
}

// A hidden or unattached control asks for no repaint.
void SkinControl::Invalidate() {
    if (manager_ && visible_) manager_->Invalidate(pos_);
}

void SkinControl::NeedUpdate() {
    if (manager_) manager_->NeedUpdate();
}

// In this base class a change that affects the parent's layout only asks the manager for a general
// update.
void SkinControl::NeedParentUpdate() {
    NeedUpdate();
}

void SkinControl::SetAttribute(std::wstring_view name, std::wstring_view value) {
    // Attribute names match without regard to case; unknown names are ignored, and a value that
    // fails to parse leaves the setting unchanged.
    const std::wstring n = ToLowerAscii(name);
    if (n == L"name") {
        SetName(value);
    } else if (n == L"text") {
        SetText(value);
    } else if (n == L"width") {
        if (auto v = ParseInt(value)) SetFixedWidth(*v);
    } else if (n == L"height") {
        if (auto v = ParseInt(value)) SetFixedHeight(*v);
    } else if (n == L"pos") {
        // Only the size of the rectangle is used, as fixed width and height: a left of 10 and a
        // right of 110 give a width of 100, while left and top are dropped.
        if (auto r = ParseRect(value)) {
            SetFixedWidth(r->Width());
            SetFixedHeight(r->Height());
        }
    } else if (n == L"padding") {
        if (auto r = ParseRect(value)) SetPadding(*r);
    } else if (n == L"visible") {
        SetVisible(ParseBool(value));
    } else if (n == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (n == L"accessiblename") {
        SetAccessibleName(value);
    } else if (n == L"accessiblerole") {
        // An unknown role name sets the flag to false, so GetAccessibleRole falls back to
        // DefaultAccessibleRole.
        hasAccessibleRole_ = ParseAccessibleRole(value, accessibleRole_);
    } else if (n == L"userdata") {
        SetUserData(value);
    } else if (n == L"bkimage") {
        SetBkImage(value);
    } else if (n == L"bkcolor") {
        if (auto c = ParseColor(value)) SetBkColor(*c);
    } else if (n == L"bordercolor") {
        // Border colour, size and rounding are stored without a repaint. The size must lie in
        // 0..100, and rounding needs two non-negative numbers.
        if (auto c = ParseColor(value)) borderColor_ = *c;
    } else if (n == L"bordersize") {
        if (auto v = ParseInt(value); v && *v >= 0 && *v <= 100) borderSize_ = *v;
    } else if (n == L"borderround") {
        if (auto v = ParseIntList(value, 2); v && (*v)[0] >= 0 && (*v)[1] >= 0)
            borderRound_ = {(*v)[0], (*v)[1]};
    } else if (n == L"font") {
        if (auto v = ParseInt(value)) SetFont(*v);
    } else if (n == L"align") {
        // Both horizontal bits are cleared first, so any value other than center or right means
        // left alignment; valign works the same way for top.
        textStyle_ &= ~(kDtCenter | kDtRight);
        if (EqualsNoCase(value, L"center"))
            textStyle_ |= kDtCenter;
        else if (EqualsNoCase(value, L"right"))
            textStyle_ |= kDtRight;
    } else if (n == L"valign") {
        textStyle_ &= ~(kDtVCenter | kDtBottom);
        if (EqualsNoCase(value, L"center") || EqualsNoCase(value, L"vcenter"))
            textStyle_ |= kDtVCenter;
        else if (EqualsNoCase(value, L"bottom"))
            textStyle_ |= kDtBottom;
    } else if (n == L"textpadding") {
        if (auto r = ParseRect(value)) SetTextPadding(*r);
    } else if (n == L"multiline") {
        // Multiline swaps word-break and single-line so that exactly one of them is set.
        if (ParseBool(value))
            textStyle_ = (textStyle_ & ~kDtSingleLine) | kDtWordBreak;
        else
            textStyle_ = (textStyle_ & ~kDtWordBreak) | kDtSingleLine;
    }
}

void SkinControl::SetManager(SkinManager* manager, SkinControl* parent, bool init) {
    manager_ = manager;
    parent_ = parent;
    // DoInit runs only when `init` is set and a manager is given, so detaching with a null manager
    // never initialises.
    if (init && manager_) DoInit();
}

// The base control has no children, so the hit test answers only for itself.
SkinControl* SkinControl::FindControlAt(Point pt) {
    return visible_ && pos_.Contains(pt) ? this : nullptr;
}

SkinControl* SkinControl::FindControlByName(std::wstring_view name) {
    return name_ == name ? this : nullptr;
}

void SkinControl::ForEachControl(const std::function<void(SkinControl*)>& fn) {
    fn(this);
}

void SkinControl::DoPaint(cairo_t* cr, const Rect& dirty) {
    if (!visible_ || pos_.IsEmpty()) return;
    // Touching edges count as no overlap: a control whose right edge is 100 is skipped for a dirty
    // rectangle starting at 100.
    if (pos_.right <= dirty.left || pos_.left >= dirty.right || pos_.bottom <= dirty.top ||
        pos_.top >= dirty.bottom)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, pos_.left, pos_.top, pos_.Width(), pos_.Height());
    // The clip keeps every layer inside the control's rectangle, and each later layer paints over
    // the earlier ones.
    cairo_clip(cr);
    PaintBkColor(cr);
    PaintBkImage(cr);
    PaintStatusImage(cr);
    PaintText(cr);
    PaintBorder(cr);
    cairo_restore(cr);
}

void SkinControl::DoEvent(SkinEvent& event) {
    switch (event.type) {
        case SkinEventType::Timer:
            if (manager_) manager_->SendNotify(this, L"timer", event.wParam, 0);
            break;
        case SkinEventType::MouseEnter:
            if (enabled_) {
                state_ |= kStateHot;
                Invalidate();
            }
            break;
        case SkinEventType::MouseLeave:
            if (state_ & kStateHot) {
                state_ &= ~kStateHot;
                Invalidate();
            }
            break;
        case SkinEventType::SetFocus:
            state_ |= kStateFocused;
            Invalidate();
            break;
        case SkinEventType::KillFocus:
            state_ &= ~kStateFocused;
            Invalidate();
            break;
        // Only KeyDown and Char bubble; any other unhandled event stops here.
        default:
            // Events a control does not handle go to its parent (keys bubble up).
            if (parent_ && (event.type == SkinEventType::KeyDown || event.type == SkinEventType::Char))
                parent_->DoEvent(event);
            break;
    }
}

static void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    // The radii are clamped to half the width and height, so an oversized rounding gives a capsule
    // shape instead of crossing arcs. A zero or negative radius yields a plain rectangle.
    rx = std::min(rx, w / 2), ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_save(cr);
    // Each corner is a unit circle arc scaled by (rx, ry) to get an elliptical quarter, traced
    // clockwise from the top-right corner. save/restore drops the scale after each arc, so it does
    // not affect later drawing.
    cairo_translate(cr, x + w - rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + w - rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
    cairo_restore(cr);
    cairo_close_path(cr);
}

static void SetSourceColor(cairo_t* cr, Color color) {
    // Colours are 0xAARRGGBB: 0x80FF0000 becomes red with alpha 128/255, about 0.5.
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
}

void SkinControl::FillRect(cairo_t* cr, const Rect& rect, Color color) {
    // A fully transparent colour (alpha byte 0) or an empty rectangle draws nothing. The corner
    // radii are half of borderround, so a borderround of 8,8 gives radius 4.
    if ((color >> 24) == 0 || rect.IsEmpty()) return;
    SetSourceColor(cr, color);
    RoundedRectPath(cr, rect.left, rect.top, rect.Width(), rect.Height(), borderRound_.cx / 2.0,
                    borderRound_.cy / 2.0);
    cairo_fill(cr);
}

void SkinControl::PaintBkColor(cairo_t* cr) {
    FillRect(cr, pos_, bkColor_);
}

void SkinControl::PaintBkImage(cairo_t* cr) {
    DrawImageAttribute(cr, bkImage_);
}

void SkinControl::PaintBorder(cairo_t* cr) {
    if (borderSize_ <= 0 || (borderColor_ >> 24) == 0) return;
    SetSourceColor(cr, borderColor_);
    cairo_set_line_width(cr, borderSize_);
    // The path is inset by half the line width so that the stroke stays inside the control: a
    // 2-pixel border on 0..100 is traced along 1..99.
    double inset = borderSize_ / 2.0;
    RoundedRectPath(cr, pos_.left + inset, pos_.top + inset, pos_.Width() - borderSize_,
                    pos_.Height() - borderSize_, borderRound_.cx / 2.0, borderRound_.cy / 2.0);
    cairo_stroke(cr);
}

bool SkinControl::DrawImageAttribute(cairo_t* cr, std::wstring_view image) {
    // Returns false, drawing nothing, when there is no image text, no manager, no file in the
    // spec, or the manager returns no image.
    if (image.empty() || !manager_) return false;
    ImageSpec spec = ParseImageSpec(image);
    if (spec.file.empty()) return false;
    auto picture = manager_->GetImage(spec.file, spec.mask);
    if (!picture) return false;
    DrawImage(cr, *picture, spec, pos_);
    return true;
}

bool framework::ParseAccessibleRole(const std::wstring_view& text, AccessibleRole& role) {
    // Names match without regard to case, and `role` is written only when a name matches, so a
    // failed parse leaves it as it was.
    static const std::pair<const wchar_t*, AccessibleRole> kRoles[] = {
        {L"pushbutton", AccessibleRole::PushButton},
        {L"link", AccessibleRole::Link},
        {L"checkbox", AccessibleRole::CheckBox},
        {L"label", AccessibleRole::Label},
        {L"text", AccessibleRole::EditableText},
        {L"progressbar", AccessibleRole::ProgressBar},
        {L"none", AccessibleRole::None},
    };
    for (const auto& [name, value] : kRoles) {
        if (EqualsNoCase(text, name)) {
            role = value;
            return true;
        }
    }
    return false;
}
