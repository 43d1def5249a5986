/*
 * Builds and serialises property values: each factory sets the kind tag and the field that kind
 * uses, and AppendJson switches on the tag to write JSON through the json_text helpers. ObjectNode
 * writes its map in key order and recurses into its values, so an Object value comes out as a
 * nested object. PropertiesNode adds a validated string setter and a key-by-key merge.
 */
#include "analytics/sdk/properties.h"

#include "analytics/sdk/json_text.h"

namespace usage_analytics {

PropertyValue PropertyValue::MakeNumber(double value) {
    PropertyValue v;
    v.kind_ = Number;
    v.number_ = value;
    return v;
}

PropertyValue PropertyValue::MakeInt(int64_t value) {
    PropertyValue v;
    v.kind_ = Int;
    v.integer_ = value;
    return v;
}

PropertyValue PropertyValue::MakeString(std::string value) {
    PropertyValue v;
    v.kind_ = String;
    v.string_ = std::move(value);
    return v;
}

PropertyValue PropertyValue::MakeList(std::vector<std::string> values) {
    PropertyValue v;
    v.kind_ = List;
    v.list_ = std::move(values);
    return v;
}

PropertyValue PropertyValue::MakeDateTime(int64_t seconds, int milliseconds) {
    PropertyValue v;
    v.kind_ = DateTime;
    // A DateTime keeps its seconds in integer_, shared with Int.
    v.integer_ = seconds;
    v.milliseconds_ = milliseconds;
    return v;
}

PropertyValue PropertyValue::MakeBool(bool value) {
    PropertyValue v;
    v.kind_ = Bool;
    v.boolean_ = value;
    return v;
}

// The entries are copied into a new plain ObjectNode, so a later Set or Remove on the argument
// does not change this value.
PropertyValue PropertyValue::MakeObject(const utils::ObjectNode& object) {
    PropertyValue v;
    v.kind_ = Object;
    auto copy = std::make_shared<utils::ObjectNode>();
    for (const auto& [key, value] : object.Entries()) copy->Set(key, value);
    v.object_ = std::move(copy);
    return v;
}

void PropertyValue::AppendJson(std::string& out) const {
    switch (kind_) {
        case Number:
            out += FormatNumber(number_);
            break;
        case Int:
            // Written exactly, unlike FormatNumber's six digits: 1234567 gives "1234567", not
            // "1.23457e+06".
            out += std::to_string(integer_);
            break;
        case String:
            AppendQuoted(out, string_);
            break;
        case List:
            out.push_back('[');
            for (std::size_t i = 0; i < list_.size(); ++i) {
                if (i) out.push_back(',');
                AppendQuoted(out, list_[i]);
            }
            out.push_back(']');
            break;
        case DateTime:
            out += FormatDateTime(integer_, milliseconds_);
            break;
        case Bool:
            out += boolean_ ? "true" : "false";
            break;
        case Object:
            // An Object without a node is written as "{}".
            if (object_)
                object_->AppendJson(out);
            else
                out += "{}";
            break;
    }
}

namespace utils {

const PropertyValue* ObjectNode::Find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

// Keys go between quotes with no escaping, in map order: "b" then "a" set gives {"a":…,"b":…}.
void ObjectNode::AppendJson(std::string& out) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : entries_) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out += key;
        out += "\":";
        value.AppendJson(out);
    }
    out.push_back('}');
}

std::string ObjectNode::ToJson() const {
    std::string out;
    AppendJson(out);
    return out;
}

}  // namespace utils

bool PropertiesNode::SetString(const std::string& key, const std::string& value) {
    // The byte length is checked before the UTF-8 scan, so 8193 bytes are refused at once and any
    // earlier value for the key stays.
    if (value.size() > kMaxStringValueBytes) {
        ReportError("String property '" + key + "' is too long, value: " + value);
        return false;
    }
    if (!IsAcceptedUtf8(value)) {
        ReportError("String property '" + key + "' is not valid UTF-8 string, value: " + value);
        return false;
    }
    Set(key, PropertyValue::MakeString(value));
    return true;
}

void PropertiesNode::Merge(const PropertiesNode& other) {
    // Assignment replaces equal keys; keys found only in this set are kept.
    for (const auto& [key, value] : other.Entries()) entries_[key] = value;
}

}  // namespace usage_analytics
