// skin-pictures: draws every picture of the installer's skin (50 PNG files) with cairo and
// pango, so the pictures can be regenerated and changed as code, and each of them a second
// time at twice the size under the same name with "@2x" before the extension
// ("installBtn1.png" and "installBtn1@2x.png"), for screens with a scale factor of 2 and more.
// Every drawing is written in the picture's 1x units; the 2x pass only scales the surface, so
// the two sets always show the same thing. The PNGs themselves are kept in skin/res/ under
// version control; run this tool only when a picture is meant to change:
//
//     build/bin/skin-pictures skin
//
// writes res/common, res/mainWnd, res/mainWnd/installBtnAnimate and res/MessageBoxWnd below
// the given skin folder. The output is deterministic: the same program gives the same bytes.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The CJK face that stands in for the skins' "微软雅黑"; Latin words of the logo use a
// geometric sans.
constexpr const char* kCjkFont = "WenQuanYi Micro Hei";
// Logo sets this face for the Latin product name only; other labels keep the TextStyle default
// family unless they set their own, as the question-mark icon does.
constexpr const char* kLogoFont = "URW Gothic";

constexpr double kPi = 3.14159265358979323846;

// Theme colours (0xAARRGGBB).
constexpr uint32_t kBlue = 0xFF1675FE;
// The light and dark variants pair with kBlue in gradients and states; for example, BlueButtonFill
// runs kBlueLight to kBlue for a normal button and ends at kBlueDark for a pushed one.
constexpr uint32_t kBlueLight = 0xFF3A8DFF;
constexpr uint32_t kBlueDark = 0xFF0F5BD0;
constexpr uint32_t kInk = 0xFF282A43;
constexpr uint32_t kGrey = 0xFF606178;

// The destination folder from the command line; Save and SavePalette join every relative picture
// name onto it.
fs::path g_root;
// Counts PNG files written over both scale passes; main succeeds only when this reaches exactly
// 100, which is 50 pictures at 1x and 50 at 2x.
int g_written = 0;
// Device pixels per unit of the pictures being drawn: 1, then 2 for the "@2x" set.
int g_scale = 1;

// The name a picture is written under at the current scale: "a/b.png" -> "a/b@2x.png".
std::string ScaledName(const std::string& relative) {
    if (g_scale == 1) return relative;
    const std::string suffix = "@" + std::to_string(g_scale) + "x";
    const size_t dot = relative.rfind('.');
    return dot == std::string::npos ? relative + suffix
                                    : relative.substr(0, dot) + suffix + relative.substr(dot);
}

// Splits the 0xAARRGGBB word into cairo's 0..1 channels and multiplies alpha by extraAlpha, so
// SetColor(cr, kBlue, 0.06) gives an opaque colour drawn at 6% opacity.
void SetColor(cairo_t* cr, uint32_t argb, double extraAlpha = 1.0) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0 * extraAlpha);
}

