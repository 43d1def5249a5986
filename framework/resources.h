#pragma once
// Resources embedded in the executable at build time, looked up by (type, id): the skin
// archive is ("SKINRES", 147), the window icon ("ICON", 145). The build generates a source
// file per resource that registers its bytes before main runs (see skin/CMakeLists.txt,
// scrivex_embed_resource).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace framework {

constexpr int kSkinResourceId = 147;
constexpr int kIconResourceId = 145;
inline constexpr const char* kSkinResourceType = "SKINRES";
inline constexpr const char* kIconResourceType = "ICON";

// The bytes must outlive the process (static storage). A second registration of the same
// (type, id) replaces the first.
void RegisterResource(const std::string& type, int id, const uint8_t* data, size_t size);
// Empty span when the resource does not exist.
std::span<const uint8_t> FindResource(const std::string& type, int id);

// Used by generated sources: registers at static-initialisation time.
struct ResourceRegistrar {
    ResourceRegistrar(const char* type, int id, const uint8_t* data, size_t size) {
        RegisterResource(type, id, data, size);
    }
};

}  // namespace framework
