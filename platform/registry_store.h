#pragma once
// The per-user registry store: ${XDG_CONFIG_HOME:-~/.config}/registry/, one file per key path.
// Values are typed (1 = string). Every write is atomic (temp file, fsync, rename) under an
// advisory lock, and re-reads the file under that lock so two writers never lose each other's
// values.
#include <cstdint>
#include <string>

namespace platform {

bool RegistryWriteValue(const std::wstring& keyPath, const std::wstring& name, uint32_t type,
                        const std::wstring& data);
bool RegistryReadValue(const std::wstring& keyPath, const std::wstring& name, uint32_t& type,
                       std::wstring& data);
// The folder of the store (for tests and the demo's report).
std::string RegistryRoot();

}  // namespace platform