// Uses the same channel split as SetColor, for a gradient stop; an extraAlpha of 0 gives a fully
// transparent stop of the same hue, which radial pools use to fade out.
void AddStop(cairo_pattern_t* p, double offset, uint32_t argb, double extraAlpha = 1.0) {
    cairo_pattern_add_color_stop_rgba(p, offset, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                                      (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0 * extraAlpha);
}

// The radius is capped at half the shorter side, so a 200 x 46 box with r = 23 becomes a full
// pill. The four quarter arcs run clockwise from the top-right corner, and each later arc joins
// the previous one with a straight edge.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min(r, std::min(w, h) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// The gradient runs along y only, from y0 to y1. The local pattern can be destroyed right after
// cairo_set_source because cairo keeps its own reference to the source.
void VerticalGradient(cairo_t* cr, double y0, double y1, uint32_t top, uint32_t bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    AddStop(p, 0, top);
    AddStop(p, 1, bottom);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

// Sizes and spacing are in picture units; because the Picture's cairo_t is already scaled, the 2x
// pass doubles text without changing these values.
struct TextStyle {
    const char* family = kCjkFont;
    double px = 14;
    bool bold = false;
    uint32_t color = kInk;
    double letterSpacing = 0;  // pixels between characters
};

// The caller owns the returned layout and must g_object_unref it. The absolute size is given in
// Pango units (px * PANGO_SCALE), and letter spacing is converted the same way before it is
// attached as an attribute.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& text, const TextStyle& style) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, style.family);
    pango_font_description_set_absolute_size(desc, style.px * PANGO_SCALE);
    pango_font_description_set_weight(desc, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (style.letterSpacing != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(style.letterSpacing * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.c_str(), -1);
    return layout;
}

// Draws text centred in the box (x, y, w, h), using the ink extents so the glyphs themselves,
// not the line box, sit in the middle.
void CenteredText(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y, double w,
                  double h) {
    PangoLayout* layout = MakeLayout(cr, text, style);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Letter spacing adds space after the last glyph too; centre on the glyphs.
    const double tx = x + (w - ink.width) / 2.0 - ink.x;
    // For example, with w = 200, ink.width = 100 and ink.x = 2, the glyphs start at x + 48; the
    // ink offset is subtracted so side bearings and line-box padding do not shift the centre.
    const double ty = y + (h - ink.height) / 2.0 - ink.y;
    // The origin is rounded to whole units so glyphs sit on the pixel grid at 1x; at 2x one unit
    // is two device pixels.
    cairo_move_to(cr, std::round(tx), std::round(ty));
    SetColor(cr, style.color);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Draws text with its logical box's top-left corner at (x, y); returns the logical width.
double TextAt(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y) {
    // Unlike CenteredText, the origin is not rounded; callers pass whole-unit positions.
    PangoLayout* layout = MakeLayout(cr, text, style);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    cairo_move_to(cr, x, y);
    SetColor(cr, style.color);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    // The logical width includes letter spacing after the last glyph; Logo ignores this value.
    return logical.width;
}

// Owns one ARGB32 image surface and its cairo context for the lifetime of one picture. It is not
// copyable, so each surface is destroyed exactly once.
class Picture {
public:
    // A picture of w x h units; its surface has g_scale device pixels per unit, and every
    // drawing call works in units.
    Picture(int w, int h) : w_(w * g_scale), h_(h * g_scale) {
        // The surface is sized in device pixels (w_, h_), while drawing code works in units
        // through the scale set below.
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w_, h_);
        cr_ = cairo_create(surface_);
        // Scaling the context rather than the drawing coordinates keeps every drawing function
        // identical for both passes.
        if (g_scale != 1) cairo_scale(cr_, g_scale, g_scale);
    }
    ~Picture() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    cairo_t* cr() { return cr_; }

    // The surface is flushed before writing so any pending drawing reaches the pixel data. A
    // failed write ends the program with status 1 instead of leaving a partial set.
    void Save(const std::string& relative) {
        cairo_surface_flush(surface_);
        const fs::path path = g_root / ScaledName(relative);
        fs::create_directories(path.parent_path());
        if (cairo_surface_write_to_png(surface_, path.c_str()) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "skin-pictures: cannot write %s\n", path.c_str());
            std::exit(1);
        }
        ++g_written;
    }

    // Writes the picture as an 8-bit palette PNG (colour type 3 with a tRNS chunk). Pictures
    // saved this way must hold at most 256 distinct colours after alpha is cut to 16 levels.
    void SavePalette(const std::string& relative);

private:
    // These are the surface dimensions in device pixels, already multiplied by g_scale;
    // SavePalette walks exactly this many rows and columns.
    int w_, h_;  // device pixels
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Appends a chunk in PNG layout: a big-endian length of the data alone, the 4-byte type, the data,
// then a CRC-32 over type plus data.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    auto be32 = [&out](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
    };
    // The length field counts only the data bytes, so an empty IEND chunk gets a length of 0.
    be32(uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    // zlib's crc32 with a seed of 0 computes the standard CRC that PNG chunks carry.
    be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// Builds the whole file in memory. The file holds the signature, IHDR, PLTE and tRNS with one
// entry per colour in first-seen order, one zlib IDAT chunk, and IEND. Palette order follows the
// raster scan, so the same pixels always give the same bytes.
void Picture::SavePalette(const std::string& relative) {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::map<uint32_t, uint8_t> index;  // straight RGBA (alpha in the top byte) -> palette slot
    std::vector<uint32_t> palette;
    std::string raw;
    for (int y = 0; y < h_; ++y) {
        raw.push_back('\0');  // filter type 0
        // An ARGB32 pixel is a native-endian 32-bit word with alpha in the top byte, so reading
        // whole words avoids caring about byte order.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < w_; ++x) {
            const uint32_t px = row[x];
            uint32_t a = px >> 24;
            uint32_t r = 0, g = 0, b = 0;
            if (a != 0) {  // cairo stores premultiplied colour
                // Un-premultiplies each channel with rounding. For example, a stored channel of
                // 0x40 at alpha 0x80 gives (64 * 255 + 64) / 128 = 128.
                r = (((px >> 16) & 0xFF) * 255 + a / 2) / a;
                g = (((px >> 8) & 0xFF) * 255 + a / 2) / a;
                b = ((px & 0xFF) * 255 + a / 2) / a;
                // Alpha is rounded to a multiple of 17, giving 16 levels. For example, 200 becomes
                // 208 / 17 = 12, then 12 * 17 = 204. Any alpha from 1 to 8 becomes 0.
                a = std::min<uint32_t>(255, (a + 8) / 17 * 17);
            }
            // Every pixel whose alpha ends up 0 shares key 0, whatever its colour, so all
            // transparent pixels use a single palette slot.
            const uint32_t key = a == 0 ? 0 : (a << 24) | (r << 16) | (g << 8) | b;
            auto it = index.find(key);
            if (it == index.end()) {
                // A 257th distinct colour cannot fit an 8-bit index. The program stops and names
                // the scaled file, because 2x anti-aliasing can add colours that the 1x picture
                // did not need.
                if (palette.size() == 256) {
                    std::fprintf(stderr, "skin-pictures: %s needs more than 256 colours\n",
                                 ScaledName(relative).c_str());
                    std::exit(1);
                }
                // The new slot number is the palette's size before the push, so slots 0..255 are
                // handed out in order of first appearance.
                it = index.emplace(key, uint8_t(palette.size())).first;
                palette.push_back(key);
            }
            raw.push_back(char(it->second));
        }
    }
    // This is the fixed 8-byte PNG file signature.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    // Width and height go into IHDR as big-endian 32-bit values in device pixels.
    for (uint32_t v : {uint32_t(w_), uint32_t(h_)})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(char((v >> s) & 0xFF));
    ihdr += std::string("\x08\x03\x00\x00\x00", 5);  // depth 8, palette, deflate, filter 0, no interlace
    PutChunk(png, "IHDR", ihdr);
    std::string plte, trns;
    // PLTE takes the RGB part of each key and tRNS takes its alpha byte, at matching indices.
    for (uint32_t c : palette) {
        plte.push_back(char((c >> 16) & 0xFF));
        plte.push_back(char((c >> 8) & 0xFF));
        plte.push_back(char(c & 0xFF));
        trns.push_back(char(c >> 24));
    }
    PutChunk(png, "PLTE", plte);
    PutChunk(png, "tRNS", trns);
    // compressBound gives a buffer that is large enough for any input. compress2 then overwrites
    // size with the real compressed length, and resize trims the buffer to it.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    packed.resize(size);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");
    const fs::path path = g_root / ScaledName(relative);
    fs::create_directories(path.parent_path());
    // The file is opened in binary mode so no byte of the chunk data is translated on write.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "skin-pictures: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    ++g_written;
}

// ---------------------------------------------------------------------------------------------
// Shared glyphs

// A small landscape picture (frame, sun, two hills) inside the box; the product turns pictures
// into text, so this symbol recurs in the background, the logo and the progress animation.
void PictureGlyph(cairo_t* cr, double x, double y, double w, double h, double line) {
    // Draws with whatever source the caller has set. The save/restore pair undoes the clip and the
    // line width on return.
    cairo_save(cr);
    RoundRect(cr, x, y, w, h, std::min(w, h) * 0.14);
    cairo_set_line_width(cr, line);
    // The frame is stroked and its path kept, so the same rounded rectangle becomes the clip; the
    // sun and hills then cannot spill past the rounded corners.
    cairo_stroke_preserve(cr);
    cairo_clip(cr);
    cairo_new_path(cr);
    cairo_arc(cr, x + w * 0.70, y + h * 0.30, std::min(w, h) * 0.11, 0, 2 * kPi);
    cairo_fill(cr);
    // The hill polygon starts and ends one line width outside the frame, so no sliver shows
    // between the hills and the stroked sides.
    cairo_move_to(cr, x - line, y + h);
    cairo_line_to(cr, x + w * 0.36, y + h * 0.46);
    cairo_line_to(cr, x + w * 0.62, y + h * 0.78);
    cairo_line_to(cr, x + w * 0.76, y + h * 0.62);
    cairo_line_to(cr, x + w + line, y + h);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

// state must be 0, 1 or 2, since it indexes three-entry arrays. The gradient covers y0..y1 and is
// applied to the path the caller has already built.
void BlueButtonFill(cairo_t* cr, int state, double y0, double y1) {
    // state 0 normal, 1 hot, 2 pushed
    const uint32_t tops[] = {kBlueLight, 0xFF56A0FF, 0xFF1769E8};
    const uint32_t bottoms[] = {kBlue, 0xFF2D87FF, kBlueDark};
    VerticalGradient(cr, y0, y1, tops[state], bottoms[state]);
}

// The large blue call-to-action button whose words are part of the picture.
void LargeButton(const std::string& name, const std::string& words) {
    // Writes three files per call, name1.png to name3.png, for normal, hot and pushed.
    for (int state = 0; state < 3; ++state) {
        Picture p(200, 46);
        cairo_t* cr = p.cr();
        RoundRect(cr, 0, 0, 200, 46, 23);
        BlueButtonFill(cr, state, 0, 46);
        cairo_fill(cr);
        if (state != 2) {  // a soft light edge on the upper half gives the button some depth
            // Inset by half a unit so the 1-unit stroke falls on whole pixels at 1x. The stroke's
            // gradient reaches transparency at mid-height, so only the upper edge shows.
            RoundRect(cr, 0.5, 0.5, 199, 45, 22.5);
            cairo_pattern_t* edge = cairo_pattern_create_linear(0, 0, 0, 46);
            AddStop(edge, 0, 0x59FFFFFF);
            AddStop(edge, 0.5, 0x00FFFFFF);
            cairo_set_source(cr, edge);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            cairo_pattern_destroy(edge);
        }
        TextStyle style;
        style.px = 18;
        style.color = 0xFFFFFFFF;
        style.letterSpacing = 3;
        // The pushed state moves the words down by one unit.
        CenteredText(cr, words, style, 0, state == 2 ? 1 : 0, 200, 46);
        p.Save("res/mainWnd/" + name + std::to_string(state + 1) + ".png");
    }
}

// ---------------------------------------------------------------------------------------------
// Main window

void Backgrounds() {
    // A single drawing is saved four times, as bg1 to bg4, which accounts for 4 of the 50
    // pictures.
    Picture p(600, 400);
    cairo_t* cr = p.cr();
    // The base gradient runs diagonally from the top-left corner toward (180, 400).
    cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, 180, 400);
    AddStop(base, 0, 0xFFE4EFFE);
    AddStop(base, 0.45, 0xFFF3F8FF);
    AddStop(base, 1, 0xFFFFFFFF);
    cairo_set_source(cr, base);
    cairo_paint(cr);
    cairo_pattern_destroy(base);
    // Two soft light pools, upper left and lower right.
    struct Pool {
        double x, y, r;
        uint32_t color;
        double alpha;
    } pools[] = {
        {70, -30, 300, 0xFFCFE3FF, 0.75}, {600, 420, 260, 0xFFDDEBFF, 0.8}, {380, 90, 200, 0xFFFFFFFF, 0.5}};
    // Each pool paints the whole surface with a radial pattern that fades to alpha 0 at its
    // radius, so the edges blend without a visible rim.
    for (const Pool& pool : pools) {
        cairo_pattern_t* rad = cairo_pattern_create_radial(pool.x, pool.y, 0, pool.x, pool.y, pool.r);
        AddStop(rad, 0, pool.color, pool.alpha);
        AddStop(rad, 1, pool.color, 0);
        cairo_set_source(cr, rad);
        cairo_paint(cr);
        cairo_pattern_destroy(rad);
    }
    // The faint picture symbol at the lower right, tilted, with a few "recognised text" lines.
    cairo_save(cr);
    // The glyph is drawn around the origin, with x from -58 to 58 and y from -46 to 46, so the
    // translation places its centre at (532, 334) before the -0.16 radian tilt.
    cairo_translate(cr, 532, 334);
    cairo_rotate(cr, -0.16);
    SetColor(cr, kBlue, 0.06);
    PictureGlyph(cr, -58, -46, 116, 92, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 6);
    for (int i = 0; i < 3; ++i) {
        // This adds lines at y = 66, 82 and 98 below the glyph, and the third one stops at x = 10.
        // All three go out in one stroke at 6% blue.
        cairo_move_to(cr, -58, 66 + i * 16);
        cairo_line_to(cr, i == 2 ? 10 : 58, 66 + i * 16);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
    // A hairline frame keeps the window's edge visible on a light desktop without a shadow.
    cairo_rectangle(cr, 0.5, 0.5, 599, 399);
    SetColor(cr, 0xFFD2DEEE);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Each Save writes the same surface, so the four backgrounds are identical byte for byte.
    for (int i = 1; i <= 4; ++i) p.Save("res/mainWnd/bg" + std::to_string(i) + ".png");
}

// The product's application icon: a blue rounded square holding a sheet with a picture and
// lines of text.
void AppIcon(cairo_t* cr, double x, double y, double size) {
    // The icon is drawn on a 56-unit grid scaled by size / 56; Logo passes 56, so there s is 1.
    const double s = size / 56.0;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, s, s);
    RoundRect(cr, 0, 0, 56, 56, 14);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 56, 56);
    AddStop(g, 0, 0xFF4FA6FF);
    AddStop(g, 1, 0xFF1262EE);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Sheet with a folded corner.
    cairo_move_to(cr, 15, 10);
    cairo_line_to(cr, 34, 10);
    cairo_line_to(cr, 42, 18);
    cairo_line_to(cr, 42, 46);
    cairo_line_to(cr, 15, 46);
    cairo_close_path(cr);
    SetColor(cr, 0xFFFFFFFF);
    cairo_fill(cr);
    cairo_move_to(cr, 34, 10);
    cairo_line_to(cr, 34, 18);
    cairo_line_to(cr, 42, 18);
    cairo_close_path(cr);
    SetColor(cr, 0xFFBFDBFF);
    cairo_fill(cr);
    SetColor(cr, kBlue);
    // The sheet's picture takes the kBlue source set just before the call, because PictureGlyph
    // draws with the caller's colour.
    PictureGlyph(cr, 19, 15, 14, 11, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 2.4);
    // The third text line is shorter (ending at 30) so the lines read as a paragraph. All three
    // are stroked together in the lighter blue.
    const double ends[] = {38, 38, 30};
    for (int i = 0; i < 3; ++i) {
        cairo_move_to(cr, 19.5, 31.5 + i * 5.5);
        cairo_line_to(cr, ends[i], 31.5 + i * 5.5);
    }
    SetColor(cr, 0xFF7FB6FF);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The product name and slogan sit to the right of a 56-unit app icon with a 14-unit gap, and the
// whole block is centred in 306 units.
void Logo() {
    Picture p(306, 62);
    cairo_t* cr = p.cr();
    TextStyle word;
    word.family = kLogoFont;
    word.px = 34;
    word.bold = true;
    word.color = 0xFF1B2340;
    TextStyle tag;
    tag.px = 13;
    tag.color = 0xFF7A849C;
    tag.letterSpacing = 1.5;
    const std::string name = "Scrivex", slogan = "图片转文字 · 智能识别";
    // Icon, gap and the wider of the two text lines, centred as one block.
    auto inkWidth = [cr](const std::string& text, const TextStyle& style) {
        PangoLayout* layout = MakeLayout(cr, text, style);
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        g_object_unref(layout);
        // The ink's right edge measured from the layout origin is used, so letter spacing after
        // the last glyph does not widen the block.
        return double(ink.x + ink.width);
    };
    const double textWidth = std::max(inkWidth(name, word), inkWidth(slogan, tag));
    // For example, with a textWidth of 150, left = round((306 - 220) / 2) = 43. The text then
    // starts at left + 70, which is the icon width plus the gap.
    const double left = std::round((306 - (56 + 14 + textWidth)) / 2);
    AppIcon(cr, left, 3, 56);
    // The y of -1 and the slogan's x of left + 72 are fixed placement offsets inside the 62-unit
    // height.
    TextAt(cr, name, word, left + 70, -1);
    TextAt(cr, slogan, tag, left + 72, 39);
    p.Save("res/mainWnd/logo.png");
}

// Uses the same three-state fill as the large buttons, but with small corners and a 15-unit label.
void FolderButton() {
    for (int state = 0; state < 3; ++state) {
        Picture p(81, 36);
        cairo_t* cr = p.cr();
        RoundRect(cr, 0, 0, 81, 36, 4);
        BlueButtonFill(cr, state, 0, 36);
        cairo_fill(cr);
        TextStyle style;
        style.px = 15;
        style.color = 0xFFFFFFFF;
        style.letterSpacing = 2;
        // As with LargeButton, the pushed state moves the label down by one unit.
        CenteredText(cr, "修改", style, 0, state == 2 ? 1 : 0, 81, 36);
        p.Save("res/mainWnd/chDirBtn" + std::to_string(state + 1) + ".png");
    }
}

void FolderEditFrame() {
    Picture p(340, 36);
    cairo_t* cr = p.cr();
    // The rectangle is inset by half a unit so the 1-unit border is crisp; the fill is kept with
    // fill_preserve and then stroked on the same path.
    RoundRect(cr, 0.5, 0.5, 339, 35, 4);
    SetColor(cr, 0xFFFFFFFF);
    cairo_fill_preserve(cr);
    SetColor(cr, 0xFFC9D4E5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    p.Save("res/mainWnd/installDirEdit.png");
}

// A dark bubble 29 units tall with a pointer below it, inside a 36-unit-tall picture.
void AgreementTip() {
    Picture p(120, 36);
    cairo_t* cr = p.cr();
    RoundRect(cr, 0, 0, 120, 29, 4);
    // The triangle starts at y = 28, one unit inside the bubble's body, so the two shapes overlap
    // rather than meeting at a seam.
    cairo_move_to(cr, 16, 28);
    cairo_line_to(cr, 22, 35);
    cairo_line_to(cr, 28, 28);
    cairo_close_path(cr);
    // Both sub-paths are filled at once with one translucent colour, so their overlap is not
    // darkened twice.
    SetColor(cr, 0xEB1F2433);
    cairo_fill(cr);
    TextStyle style;
    style.px = 12;
    style.color = 0xFFFFFFFF;
    CenteredText(cr, "请阅读后勾选同意", style, 0, 0, 120, 29);
    p.Save("res/mainWnd/tipLbl.png");
}

// ticked 0 writes Cb1 (empty box) and ticked 1 writes Cb2 (filled box with a tick mark).
void CheckBoxes() {
    for (int ticked = 0; ticked < 2; ++ticked) {
        Picture p(15, 14);
        cairo_t* cr = p.cr();
        if (ticked) {
            // The filled box is offset half a unit horizontally to centre 14 units inside the
            // 15-unit width.
            RoundRect(cr, 0.5, 0, 14, 14, 3);
            VerticalGradient(cr, 0, 14, kBlueLight, kBlue);
            cairo_fill(cr);
            cairo_move_to(cr, 4, 7.2);
            cairo_line_to(cr, 6.6, 9.8);
            cairo_line_to(cr, 11.2, 4.6);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_width(cr, 1.8);
            SetColor(cr, 0xFFFFFFFF);
            cairo_stroke(cr);
        } else {
            // The outline box is inset by half a unit so its 1-unit border lands on whole pixels,
            // matching the filled box's footprint.
            RoundRect(cr, 1, 0.5, 13, 13, 2.5);
            SetColor(cr, 0xFFFFFFFF);
            cairo_fill_preserve(cr);
            SetColor(cr, 0xFFA7B3C7);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        // This yields Cb1.png for the empty box and Cb2.png for the ticked one.
        p.Save("res/mainWnd/Cb" + std::to_string(ticked + 1) + ".png");
    }
}

// The arrow after "自定义安装": a chevron pointing on to the custom page.
void CustomArrow() {
    // Two states: normal in kGrey and hot in kInk. Both the circle behind the chevron and the
    // chevron itself use the state's colour.
    const uint32_t colors[] = {kGrey, kInk};
    for (int state = 0; state < 2; ++state) {
        Picture p(16, 16);
        cairo_t* cr = p.cr();
        cairo_arc(cr, 8, 8, 7, 0, 2 * kPi);
        // The background disc is drawn at 9% opacity for normal and 14% for hot.
        SetColor(cr, colors[state], state ? 0.14 : 0.09);
        cairo_fill(cr);
        cairo_move_to(cr, 6.8, 4.8);
        cairo_line_to(cr, 10, 8);
        cairo_line_to(cr, 6.8, 11.2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_width(cr, 1.5);
        SetColor(cr, colors[state]);
        cairo_stroke(cr);
        // Saved as palette PNGs, so both the 1x and 2x versions must stay within 256 colours once
        // alpha is cut to 16 levels.
        p.SavePalette("res/mainWnd/customeBtn" + std::to_string(state + 1) + ".png");
    }
}

// The normal state has no background, because its tint of 0 skips the pill; hot and pushed states
// add a blue pill at 8% and 16%.
void BackButton() {
    const uint32_t ink[] = {kGrey, kBlue, kBlueDark};
    const double tint[] = {0, 0.08, 0.16};
    for (int state = 0; state < 3; ++state) {
        Picture p(64, 30);
        cairo_t* cr = p.cr();
        // A tint of 0 skips the background path entirely, leaving the picture transparent behind
        // the chevron and text.
        if (tint[state] > 0) {
            RoundRect(cr, 0, 0, 64, 30, 15);
            SetColor(cr, kBlue, tint[state]);
            cairo_fill(cr);
        }
        cairo_move_to(cr, 17, 9.5);
        cairo_line_to(cr, 11.5, 15);
        cairo_line_to(cr, 17, 20.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_width(cr, 1.8);
        SetColor(cr, ink[state]);
        cairo_stroke(cr);
        TextStyle style;
        style.px = 14;
        style.color = ink[state];
        // The label is centred in the 32-unit box to the right of the chevron, not in the whole
        // button.
        CenteredText(cr, "返回", style, 22, 0, 32, 30);
        p.Save("res/mainWnd/backBtn" + std::to_string(state + 1) + ".png");
    }
}

// Writes the empty track (installPrg1, 410 units wide) and the filled bar (installPrg2, 520 units
// wide).
void ProgressBar() {
    {
        // This inner scope destroys the track's Picture before the fill's Picture is created.
        Picture p(410, 8);
        cairo_t* cr = p.cr();
        RoundRect(cr, 0, 0, 410, 8, 4);
        SetColor(cr, 0xFFE1E9F5);
        cairo_fill(cr);
        p.Save("res/mainWnd/installPrg1.png");
    }
    Picture p(520, 8);
    cairo_t* cr = p.cr();
    RoundRect(cr, 0, 0, 520, 8, 4);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 520, 0);
    AddStop(g, 0, 0xFF62B0FF);
    AddStop(g, 1, kBlue);
    cairo_set_source(cr, g);
    // The path is kept so the shine below covers exactly the same rounded bar.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    // The white shine fades out by 60% of the height, lightening only the top of the bar.
    cairo_pattern_t* shine = cairo_pattern_create_linear(0, 0, 0, 8);
    AddStop(shine, 0, 0x40FFFFFF);
    AddStop(shine, 0.6, 0x00FFFFFF);
    cairo_set_source(cr, shine);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);
    p.Save("res/mainWnd/installPrg2.png");
}

void FinishedMark() {
    Picture p(80, 80);
    cairo_t* cr = p.cr();
    // A halo of radius 40 fills the whole 80-unit picture at 10% blue.
    cairo_arc(cr, 40, 40, 40, 0, 2 * kPi);
    SetColor(cr, kBlue, 0.10);
    cairo_fill(cr);
    // An opaque disc of radius 31 sits on the halo with a diagonal gradient, under the white check
    // mark.
    cairo_arc(cr, 40, 40, 31, 0, 2 * kPi);
    cairo_pattern_t* g = cairo_pattern_create_linear(12, 10, 68, 70);
    AddStop(g, 0, 0xFF4FA6FF);
    AddStop(g, 1, 0xFF1262EE);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_move_to(cr, 27, 41);
    cairo_line_to(cr, 36, 50);
    cairo_line_to(cr, 54, 31);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 5);
    SetColor(cr, 0xFFFFFFFF);
    cairo_stroke(cr);
    p.Save("res/mainWnd/finished.png");
}

// Twelve frames: a comet arc circling a track (30 degrees a frame) around a sheet whose picture
// is being read by a scan line that sweeps down and back up.
void ProgressAnimation() {
    // Writes frames 000 to 011, and each frame is drawn from scratch on a new Picture.
    for (int frame = 0; frame < 12; ++frame) {
        Picture p(160, 160);
        cairo_t* cr = p.cr();
        const double cx = 80, cy = 80, radius = 66;
        cairo_arc(cr, cx, cy, 58, 0, 2 * kPi);
        SetColor(cr, 0xFFEAF2FF, 0.9);
        cairo_fill(cr);
        cairo_set_line_width(cr, 6);
        cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
        SetColor(cr, 0xFFDDE8F8);
        cairo_stroke(cr);
        // The head starts at the top (-π/2) and advances π/6 per frame; for example, frame 3 puts
        // it at 0, the rightmost point of the track.
        const double head = -kPi / 2 + frame * (kPi / 6);
        const double sweep = kPi * 0.75;
        const int pieces = 36;
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        for (int i = 0; i < pieces; ++i) {
            // The 135-degree tail is cut into 36 butt-capped pieces. Each piece's end is pushed
            // 0.01 radians past the next piece's start so no hairline gap shows between them.
            const double a0 = head - sweep + sweep * i / pieces;
            const double a1 = head - sweep + sweep * (i + 1) / pieces + 0.01;
            cairo_arc(cr, cx, cy, radius, a0, a1);
            // Opacity rises as ((i + 1) / 36)^1.6, so the tail fades from near zero to fully
            // opaque at the head.
            SetColor(cr, kBlue, std::pow(double(i + 1) / pieces, 1.6));
            cairo_stroke(cr);
        }
        // A solid dot of radius 4.5 marks the head at the same angle on the track.
        cairo_arc(cr, cx + radius * std::cos(head), cy + radius * std::sin(head), 4.5, 0, 2 * kPi);
        SetColor(cr, kBlue);
        cairo_fill(cr);
        // The sheet.
        const double sx = 56, sy = 46, sw = 48, sh = 64;
        // The save/restore pair around the sheet resets the line cap and width changed inside it.
        cairo_save(cr);
        RoundRect(cr, sx, sy + 2, sw, sh, 5);
        SetColor(cr, 0xFF1675FE, 0.12);
        cairo_fill(cr);
        RoundRect(cr, sx, sy, sw, sh, 5);
        SetColor(cr, 0xFFFFFFFF);
        cairo_fill(cr);
        SetColor(cr, 0xFF8EC1FF);
        PictureGlyph(cr, sx + 8, sy + 8, sw - 16, 22, 2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 3);
        const double ends[] = {sw - 8, sw - 8, sw - 20};
        for (int i = 0; i < 3; ++i) {
            cairo_move_to(cr, sx + 8, sy + 40 + i * 7);
            cairo_line_to(cr, sx + ends[i], sy + 40 + i * 7);
        }
        SetColor(cr, 0xFFC9DDF7);
        cairo_stroke(cr);
        // Scan line with a glow trailing behind it.
        const double phase = frame < 6 ? frame / 6.0 : (12 - frame) / 6.0;
        // The phase goes 0 to 5/6 over frames 0 to 5, then 1 back down to 1/6. The scan line
        // therefore spans sy + 6 to sy + 58, with phase 1 (y = 104) at frame 6. Frame 3 gives
        // phase 0.5 and y = 78.
        const double scanY = sy + 6 + (sh - 12) * phase;
        const bool down = frame < 6;
        // The 12-unit glow lies above the line while it moves down and below it while it moves up,
        // so it always trails behind.
        cairo_rectangle(cr, sx, down ? scanY - 12 : scanY, sw, 12);
        // The gradient spans scanY - 12 to scanY + 12, so its 0.5 stop falls exactly on the scan
        // line.
        cairo_pattern_t* glow = cairo_pattern_create_linear(0, scanY - 12, 0, scanY + 12);
        if (down) {
            AddStop(glow, 0, kBlue, 0);
            AddStop(glow, 0.5, kBlue, 0.22);
        } else {
            AddStop(glow, 0.5, kBlue, 0.22);
            AddStop(glow, 1, kBlue, 0);
        }
        cairo_set_source(cr, glow);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
        cairo_move_to(cr, sx - 4, scanY);
        cairo_line_to(cr, sx + sw + 4, scanY);
        cairo_set_line_width(cr, 2);
        SetColor(cr, kBlue);
        cairo_stroke(cr);
        cairo_restore(cr);
        char name[64];
        // The three-digit zero padding ("000.png" to "011.png") makes the frames sort in play
        // order.
        std::snprintf(name, sizeof name, "res/mainWnd/installBtnAnimate/%03d.png", frame);
        p.Save(name);
    }
}

// ---------------------------------------------------------------------------------------------
// Title-bar buttons (normal, hot, pushed)

void TitleButtons() {
    // Three sets of three states each, 9 files in all: minimise, main close, and dialog close.
    const uint32_t minInk[] = {0xFF7C8599, kBlue, kBlueDark};
    const double minTint[] = {0, 0.10, 0.18};
    for (int state = 0; state < 3; ++state) {
        Picture p(24, 24);
        cairo_t* cr = p.cr();
        if (minTint[state] > 0) {
            RoundRect(cr, 0, 0, 24, 24, 4);
            SetColor(cr, kBlue, minTint[state]);
            cairo_fill(cr);
        }
        cairo_move_to(cr, 7, 12.5);
        cairo_line_to(cr, 17, 12.5);
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        SetColor(cr, minInk[state]);
        cairo_stroke(cr);
        p.Save("res/common/minbtn" + std::to_string(state + 1) + ".png");
    }
    // Main window close button: turns red under the pointer.
    const uint32_t closeBg[] = {0, 0xFFF0484B, 0xFFCC3336};
    // A closeBg entry of 0 means no background for the normal state; the hot and pushed states get
    // opaque red squares.
    for (int state = 0; state < 3; ++state) {
        Picture p(24, 24);
        cairo_t* cr = p.cr();
        // A zero entry skips the square entirely, so the normal close button is the cross alone.
        if (closeBg[state]) {
            RoundRect(cr, 0, 0, 24, 24, 4);
            SetColor(cr, closeBg[state]);
            cairo_fill(cr);
        }
        cairo_move_to(cr, 7.5, 7.5);
        cairo_line_to(cr, 16.5, 16.5);
        cairo_move_to(cr, 16.5, 7.5);
        cairo_line_to(cr, 7.5, 16.5);
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // Every non-zero state draws a white cross on the red square; the normal state draws a
        // grey cross.
        SetColor(cr, state ? 0xFFFFFFFF : 0xFF7C8599);
        cairo_stroke(cr);
        p.Save("res/common/closebtn" + std::to_string(state + 1) + ".png");
    }
    // Dialog close button: a lighter cross for the dialogs' pale title bars.
    const uint32_t mInk[] = {0xFF9AA3B5, 0xFFF0484B, 0xFFCC3336};
    // These tints match minTint, but they are applied to a red circle of radius 11 instead of a
    // blue rounded square.
    const double mTint[] = {0, 0.10, 0.18};
    for (int state = 0; state < 3; ++state) {
        Picture p(24, 24);
        cairo_t* cr = p.cr();
        // This is skipped for the normal state, whose tint is 0.
        if (mTint[state] > 0) {
            cairo_arc(cr, 12, 12, 11, 0, 2 * kPi);
            SetColor(cr, 0xFFF0484B, mTint[state]);
            cairo_fill(cr);
        }
        cairo_move_to(cr, 8.5, 8.5);
        cairo_line_to(cr, 15.5, 15.5);
        cairo_move_to(cr, 15.5, 8.5);
        cairo_line_to(cr, 8.5, 15.5);
        cairo_set_line_width(cr, 1.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        SetColor(cr, mInk[state]);
        cairo_stroke(cr);
        p.Save("res/common/closebtnM_" + std::to_string(state + 1) + ".png");
    }
}

// ---------------------------------------------------------------------------------------------
// Dialog icons (40 x 40)

void RoundBadge(cairo_t* cr, double cx, double cy, double r, uint32_t top, uint32_t bottom) {
    // The gradient spans exactly the disc's vertical extent, cy - r to cy + r.
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    VerticalGradient(cr, cy - r, cy + r, top, bottom);
    cairo_fill(cr);
}

void DialogIcons() {
    {
        Picture p(40, 40);
        cairo_t* cr = p.cr();
        // This writes the question icon: a white bold "?" centred by its ink on a blue disc.
        RoundBadge(cr, 20, 20, 20, 0xFF4FA6FF, kBlue);
        TextStyle style;
        style.family = "DejaVu Sans";
        style.px = 24;
        style.bold = true;
        style.color = 0xFFFFFFFF;
        CenteredText(cr, "?", style, 0, 0, 40, 40);
        p.Save("res/MessageBoxWnd/icoQuest.png");
    }
    {
        Picture p(40, 40);
        cairo_t* cr = p.cr();
        // This writes the warning icon, an orange disc with a white bar and dot forming an
        // exclamation mark.
        RoundBadge(cr, 20, 20, 20, 0xFFFFB547, 0xFFFF8A1F);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 4);
        cairo_move_to(cr, 20, 10.5);
        cairo_line_to(cr, 20, 23);
        SetColor(cr, 0xFFFFFFFF);
        cairo_stroke(cr);
        cairo_arc(cr, 20, 29.5, 2.4, 0, 2 * kPi);
        cairo_fill(cr);
        p.Save("res/MessageBoxWnd/icoWarn.png");
    }
    {
        Picture p(40, 40);
        cairo_t* cr = p.cr();
        RoundBadge(cr, 20, 20, 20, 0xFF4FA6FF, kBlue);
        // Wireless arcs over a dot.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 2.8);
        SetColor(cr, 0xFFFFFFFF);
        // These are the radii of the three arcs, all centred at (20, 27) and spanning the same
        // upward-facing angle range; each arc is stroked on its own.
        const double radii[] = {13, 8.5, 4};
        for (double r : radii) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, 20, 27, r, -kPi * 0.78, -kPi * 0.22);
            cairo_stroke(cr);
        }
        cairo_arc(cr, 20, 27.5, 2.4, 0, 2 * kPi);
        cairo_fill(cr);
        // Orange warning badge at the lower right.
        cairo_arc(cr, 31.5, 31.5, 8.5, 0, 2 * kPi);
        SetColor(cr, 0xFFFFFFFF);
        cairo_fill(cr);
        // The small exclamation mark on the badge repeats the warning icon's bar-and-dot shape at
        // a smaller size.
        RoundBadge(cr, 31.5, 31.5, 7, 0xFFFFB547, 0xFFFF8A1F);
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, 31.5, 27.8);
        cairo_line_to(cr, 31.5, 32);
        SetColor(cr, 0xFFFFFFFF);
        cairo_stroke(cr);
        cairo_arc(cr, 31.5, 35, 1.2, 0, 2 * kPi);
        cairo_fill(cr);
        p.Save("res/MessageBoxWnd/icoNetwork.png");
    }
}

}  // namespace

// Takes exactly one argument, the skin folder. Any other argument count prints the usage and exits
// with status 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: skin-pictures <skin folder>\n");
        return 2;
    }
    g_root = argv[1];
    // Every drawing function runs once at scale 1 and once at scale 2. g_scale must be set before
    // any Picture is created, because both the constructor and ScaledName read it.
    for (int scale : {1, 2}) {
        g_scale = scale;
        Backgrounds();
        Logo();
        LargeButton("installBtn", "立即安装");
        LargeButton("experienceBtn", "立即体验");
        FolderButton();
        FolderEditFrame();
        AgreementTip();
        CheckBoxes();
        CustomArrow();
        BackButton();
        ProgressBar();
        FinishedMark();
        ProgressAnimation();
        TitleButtons();
        DialogIcons();
    }
    std::printf("skin-pictures: %d pictures written below %s\n", g_written, g_root.c_str());
    // Exits with status 1 if the count differs from 100, so adding or removing a picture means
    // updating this total.
    return g_written == 2 * 50 ? 0 : 1;
}
