/*
 * Keeps a process-wide table from (type, id) to registered byte spans, behind a mutex, so
 * registrars and lookups on any thread share it.
 */
#include "framework/resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace framework {

namespace {
struct Table {
    std::mutex lock;
    std::map<std::pair<std::string, int>, std::span<const uint8_t>> entries;
};
Table& TheTable() {
    static Table table;  // constructed on first use, so registrars in any order work
    return table;
}
}  // namespace

void RegisterResource(const std::string& type, int id, const uint8_t* data, size_t size) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    // operator[] makes a second registration of the same key replace the first span.
    t.entries[{type, id}] = std::span<const uint8_t>(data, size);
}

std::span<const uint8_t> FindResource(const std::string& type, int id) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find({type, id});
    if (it == t.entries.end()) return {};
    return it->second;
}

}  // namespace framework
