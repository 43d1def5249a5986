#pragma once
// The offscreen backend's test driver: input injection, timer ticks, rendering and the state of
// the native windows and shadow popups, without a display.
#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/types.h"

class SkinWindowBase;
class SkinControl;

namespace framework::offscreen {

// Work area of the pretend screen (default 0,0,1280,800) and whether it can show shadows
// (default true).
void SetWorkArea(const Rect& area);
void SetShadowsAvailable(bool available);
void SetClipboardText(const std::wstring& text);
std::wstring ClipboardText();
// The primary selection (what a selection in an edit box publishes, a middle-click pastes).
void SetPrimaryText(const std::wstring& text);
std::wstring PrimaryText();
// What the folder chooser answers from now on (empty: the user cancels), and the title it
// was last shown with (empty when it was never shown).
void SetFolderChoice(const std::string& utf8);
std::string LastFolderChooserTitle();
// The folder the last chooser opened at (empty: the chooser's own choice).
std::string LastFolderChooserStart();

// Input, in client coordinates. Nothing happens for a disabled window.
void MouseMove(SkinWindowBase* window, Point pt);
void Click(SkinWindowBase* window, Point pt);
// A press of the middle button (pastes the primary selection into an edit box).
void MiddleClick(SkinWindowBase* window, Point pt);
// Clicks the centre of the named control; false when it does not exist or is not visible.
bool ClickControl(SkinWindowBase* window, const std::wstring& name);
bool KeyDown(SkinWindowBase* window, Key key, unsigned modifiers = 0);
void TypeText(SkinWindowBase* window, const std::wstring& text);
// A close request as the window manager sends it.
void RequestClose(SkinWindowBase* window);

// Timers never fire by themselves offscreen: tick them here.
bool FireTimer(SkinWindowBase* window, SkinControl* control, uint32_t id);

// Paints the whole client area into a new surface (caller destroys it).
cairo_surface_t* Render(SkinWindowBase* window);
// Premultiplied ARGB of one pixel of a rendered surface.
uint32_t PixelAt(cairo_surface_t* surface, int x, int y);
// The control's rectangle after layout (empty when it does not exist).
Rect ControlRect(SkinWindowBase* window, const std::wstring& name);

struct WindowState {
    bool visible = false, minimized = false, inputEnabled = true, modal = false, dragStarted = false;
    Rect rect;
    std::string title;
    bool hasIcons = false;
    size_t shapeRows = 0;  // rows given as the window's shape (0: rectangular)
    bool positionKnown = true;
};
WindowState StateOf(SkinWindowBase* window);
// Pretends the window system does not tell (false) or tells again (true, with a move) where
// the window is, as a compositor that places windows itself may.
void SetPositionKnown(SkinWindowBase* window, bool known);

struct ShadowState {
    bool visible = false;
    Rect rect;  // screen rectangle of the popup
    std::vector<uint32_t> pixels;
    int pictures = 0;  // how many pictures the popup was given
};
// The shadow popups whose parent is `window`, in creation order.
std::vector<ShadowState> ShadowsOf(SkinWindowBase* window);

// The text of the last load-failure report (empty when none).
std::string LastLoadFailure();

}  // namespace framework::offscreen
