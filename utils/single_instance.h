#pragma once
#include <string>

namespace Utils {

// One installer at a time: a lock named "D1A547DB89C0BC61_" + base name in a private folder of
// this user (platform::InstanceLockFolder), held until Release() or the process ends.
class SingleInstance {
public:
    static constexpr const wchar_t* kPrefix = L"D1A547DB89C0BC61_";
    explicit SingleInstance(std::wstring baseName) : baseName_(std::move(baseName)) {}
    ~SingleInstance() { Release(); }

    // Takes the lock if no handle is held yet; when another process holds it, or it cannot be
    // taken at all (CannotLock), no handle is kept.
    void Acquire();
    bool IsHeld() const { return fd_ >= 0; }
    // The last Acquire found no usable place for the lock (not another installer); Why() says
    // what was wrong with it.
    bool CannotLock() const { return !why_.empty(); }
    const std::string& Why() const { return why_; }
    void Release();
    std::wstring FullName() const { return kPrefix + baseName_; }

private:
    std::wstring baseName_;
    int fd_ = -1;
    std::string why_;
};

}  // namespace Utils
