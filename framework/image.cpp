/*
 * Decodes picture bytes with stb_image into premultiplied ARGB32 cairo surfaces. SkinImage holds
 * one cairo reference, released in its destructor, and a scale of pixels per unit. DrawImage works
 * out the destination and fade. DrawNineGrid splits picture and destination into three by three
 * cells. DrawPiece maps each cell from units to the picture's pixels and paints it stretched or
 * tiled.
 */
#include "framework/image.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>

namespace framework {

SkinImage::SkinImage(cairo_surface_t* surface, int scale)
    : surface_(cairo_surface_reference(surface)), scale_(std::max(1, scale)) {}
SkinImage::~SkinImage() {
    cairo_surface_destroy(surface_);
}
int SkinImage::Width() const {
    // Rounds up: 101 pixels at scale 2 make 51 units.
    return (cairo_image_surface_get_width(surface_) + scale_ - 1) / scale_;
}
int SkinImage::Height() const {
    return (cairo_image_surface_get_height(surface_) + scale_ - 1) / scale_;
}

std::shared_ptr<SkinImage> SkinImage::Decode(std::span<const uint8_t> bytes, std::optional<uint32_t> mask,
                                             int scale) {
    // stb_image takes an int length, so larger spans are refused.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    int w = 0, h = 0, comp = 0;
    auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int len = static_cast<int>(bytes.size());
    // Only the header is read first, so the size caps apply before the full decode allocates.
    if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return nullptr;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int64_t(w) * h > kMaxPixels) return nullptr;
    // Four channels are requested, so the pixels come as RGBA whatever the file holds.
    stbi_uc* rgba = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
    if (!rgba) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        stbi_image_free(rgba);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // The surface is flushed before its memory is written directly, and marked dirty afterwards.
    cairo_surface_flush(surface);
    unsigned char* dst = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        // Rows are addressed by stride, which can be wider than w * 4.
        auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * stride);
        const stbi_uc* src = rgba + size_t(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            uint32_t r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2], a = src[4 * x + 3];
            // The mask is compared with the pixel as 0xRRGGBB; a match gets alpha 0 and so,
            // premultiplied, becomes all zero.
            if (mask && ((r << 16) | (g << 8) | b) == *mask) a = 0;
            // Premultiplied with integer division: r 200 at alpha 128 stores 200 * 128 / 255 =
            // 100.
            row[x] = (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
        }
    }
    cairo_surface_mark_dirty(surface);
    stbi_image_free(rgba);
    auto image = std::make_shared<SkinImage>(surface, scale);
    // The SkinImage took its own reference, so dropping the local one leaves the image the only
    // holder.
    cairo_surface_destroy(surface);
    return image;
}

