#pragma once
// Skin XML (pugixml) to a control tree. The root element is `Window`; its `Font` and
// `MultiLanguage` children fill the font table and the TextTable, its first control element is
// the root control. Unknown elements go to the window's factory and are skipped (with their
// children) when it has nothing; unknown attributes are ignored.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/manager.h"

// The root `Window` element's attributes (names lowered) and the parts the framework uses.
struct SkinWindowInfo {
    framework::Size size;         // "size": the client size
    framework::Rect caption;      // "caption": left, top, right, bottom of the drag area
    framework::Size roundCorner;  // "roundcorner": the corner ellipse of the window's shape
    std::map<std::wstring, std::wstring> attributes;
    // An attribute of the root element by name (case-insensitive); empty when absent.
    std::wstring Attribute(std::wstring_view name) const;
};

enum class SkinLoadResult { Ok, ParseError, NotWindow };

// Built-in tags (case-insensitive); nullptr for tags the framework does not know.
std::unique_ptr<SkinControl> CreateBuiltinControl(std::wstring_view tag);

// With a cache key, the parsed document is kept for the life of the process and the next load
// with that key builds from it without parsing again (skins of the embedded archive never change).
SkinLoadResult LoadSkinXml(std::string_view xml, SkinManager& manager, ISkinControlFactory* factory,
                           SkinWindowInfo& info, const std::string& cacheKey = std::string());
