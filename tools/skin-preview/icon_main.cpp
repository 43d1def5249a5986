// skin-icon: cuts the product's icon out of the skin's logo picture, for the window icon.
//
//   skin-icon LOGO.png ICON.png
//
// The logo shows the square icon on the left and the product name to its right, separated by
// fully transparent columns. The icon is the first run of columns holding visible pixels,
// trimmed to its visible rows and written as a square PNG (centred when not square).
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: skin-icon LOGO.png ICON.png\n");
        return 2;
    }
    cairo_surface_t* logo = cairo_image_surface_create_from_png(argv[1]);
    if (cairo_surface_status(logo) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "skin-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    cairo_surface_flush(logo);
    const int w = cairo_image_surface_get_width(logo), h = cairo_image_surface_get_height(logo);
    const int stride = cairo_image_surface_get_stride(logo);
    const unsigned char* data = cairo_image_surface_get_data(logo);
    auto visible = [&](int x, int y) {
        return (reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24) > 8;
    };
    auto columnVisible = [&](int x) {
        for (int y = 0; y < h; ++y)
            if (visible(x, y)) return true;
        return false;
    };
    int x0 = 0;
    while (x0 < w && !columnVisible(x0)) ++x0;
    int x1 = x0;
    while (x1 < w && columnVisible(x1)) ++x1;
    int y0 = h, y1 = 0;
    for (int y = 0; y < h; ++y)
        for (int x = x0; x < x1; ++x)
            if (visible(x, y)) y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    if (x1 <= x0 || y1 <= y0) {
        std::fprintf(stderr, "skin-icon: %s shows nothing\n", argv[1]);
        return 1;
    }
    const int side = std::max(x1 - x0, y1 - y0);
    cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(icon);
    cairo_set_source_surface(cr, logo, (side - (x1 - x0)) / 2 - x0, (side - (y1 - y0)) / 2 - y0);
    cairo_rectangle(cr, (side - (x1 - x0)) / 2, (side - (y1 - y0)) / 2, x1 - x0, y1 - y0);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(icon, argv[2]);
    cairo_surface_destroy(icon);
    cairo_surface_destroy(logo);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "skin-icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
