#pragma once
// Decoded skin pictures (PNG through stb_image) as premultiplied cairo surfaces, and drawing
// them with the image attribute syntax: dest, nine-grid corner, mask, fade, hole, tiling.
// A picture has a scale: the pixels it holds per unit of the skin (1, or 2 for the "@2x"
// pictures drawn for high-density screens). Sizes, corners and destinations are all in units,
// so a 2x picture takes the place of its 1x twin and is drawn with all its pixels.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "framework/parse.h"
#include "framework/types.h"

namespace framework {

class SkinImage {
public:
    // Larger pictures are refused (nothing is drawn for them).
    static constexpr int kMaxSide = 8192;
    static constexpr int64_t kMaxPixels = 16 * 1024 * 1024;

    // nullptr when the bytes are not a decodable picture or exceed the caps. With a mask,
    // every pixel whose RGB equals it becomes fully transparent.
    static std::shared_ptr<SkinImage> Decode(std::span<const uint8_t> bytes,
                                             std::optional<uint32_t> mask = std::nullopt, int scale = 1);
    // Wraps an existing ARGB32 surface (takes a reference) holding `scale` pixels per unit.
    explicit SkinImage(cairo_surface_t* surface, int scale = 1);
    ~SkinImage();
    SkinImage(const SkinImage&) = delete;
    SkinImage& operator=(const SkinImage&) = delete;

    // The size in units: the pixels divided by the scale (a pixel left over counts whole).
    int Width() const;
    int Height() const;
    int Scale() const { return scale_; }
    cairo_surface_t* Surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
    int scale_;
};

// Draws `image` into `control` (window coordinates) as `spec` says: into spec.dest (relative to
// the control's top left and clipped to it) or the whole control; with corner widths as a
// nine-grid whose corners keep their size; without its centre when hole is set; the centre
// (the whole picture without corners) tiled instead of stretched along xtiled / ytiled;
// with the fade as constant alpha.
void DrawImage(cairo_t* cr, const SkinImage& image, const ImageSpec& spec, const Rect& control);

// Nine-grid drawing used by DrawImage and by the window shadow's picture variant.
void DrawNineGrid(cairo_t* cr, const SkinImage& image, const Rect& dest, const Rect& corner, bool hole,
                  bool xtiled, bool ytiled, double alpha);

}  // namespace framework
