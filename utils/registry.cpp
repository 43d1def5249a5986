/*
 * Stores and reads string values under the product profile's registry key through the platform
 * store.
 */
#include "utils/registry.h"

#include "platform/registry_store.h"
#include "utils/product_profile.h"

namespace Utils {
namespace {

// "Software\\<vendor>\\<product>", from the product profile.
constexpr const wchar_t* kProductRegistryKey = product_profile::kRegistryKey;

}  // namespace

bool WriteRegString(const std::wstring& valueName, const std::wstring& text) {
    return platform::RegistryWriteValue(kProductRegistryKey, valueName, kRegTypeString, text);
}

bool ReadRegString(const std::wstring& valueName, uint32_t& type, std::wstring& text) {
    std::wstring data;
    if (!platform::RegistryReadValue(kProductRegistryKey, valueName, type, data)) return false;
    // Stored data "abc" followed by two zeros yields "abc"; data with no zero keeps its whole
    // length, because npos as a count takes everything.
    text = data.substr(0, data.find(L'\0'));
    return true;
}

}  // namespace Utils
