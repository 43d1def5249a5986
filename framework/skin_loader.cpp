/*
 * Builds a window's fonts, text entries and control tree from skin XML. LoadSkinXml parses the
 * document, or reuses a cached parse, and reads the root Window element's attributes into
 * SkinWindowInfo. It then walks the root's child elements: fonts go to the manager and
 * multilanguage entries to TextTable. The first other element becomes the root control, built
 * recursively through BuildControl and BuildChildren. The manager gets the client size and the
 * root last.
 */
#include "framework/skin_loader.h"

#include <map>
#include <mutex>
#include <pugixml.hpp>

#include "framework/controls.h"
#include "framework/parse.h"
#include "framework/text_table.h"

using namespace framework;

namespace {

// Deeper nesting than this is refused (the rest of the branch is skipped), so a hostile skin
// cannot exhaust the stack.
constexpr int kMaxDepth = 64;

std::wstring W(const char* utf8) {
    return FromUtf8(utf8 ? utf8 : "");
}

void ApplyAttributes(SkinControl* control, const pugi::xml_node& node) {
    for (const pugi::xml_attribute& a : node.attributes()) control->SetAttribute(W(a.name()), W(a.value()));
}

void BuildChildren(SkinContainer* parent, SkinControl* owner, const pugi::xml_node& node,
                   ISkinControlFactory* factory, int depth);

std::unique_ptr<SkinControl> BuildControl(const pugi::xml_node& node, ISkinControlFactory* factory,
                                          int depth) {
    // Past kMaxDepth the node and its whole subtree are dropped; the parent simply gets no child
    // for it.
    if (depth > kMaxDepth) return nullptr;
    std::wstring tag = W(node.name());
    std::unique_ptr<SkinControl> control = CreateBuiltinControl(tag);
    // Built-in tags are tried first, so the factory is asked only for tags CreateBuiltinControl
    // does not know. With no match, the element and its subtree are skipped.
    if (!control && factory) control = factory->CreateControl(tag);
    if (!control) return nullptr;
    ApplyAttributes(control.get(), node);
    if (auto* container = dynamic_cast<SkinContainer*>(control.get())) {
        // The root control is built at depth 0, so elements nested 65 or more levels below it are
        // dropped.
        BuildChildren(container, container, node, factory, depth + 1);
    } else if (auto* combo = dynamic_cast<SkinCombo*>(control.get())) {
        for (const pugi::xml_node& item : node.children())
            if (item.type() == pugi::node_element) combo->AddItem(W(item.attribute("text").value()));
        if (combo->GetCount() > 0) combo->SelectItem(0, false);
    }
    return control;
}

void BuildChildren(SkinContainer* parent, SkinControl*, const pugi::xml_node& node,
                   ISkinControlFactory* factory, int depth) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (auto control = BuildControl(child, factory, depth)) parent->Add(std::move(control));
    }
}

}  // namespace

std::wstring SkinWindowInfo::Attribute(std::wstring_view name) const {
    // LoadSkinXml stores the keys lowered, so the lookup ignores ASCII case; a missing attribute
    // gives empty text.
    auto it = attributes.find(ToLowerAscii(name));
    return it == attributes.end() ? std::wstring() : it->second;
}

std::unique_ptr<SkinControl> CreateBuiltinControl(std::wstring_view tag) {
    const std::wstring t = ToLowerAscii(tag);
    if (t == L"control") return std::make_unique<SkinControl>();
    if (t == L"container") return std::make_unique<SkinContainer>();
    if (t == L"verticallayout") return std::make_unique<SkinVerticalLayout>();
    if (t == L"horizontallayout") return std::make_unique<SkinHorizontalLayout>();
    if (t == L"tablayout") return std::make_unique<SkinTabLayout>();
    if (t == L"label" || t == L"text") return std::make_unique<SkinLabel>();
    if (t == L"button") return std::make_unique<SkinButton>();
    if (t == L"option") return std::make_unique<SkinOption>();
    if (t == L"checkbox") return std::make_unique<SkinCheckBox>();
    if (t == L"edit") return std::make_unique<SkinEdit>();
    if (t == L"progress") return std::make_unique<SkinProgress>();
    if (t == L"combo") return std::make_unique<SkinCombo>();
    return nullptr;
}

