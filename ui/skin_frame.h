#pragma once
// CSkinFrame: the window base of every installer window. It keeps the SkinDescriptor the
// window is built from, answers the framework's skin questions from it, gives the window its
// drop shadow from the skin's root attributes, and swallows Escape.
#include <memory>
#include <string>

#include "framework/window.h"
#include "ui/drop_shadow.h"

// What a skinned window is built from.
struct SkinDescriptor {
    int resourceType = SkinWindowBase::kResourceArchive;  // 4: the archive held in a resource
    int resourceId = 147;
    std::wstring skinFolder;       // empty: paths are archive-relative
    std::wstring skinFile;         // e.g. "MainWnd.xml"
    std::wstring windowClassName;  // the skin file up to its last ".", e.g. "MainWnd"

    // The installer's descriptor for a skin file of the embedded archive.
    static SkinDescriptor ForSkinFile(const std::wstring& skinFile);
};

class CSkinFrame : public SkinWindowBase {
public:
    explicit CSkinFrame(SkinDescriptor descriptor);
    ~CSkinFrame() override;

    std::wstring GetWindowClassName() const override { return descriptor_.windowClassName; }
    // Clears the caption and maximise-box style bits; creates and configures the shadow when
    // the skin's root has showshadow="true" (any case).
    void InitWindow() override;
    std::wstring GetSkinFolder() override { return descriptor_.skinFolder; }
    std::wstring GetSkinFile() override { return descriptor_.skinFile; }
    int GetResourceType() const override { return descriptor_.resourceType; }
    int GetResourceID() const override { return descriptor_.resourceId; }
    // Escape is marked handled and does nothing; other keys get the default handling.
    bool FilterKey(framework::Key key, unsigned modifiers) override;

    const SkinDescriptor& Descriptor() const { return descriptor_; }
    // nullptr until the window is initialised with showshadow="true".
    CDropShadow* Shadow() const { return shadow_.get(); }

protected:
    SkinDescriptor descriptor_;
    std::unique_ptr<CDropShadow> shadow_;
};
