#pragma once
// Parsers for the skin's attribute values, and the UTF-8 <-> wide conversions the framework
// needs at its borders (pugixml, pango and GTK speak UTF-8; controls hold wide text).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/types.h"

namespace framework {

// The program's one codec (platform/utf8.h), under the names the framework uses.
std::string ToUtf8(std::wstring_view text);
// Invalid sequences become U+FFFD; the text after them is kept.
std::wstring FromUtf8(std::string_view text);

// "#AARRGGBB" or "0xAARRGGBB" (case-insensitive hex). Anything else: nullopt.
std::optional<Color> ParseColor(std::wstring_view text);

// Hexadecimal digits after an optional "#" or "0x" (1 to 8 digits): image masks ("#FF0000")
// and the shadow colour. nullopt when there are no digits, more than 8 or a stray character.
std::optional<uint32_t> ParseHexValue(std::wstring_view text);

// Decimal integers separated by single non-digit characters ("0,2,15,16", "1,1"); exactly
// `count` of them or nullopt. A leading '-' on a number is its sign.
std::optional<std::vector<int>> ParseIntList(std::wstring_view text, size_t count);
std::optional<int> ParseInt(std::wstring_view text);
std::optional<Rect> ParseRect(std::wstring_view text);  // four integers: left, top, right, bottom

// "true" (any case) is true, everything else false.
bool ParseBool(std::wstring_view text);

bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
std::wstring ToLowerAscii(std::wstring_view text);

// A path below `folder` on disk ("\\" taken as "/"): the exact path when it exists, otherwise
// the first match found by comparing each path component without regard to case (skins name
// "MainWnd.xml" for "mainWnd.xml"). Empty when nothing matches.
std::string ResolveOnDisk(const std::string& folder, std::wstring_view relative);

// One image attribute value: either a bare path or space-separated key='value' pairs.
struct ImageSpec {
    std::wstring file;
    std::optional<Rect> dest;      // inside the control, relative to its top left
    Rect corner;                   // nine-grid border widths (left, top, right, bottom)
    std::optional<uint32_t> mask;  // RGB colour key (low 24 bits) made transparent
    int fade = 255;
    bool hole = false;  // leave the nine-grid's centre undrawn
    bool xtiled = false;
    bool ytiled = false;
    bool operator==(const ImageSpec&) const = default;
};

// Unknown keys and malformed values are ignored one by one; an empty file means "no image".
ImageSpec ParseImageSpec(std::wstring_view text);

}  // namespace framework