namespace {

std::shared_ptr<const pugi::xml_document> ParseSkin(std::string_view xml, const std::string& cacheKey) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const pugi::xml_document>> cache;
    // An empty key bypasses the cache. A hit returns the earlier document without reading xml, so
    // the same key with different text still gets the first parse.
    if (!cacheKey.empty()) {
        std::lock_guard<std::mutex> g(lock);
        auto it = cache.find(cacheKey);
        if (it != cache.end()) return it->second;
    }
    auto doc = std::make_shared<pugi::xml_document>();
    // Failed parses are not cached, so a later call with the same key parses again.
    if (!doc->load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto)) return nullptr;
    if (!cacheKey.empty()) {
        std::lock_guard<std::mutex> g(lock);
        cache[cacheKey] = doc;
    }
    return doc;
}

}  // namespace

SkinLoadResult LoadSkinXml(std::string_view xml, SkinManager& manager, ISkinControlFactory* factory,
                           SkinWindowInfo& info, const std::string& cacheKey) {
    std::shared_ptr<const pugi::xml_document> doc = ParseSkin(xml, cacheKey);
    if (!doc) return SkinLoadResult::ParseError;
    pugi::xml_node root = doc->document_element();
    // The root's name is compared without regard to case, and any other root is refused before
    // info is reset.
    if (!EqualsNoCase(W(root.name()), L"Window")) return SkinLoadResult::NotWindow;

    info = SkinWindowInfo{};
    for (const pugi::xml_attribute& a : root.attributes()) {
        std::wstring name = ToLowerAscii(W(a.name()));
        std::wstring value = W(a.value());
        info.attributes[name] = value;
        if (name == L"size") {
            // size needs two numbers from 0 to 16384: "400,300" is taken, while "400,-1" and
            // "20000,300" are not. The raw text still lands in attributes either way.
            if (auto v = ParseIntList(value, 2);
                v && (*v)[0] >= 0 && (*v)[1] >= 0 && (*v)[0] <= 16384 && (*v)[1] <= 16384)
                info.size = {(*v)[0], (*v)[1]};
        } else if (name == L"caption") {
            if (auto r = ParseRect(value)) info.caption = *r;
        } else if (name == L"roundcorner") {
            if (auto v = ParseIntList(value, 2); v && (*v)[0] >= 0 && (*v)[1] >= 0)
                info.roundCorner = {(*v)[0], (*v)[1]};
        }
    }

    std::unique_ptr<SkinControl> rootControl;
    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        std::wstring tag = ToLowerAscii(W(node.name()));
        if (tag == L"font") {
            SkinFont font;
            if (auto id = ParseInt(W(node.attribute("id").value()))) font.id = *id;
            if (!node.attribute("name").empty()) font.family = W(node.attribute("name").value());
            // A size outside 1..512, like an id that does not parse, keeps SkinFont's default.
            if (auto size = ParseInt(W(node.attribute("size").value())); size && *size > 0 && *size <= 512)
                font.size = *size;
            font.bold = ParseBool(W(node.attribute("bold").value()));
            font.underline = ParseBool(W(node.attribute("underline").value()));
            font.italic = ParseBool(W(node.attribute("italic").value()));
            manager.AddFont(font, ParseBool(W(node.attribute("default").value())));
        } else if (tag == L"multilanguage") {
            std::wstring id = W(node.attribute("id").value());
            // Only numeric ids are added, keyed by their text as written: "12" is added, "title"
            // is not.
            if (ParseInt(id)) TextTable::Add(id, W(node.attribute("value").value()));
        } else if (!rootControl) {
            // Only the first element other than font and multilanguage builds a root control.
            // Later ones are ignored, but fonts and texts that follow are still read.
            rootControl = BuildControl(node, factory, 0);
        }
    }
    manager.SetClientSize(info.size);
    // rootControl is null when no such element existed or it could not be built.
    manager.AttachRoot(std::move(rootControl));
    return SkinLoadResult::Ok;
}
