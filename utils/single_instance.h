#pragma once
#include <string>

namespace Utils {

// One installer at a time: a lock named "D1A547DB89C0BC61_" + base name, held until Release()
// or the process ends.
class SingleInstance {
public:
    static constexpr const wchar_t* kPrefix = L"D1A547DB89C0BC61_";
    explicit SingleInstance(std::wstring baseName) : baseName_(std::move(baseName)) {}
    ~SingleInstance() { Release(); }

    // Takes the lock if no handle is held yet; when another process holds it, no handle is kept.
    void Acquire();
    bool IsHeld() const { return fd_ >= 0; }
    void Release();
    std::wstring FullName() const { return kPrefix + baseName_; }

private:
    std::wstring baseName_;
    int fd_ = -1;
};

}  // namespace Utils
