#pragma once
// CDropShadow: a soft drop shadow under a skinned window. The shadow is a separate
// click-through popup with per-pixel alpha that follows its parent (moves, resizes, shows,
// hides, activation); its picture is computed from the parent's shape by MakeShadow, or drawn
// from a nine-grid image. Shadows exist only where the screen can show them (a composited
// screen with the GTK backend); elsewhere nothing is created and nothing fails.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/backend.h"
#include "framework/image.h"
#include "framework/types.h"

class SkinWindowBase;

struct ShadowSettings {
    int size = 0;                  // -20..20: how far the shadow reaches beyond the parent
    int sharpness = 5;             // 0..20: the width of the fade
    int darkness = 150;            // 0..255: the darkest alpha
    int xOffset = 5, yOffset = 5;  // -20..20 each
    uint32_t color = 0;            // low byte red, then green, then blue; the top byte is ignored
    bool operator==(const ShadowSettings&) const = default;
};

// A premultiplied ARGB picture, top-down rows.
struct ShadowBitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The shadow picture for a parent of width x height whose shape is `rows` (one [left, right)
// interval per parent row; left >= right for an empty row): a canvas of (W + 2S) x (H + 2S)
// that is transparent under the parent (placed at the offsets), has the darkness inside the
// shape eroded by sharpness - size, and fades out over max(sharpness, size) pixels around it.
ShadowBitmap MakeShadow(const std::vector<std::pair<int, int>>& rows, int width, int height,
                        const ShadowSettings& settings);

class CDropShadow {
public:
    // Status bits.
    static constexpr unsigned kEnabled = 1, kShadowShown = 2, kParentShown = 4;

    // Process start: notes whether this screen can show shadows at all.
    static bool Initialize();
    static bool IsAvailable();

    CDropShadow();
    virtual ~CDropShadow();
    CDropShadow(const CDropShadow&) = delete;
    CDropShadow& operator=(const CDropShadow&) = delete;

    // Creates the shadow popup for the parent and starts following it (nothing when shadows
    // are not available).
    void Create(SkinWindowBase* parent);

    // Setters: a value outside its range returns false and changes nothing; otherwise the
    // value is stored and a shown shadow is redrawn at once.
    bool SetSize(int size);
    bool SetSharpness(int sharpness);
    bool SetDarkness(int darkness);
    bool SetPosition(int x, int y);
    bool SetColor(uint32_t color);
    // The nine-grid picture variant (archive path). False when the picture cannot be loaded;
    // the computed shadow then stays in use.
    bool SetImage(const std::wstring& image, const framework::Rect& corner,
                  const framework::Rect& holeOffset);
    // Places the picture for the parent's current size and shape; it is computed again only
    // when the size or a setting changed since the popup got its last one. While the window
    // system does not tell where the parent is (NativeWindow::IsPositionKnown), the shadow is
    // hidden; it comes back with the first move that tells.
    void Update();

    const ShadowSettings& Settings() const { return settings_; }
    unsigned Status() const { return status_; }
    bool HasWindow() const { return popup_ != nullptr; }
    bool HasImage() const { return image_ != nullptr; }

private:
    void OnParentMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    framework::Point ShadowOrigin() const;
    bool ParentPlaced() const;
    void Place();
    void ShowPopup(bool show);

    SkinWindowBase* parent_ = nullptr;
    int hook_ = 0;
    std::unique_ptr<framework::ShadowPopup> popup_;
    unsigned status_ = 0;
    ShadowSettings settings_;
    framework::Size lastParentSize_;
    bool updatePending_ = false;
    std::shared_ptr<framework::SkinImage> image_;
    framework::Rect corner_, holeOffset_;
    // What the popup's picture was made from.
    struct PictureInputs {
        int width, height;
        ShadowSettings settings;
        const framework::SkinImage* image;
        framework::Rect corner, holeOffset;
        bool operator==(const PictureInputs&) const = default;
    };
    std::optional<PictureInputs> shown_;
};
