#pragma once
// The property model of analytics records: a tagged value, an object whose keys are kept in
// byte-wise order (so every JSON object comes out with sorted keys), and the property set
// handed to the SDK, whose string setter validates its input.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace usage_analytics {

namespace utils {
class ObjectNode;
}

class PropertyValue {
public:
    enum Kind : int { Number = 0, Int = 1, String = 2, List = 3, DateTime = 4, Bool = 5, Object = 6 };

    static PropertyValue MakeNumber(double value);
    static PropertyValue MakeInt(int64_t value);
    static PropertyValue MakeString(std::string value);
    static PropertyValue MakeList(std::vector<std::string> values);
    static PropertyValue MakeDateTime(int64_t seconds, int milliseconds);
    static PropertyValue MakeBool(bool value);
    static PropertyValue MakeObject(const utils::ObjectNode& object);

    Kind kind() const { return kind_; }
    double number() const { return number_; }
    int64_t integer() const { return integer_; }  // Int, or the seconds of a DateTime
    int milliseconds() const { return milliseconds_; }
    bool boolean() const { return boolean_; }
    const std::string& string() const { return string_; }
    const std::vector<std::string>& list() const { return list_; }

    void AppendJson(std::string& out) const;

private:
    Kind kind_ = Int;
    double number_ = 0;
    int64_t integer_ = 0;
    int milliseconds_ = 0;
    bool boolean_ = false;
    std::string string_;
    std::vector<std::string> list_;
    std::shared_ptr<const utils::ObjectNode> object_;  // immutable once built, so shared copies are safe
};

namespace utils {

// Keys unique, ordered by byte-wise comparison; setting an existing key replaces its value.
class ObjectNode {
public:
    virtual ~ObjectNode() = default;

    void Set(const std::string& key, PropertyValue value) { entries_[key] = std::move(value); }
    bool Has(const std::string& key) const { return entries_.count(key) != 0; }
    const PropertyValue* Find(const std::string& key) const;
    void Remove(const std::string& key) { entries_.erase(key); }
    void Clear() { entries_.clear(); }
    bool Empty() const { return entries_.empty(); }
    const std::map<std::string, PropertyValue>& Entries() const { return entries_; }

    // "{" "key":value,... "}" with no whitespace; keys are written as they are.
    std::string ToJson() const;
    void AppendJson(std::string& out) const;

protected:
    std::map<std::string, PropertyValue> entries_;
};

}  // namespace utils

class PropertiesNode : public utils::ObjectNode {
public:
    ~PropertiesNode() override = default;

    // Refuses (with its diagnostic line) a value over 8192 bytes or one that is not accepted
    // UTF-8; the rest of the set is unaffected. Returns whether the value was stored.
    bool SetString(const std::string& key, const std::string& value);
    void SetInt(const std::string& key, int64_t value) { Set(key, PropertyValue::MakeInt(value)); }
    void SetNumber(const std::string& key, double value) { Set(key, PropertyValue::MakeNumber(value)); }
    void SetBool(const std::string& key, bool value) { Set(key, PropertyValue::MakeBool(value)); }
    void SetDateTime(const std::string& key, int64_t seconds, int milliseconds) {
        Set(key, PropertyValue::MakeDateTime(seconds, milliseconds));
    }
    void SetList(const std::string& key, std::vector<std::string> values) {
        Set(key, PropertyValue::MakeList(std::move(values)));
    }
    void SetObject(const std::string& key, const utils::ObjectNode& object) {
        Set(key, PropertyValue::MakeObject(object));
    }
    // Copies every entry of the other set over this one (equal keys take the other's value).
    void Merge(const PropertiesNode& other);
};

}  // namespace usage_analytics