namespace {

// Draws source rectangle `src` (in units) of the picture into `dst`, stretched or tiled.
void DrawPiece(cairo_t* cr, const SkinImage& image, const Rect& src, const Rect& dst, bool xtiled,
               bool ytiled, double alpha) {
    if (src.IsEmpty() || dst.IsEmpty()) return;
    // The piece in the picture's own pixels; a piece reaching the picture's edge takes the
    // pixels an odd-sized picture has beyond its last whole unit.
    const int s = image.Scale();
    const int pw = cairo_image_surface_get_width(image.Surface());
    const int ph = cairo_image_surface_get_height(image.Surface());
    // Units are turned into picture pixels, clamped to the picture's size.
    const int px = std::min(src.left * s, pw), py = std::min(src.top * s, ph);
    const int pr = src.right >= image.Width() ? pw : std::min(src.right * s, pw);
    const int pb = src.bottom >= image.Height() ? ph : std::min(src.bottom * s, ph);
    if (pr <= px || pb <= py) return;
    // A view into the picture's pixels, released at the end once drawing is done.
    cairo_surface_t* piece = cairo_surface_create_for_rectangle(image.Surface(), px, py, pr - px, pb - py);
    cairo_save(cr);
    cairo_rectangle(cr, dst.left, dst.top, dst.Width(), dst.Height());
    cairo_clip(cr);
    cairo_translate(cr, dst.left, dst.top);
    // Units of the destination per pixel of the piece.
    double sx = xtiled ? 1.0 / s : double(dst.Width()) / (pr - px);
    double sy = ytiled ? 1.0 / s : double(dst.Height()) / (pb - py);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, piece, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    bool tiled = xtiled || ytiled;
    // Padding repeats the edge pixels, so smoothing a stretched piece does not fade its border.
    cairo_pattern_set_extend(pattern, tiled ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    if (tiled && !(xtiled && ytiled)) {
        // Repeat along one axis only: clip the other axis to one copy of the picture.
        cairo_rectangle(cr, 0, 0, xtiled ? dst.Width() / sx : pr - px, ytiled ? dst.Height() / sy : pb - py);
        cairo_clip(cr);
    }
    // On a HiDPI screen the window's surface itself is scaled: a picture is smoothed unless
    // its pixels land one on one on the screen's (a 2x picture on a scale-2 window).
    double deviceX = 1.0, deviceY = 1.0;
    cairo_surface_get_device_scale(cairo_get_target(cr), &deviceX, &deviceY);
    // A scale-2 piece drawn untiled into its own unit width gives sx 0.5, times a device scale of
    // 2 is 1, so the nearest filter is used.
    bool scaled = sx * deviceX != 1.0 || sy * deviceY != 1.0;
    cairo_pattern_set_filter(pattern, scaled ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(piece);
}

}  // namespace

void DrawNineGrid(cairo_t* cr, const SkinImage& image, const Rect& dest, const Rect& corner, bool hole,
                  bool xtiled, bool ytiled, double alpha) {
    const int w = image.Width(), h = image.Height();
    // Corners larger than the picture or the destination are cut down to fit.
    int cl = std::clamp(corner.left, 0, w), cr_ = std::clamp(corner.right, 0, w - cl);
    int ct = std::clamp(corner.top, 0, h), cb = std::clamp(corner.bottom, 0, h - ct);
    // The destination corners are cut the same way, so a narrow destination shows at most its
    // width of corners.
    int dl = std::min(cl, dest.Width()), dr = std::min(cr_, dest.Width() - dl);
    int dt = std::min(ct, dest.Height()), db = std::min(cb, dest.Height() - dt);
    // Column edges in units: w 30 with corners 5 and 5 gives 0, 5, 25, 30.
    const int sx[4] = {0, cl, w - cr_, w};
    const int sy[4] = {0, ct, h - cb, h};
    const int dx[4] = {dest.left, dest.left + dl, dest.right - dr, dest.right};
    const int dy[4] = {dest.top, dest.top + dt, dest.bottom - db, dest.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            bool centre = row == 1 && col == 1;
            if (centre && hole) continue;
            Rect src{sx[col], sy[row], sx[col + 1], sy[row + 1]};
            Rect dst{dx[col], dy[row], dx[col + 1], dy[row + 1]};
            // Only the centre cell can tile; edges and corners are always stretched.
            DrawPiece(cr, image, src, dst, centre && xtiled, centre && ytiled, alpha);
        }
    }
}

void DrawImage(cairo_t* cr, const SkinImage& image, const ImageSpec& spec, const Rect& control) {
    Rect dest = control;
    if (spec.dest) {
        // spec.dest is offset from the control's top left; its right and bottom are then clipped
        // to the control.
        dest = Rect{control.left + spec.dest->left, control.top + spec.dest->top,
                    control.left + spec.dest->right, control.top + spec.dest->bottom};
        dest.right = std::min(dest.right, control.right);
        dest.bottom = std::min(dest.bottom, control.bottom);
    }
    // A fade of 0 or less draws nothing; otherwise the fade over 255 is the alpha, so 128 gives
    // about 0.5.
    if (dest.IsEmpty() || spec.fade <= 0) return;
    DrawNineGrid(cr, image, dest, spec.corner, spec.hole, spec.xtiled, spec.ytiled, spec.fade / 255.0);
}

}  // namespace framework
