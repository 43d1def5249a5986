#pragma once
// String values under the product's key "Software\<vendor>\<product>" of the current user's
// registry store (the product profile's Vendor and Name).
#include <cstdint>
#include <string>

namespace Utils {

constexpr uint32_t kRegTypeString = 1;  // REG_SZ

// Creates the key when missing and stores the text as a string value. True when written.
bool WriteRegString(const std::wstring& valueName, const std::wstring& text);
// False when the key or the value is missing; otherwise the text (up to its first zero) and
// the value's type.
bool ReadRegString(const std::wstring& valueName, uint32_t& type, std::wstring& text);

}  // namespace Utils
