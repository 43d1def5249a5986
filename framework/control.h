#pragma once
// SkinControl: the base of every control in a skinned window. It keeps the attributes that
// every control understands (geometry, text, font, colours, background image, border, state),
// paints background, state image, text and border in that order, and turns the timer events it
// does not handle into "timer" notifications.
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/accessible.h"
#include "framework/parse.h"
#include "framework/types.h"

class SkinManager;

// Input and timer events delivered to one control.
enum class SkinEventType {
    MouseEnter,
    MouseLeave,
    MouseMove,
    ButtonDown,
    ButtonUp,
    MiddleButtonDown,  // pastes the primary selection (edit boxes)
    KeyDown,
    Char,  // text typed or committed by an input method
    SetFocus,
    KillFocus,
    Timer,
};

struct SkinEvent {
    explicit SkinEvent(SkinEventType t, framework::Point p = {}, framework::Key k = framework::Key::None,
                       unsigned mods = 0)
        : type(t), pt(p), key(k), modifiers(mods) {}
    SkinEventType type;
    framework::Point pt;  // window coordinates
    framework::Key key = framework::Key::None;
    unsigned modifiers = 0;  // framework::kMod*
    std::wstring text;       // Char
    uintptr_t wParam = 0;    // Timer: the timer id
    uint64_t timestamp = 0;  // milliseconds, monotonic
};

// Control state bits.
constexpr unsigned kStateFocused = 0x01, kStateSelected = 0x02, kStateDisabled = 0x04, kStateHot = 0x08,
                   kStatePushed = 0x10, kStateCaptured = 0x40;

class SkinControl {
public:
    SkinControl();
    virtual ~SkinControl();
    SkinControl(const SkinControl&) = delete;
    SkinControl& operator=(const SkinControl&) = delete;

    // Identity. GetInterface answers `this` for every class name the control is (its own and
    // its bases'), nullptr otherwise.
    virtual std::wstring GetClass() const { return L"Control"; }
    virtual SkinControl* GetInterface(std::wstring_view name);
    const std::wstring& GetName() const { return name_; }
    void SetName(std::wstring_view name) { name_ = name; }

    // Text as written (with %{n} tokens); GetDisplayText has the tokens substituted.
    virtual std::wstring GetText() const { return text_; }
    virtual void SetText(std::wstring_view text);
    std::wstring GetDisplayText() const;

    // Geometry: a fixed size of 0 means "flexible" (the control shares the room left in its
    // layout); padding is the outer margin (left, top, right, bottom) kept in layouts.
    int GetFixedWidth() const { return fixed_.cx; }
    int GetFixedHeight() const { return fixed_.cy; }
    void SetFixedWidth(int cx);
    void SetFixedHeight(int cy);
    framework::Rect GetPadding() const { return padding_; }
    void SetPadding(const framework::Rect& padding);
    const framework::Rect& GetPos() const { return pos_; }
    virtual void SetPos(const framework::Rect& pos);
    // The size a layout should give this control inside `available`; 0 on an axis = flexible.
    virtual framework::Size EstimateSize(framework::Size available) const;

    const std::wstring& GetUserData() const { return userData_; }
    void SetUserData(std::wstring_view data) { userData_ = data; }

    bool IsVisible() const { return visible_; }
    virtual void SetVisible(bool visible);
    bool IsEnabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    virtual bool IsFocusable() const { return false; }
    bool IsFocused() const { return (state_ & kStateFocused) != 0; }
    void SetFocus();  // through the manager; no effect without one
    unsigned GetState() const { return state_; }
    bool IsHot() const { return (state_ & kStateHot) != 0; }
    bool IsPushed() const { return (state_ & kStatePushed) != 0; }

    // Background image by image attribute ("res\a.png", "file='a.png' corner='2,2,2,2'", or a
    // path on disk). A picture that cannot be found or decoded draws nothing.
    void SetBkImage(std::wstring_view image);
    const std::wstring& GetBkImage() const { return bkImage_; }
    framework::Color GetBkColor() const { return bkColor_; }
    void SetBkColor(framework::Color c);

    int GetFont() const { return font_; }  // -1: the window's default font
    void SetFont(int id);
    unsigned GetTextStyle() const { return textStyle_; }
    void SetTextStyle(unsigned style);
    framework::Rect GetTextPadding() const { return textPadding_; }
    void SetTextPadding(const framework::Rect& padding);

    // Repaint this control's area / lay the window out again before the next paint.
    void Invalidate();
    void NeedUpdate();
    void NeedParentUpdate();

    // Skin attributes. Unknown names and malformed values are ignored.
    virtual void SetAttribute(std::wstring_view name, std::wstring_view value);

    // Tree.
    SkinManager* GetManager() const { return manager_; }
    SkinControl* GetParent() const { return parent_; }
    // Attaches the control (and its children) to a window; `init` runs DoInit once attached.
    virtual void SetManager(SkinManager* manager, SkinControl* parent, bool init);
    virtual void DoInit() {}
    // Deepest visible control at the point (window coordinates), or nullptr.
    virtual SkinControl* FindControlAt(framework::Point pt);
    virtual SkinControl* FindControlByName(std::wstring_view name);
    virtual void ForEachControl(const std::function<void(SkinControl*)>& fn);

    // Painting, with `dirty` the part of the window to repaint.
    virtual void DoPaint(cairo_t* cr, const framework::Rect& dirty);
    virtual void DoEvent(SkinEvent& event);
    // Performs the control's action, as a click on it or Return / Space while it has the focus
    // would (a button sends "click", a check box also toggles, a combo box steps to its next
    // item). False when the control has no action or is disabled or hidden.
    virtual bool Activate() { return false; }

    // Accessibility. The role defaults by class; the skin's "accessiblerole" overrides it. The
    // name is the skin's "accessiblename" (with %{n} substituted) when there is one, else the
    // display text (a picture-only control needs the former to be named at all).
    virtual framework::AccessibleRole GetAccessibleRole() const;
    std::wstring GetAccessibleName() const;
    void SetAccessibleName(std::wstring_view name);
    // Tells the window's accessibility observer (when an assistive tool is listening).
    void NotifyAccessible(framework::AccessibleChange change);

protected:
    virtual framework::AccessibleRole DefaultAccessibleRole() const {
        return framework::AccessibleRole::None;
    }
    virtual void PaintBkColor(cairo_t* cr);
    virtual void PaintBkImage(cairo_t* cr);
    virtual void PaintStatusImage(cairo_t*) {}
    virtual void PaintText(cairo_t*) {}
    virtual void PaintBorder(cairo_t* cr);
    // Draws an image attribute into the control's rectangle; false when nothing was drawn.
    bool DrawImageAttribute(cairo_t* cr, std::wstring_view image);
    void FillRect(cairo_t* cr, const framework::Rect& rect, framework::Color color);

    std::wstring name_, text_, userData_, bkImage_, accessibleName_;
    bool hasAccessibleRole_ = false;
    framework::AccessibleRole accessibleRole_ = framework::AccessibleRole::None;
    framework::Size fixed_;
    framework::Rect padding_, pos_, textPadding_;
    bool visible_ = true, enabled_ = true;
    unsigned state_ = 0;
    int font_ = -1;
    unsigned textStyle_ = framework::kDtVCenter | framework::kDtSingleLine;
    framework::Color bkColor_ = 0, borderColor_ = 0;
    int borderSize_ = 0;
    framework::Size borderRound_;
    SkinManager* manager_ = nullptr;
    SkinControl* parent_ = nullptr;
};
