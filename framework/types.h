#pragma once
// Geometry, colours, window-message numbers, text-style flags and key codes of the skin
// framework. The message and flag numbers are the ones the installer's windows use as values,
// so they keep their well-known numbers.
#include <cstdint>

namespace framework {

struct Point {
    int x = 0, y = 0;
};

struct Size {
    int cx = 0, cy = 0;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};

// Straight (not premultiplied) 0xAARRGGBB.
using Color = uint32_t;

// Window messages seen by SkinWindowBase::HandleMessage and by message hooks.
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmMove = 0x0003;      // lParam: x | y << 16 of the client origin
constexpr uint32_t kWmSize = 0x0005;      // wParam: kSize*; lParam: width | height << 16
constexpr uint32_t kWmActivate = 0x0006;  // wParam: 0 inactive, 1 active
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;       // wParam: the close code handed to ShowModal's caller
constexpr uint32_t kWmShowWindow = 0x0018;  // wParam: 1 shown, 0 hidden
constexpr uint32_t kWmNcDestroy = 0x0082;
constexpr uint32_t kWmKeyDown = 0x0100;     // wParam: Key
constexpr uint32_t kWmSysCommand = 0x0112;  // wParam: kSc*
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmExitSizeMove = 0x0232;
constexpr uint32_t kWmUser = 0x0400;

constexpr uintptr_t kScMinimize = 0xF020;
constexpr uintptr_t kScMaximize = 0xF030;
constexpr uintptr_t kScClose = 0xF060;
constexpr uintptr_t kScRestore = 0xF120;

constexpr uintptr_t kSizeRestored = 0;
constexpr uintptr_t kSizeMinimized = 1;
constexpr uintptr_t kSizeMaximized = 2;

// Window style bits that the skinned windows read or clear (no effect on the GTK window beyond
// being stored; the window is undecorated anyway).
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsMaximizeBox = 0x00010000;
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsMinimize = 0x20000000;
constexpr uint32_t kWsMaximize = 0x01000000;
constexpr uint32_t kWsExTopmost = 0x00000008;

// Text-style flags of controls and of text measuring.
constexpr unsigned kDtLeft = 0x0;
constexpr unsigned kDtCenter = 0x1;
constexpr unsigned kDtRight = 0x2;
constexpr unsigned kDtVCenter = 0x4;
constexpr unsigned kDtBottom = 0x8;
constexpr unsigned kDtWordBreak = 0x10;
constexpr unsigned kDtSingleLine = 0x20;

// Keys the framework understands; printable input arrives as text, not as keys.
enum class Key : uint32_t {
    None = 0,
    Backspace = 0x08,
    Tab = 0x09,
    Return = 0x0D,
    Escape = 0x1B,
    Space = 0x20,
    End = 0x23,
    Home = 0x24,
    Left = 0x25,
    Up = 0x26,
    Right = 0x27,
    Down = 0x28,
    Delete = 0x2E,
    A = 0x41,
    C = 0x43,
    V = 0x56,
    X = 0x58,
    Y = 0x59,
    Z = 0x5A,
    F4 = 0x73,
};

constexpr unsigned kModShift = 1, kModControl = 2, kModAlt = 4;

}  // namespace framework
