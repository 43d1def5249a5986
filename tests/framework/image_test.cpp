// Picture decoding (caps, mask) and the nine-grid drawing behind every image attribute.
#include "framework/image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/manager.h"
#include "framework/offscreen.h"
#include "framework/resources.h"
#include "framework/skin_archive.h"

using namespace framework;

namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A PNG header that announces a picture of the given size (no pixel data follows).
std::string PngHeader(uint32_t w, uint32_t h) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) png += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    be32(13);
    png += "IHDR";
    be32(w);
    be32(h);
    png += std::string("\x08\x06\x00\x00\x00", 5);
    be32(0);  // CRC
    return png;
}

// A 10 x 10 picture: a 2-pixel red border around a blue centre.
std::shared_ptr<SkinImage> Framed() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 2, 2, 6, 6);
    cairo_fill(cr);
    cairo_destroy(cr);
    auto image = std::make_shared<SkinImage>(s);
    cairo_surface_destroy(s);
    return image;
}

}  // namespace

TEST(SkinImage, DecodesPngsAndRefusesWhatIsNotOne) {
    const SkinArchive* archive = SkinArchive::ForResource(kSkinResourceId);
    ASSERT_NE(archive, nullptr);
    const std::string* red = archive->Find(L"res/Fixture/Red.png");
    ASSERT_NE(red, nullptr);
    auto image = SkinImage::Decode(Bytes(*red));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 10);
    cairo_surface_t* s = image->Surface();
    EXPECT_EQ(offscreen::PixelAt(s, 3, 3), 0xFFFF0000u);

    // The mask colour becomes transparent; other colours stay.
    EXPECT_EQ(offscreen::PixelAt(SkinImage::Decode(Bytes(*red), 0xFF0000)->Surface(), 3, 3), 0u);
    EXPECT_EQ(offscreen::PixelAt(SkinImage::Decode(Bytes(*red), 0x00FF00)->Surface(), 3, 3), 0xFFFF0000u);

    EXPECT_EQ(SkinImage::Decode(Bytes(*archive->Find(L"res/Fixture/broken.png"))), nullptr);
    EXPECT_EQ(SkinImage::Decode(Bytes(red->substr(0, red->size() / 2))), nullptr);  // truncated
    EXPECT_EQ(SkinImage::Decode({}), nullptr);
    // A picture announced as 20000 x 20000 is refused before anything is allocated for it.
    EXPECT_EQ(SkinImage::Decode(Bytes(PngHeader(20000, 20000))), nullptr);
    EXPECT_EQ(SkinImage::Decode(Bytes(PngHeader(8192, 4096))), nullptr);  // over the pixel cap
}

// The skin holds some pictures under several names (the main window's page backgrounds): one
// copy of the bytes, decoded once per mask, whichever name asks first.
TEST(SkinImage, OnePictureUnderSeveralNamesIsKeptAndDecodedOnce) {
    const SkinArchive* archive = SkinArchive::ForResource(kSkinResourceId);
    ASSERT_NE(archive, nullptr);
    const std::string* red = archive->Find(L"res/Fixture/Red.png");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(archive->Find(L"res/Fixture/RedAgain.png"), red);
    EXPECT_NE(archive->Find(L"res/Fixture/blue.png"), red);

    SkinManager manager;
    manager.SetImageSources(archive, "");
    auto first = manager.GetImage(L"res\\Fixture\\RedAgain.png", std::nullopt);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.GetImage(L"res/fixture/red.png", std::nullopt), first);
    auto masked = manager.GetImage(L"res\\Fixture\\Red.png", 0xFF0000);
    ASSERT_NE(masked, nullptr);
    EXPECT_NE(masked, first);
    EXPECT_EQ(manager.GetImage(L"res\\Fixture\\RedAgain.png", 0xFF0000), masked);
    EXPECT_EQ(offscreen::PixelAt(masked->Surface(), 3, 3), 0u);
    EXPECT_NE(manager.GetImage(L"res\\Fixture\\blue.png", std::nullopt), first);
}

TEST(SkinImage, NineGridKeepsCornersStretchesTheRestAndHonoursHoleAndFade) {
    auto image = Framed();
    struct Case {
        const char* what;
        ImageSpec spec;
        Point pt;
        uint32_t want;
    };
    ImageSpec grid;
    grid.corner = Rect{2, 2, 2, 2};
    ImageSpec hole = grid;
    hole.hole = true;
    ImageSpec faded = grid;
    faded.fade = 128;
    ImageSpec dest;
    dest.dest = Rect{10, 10, 20, 20};
    const Case cases[] = {
        {"corner kept 2 pixels wide", grid, {1, 1}, 0xFFFF0000},
        {"edge stays 2 pixels wide", grid, {25, 1}, 0xFFFF0000},
        {"centre stretched", grid, {3, 3}, 0xFF0000FF},
        {"far corner", grid, {48, 28}, 0xFFFF0000},
        {"hole leaves the centre undrawn", hole, {25, 15}, 0u},
        {"hole keeps the border", hole, {25, 29}, 0xFFFF0000},
        {"fade as constant alpha", faded, {1, 1}, 0x80800000},
        {"dest places the picture", dest, {5, 5}, 0u},
        {"inside dest", dest, {11, 11}, 0xFFFF0000},
    };
    for (const auto& c : cases) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 30);
        cairo_t* cr = cairo_create(s);
        DrawImage(cr, *image, c.spec, Rect{0, 0, 50, 30});
        cairo_destroy(cr);
        EXPECT_EQ(offscreen::PixelAt(s, c.pt.x, c.pt.y), c.want) << c.what;
        cairo_surface_destroy(s);
    }
}

// At a scale factor of 2 and more a picture's "@2x" twin is taken when the skin has one, and
// drawn in the 1x picture's units; a picture without a twin stays the stretched 1x picture.
TEST(SkinImage, ScaleFactorChoosesTheTwinAndFallsBackWithoutOne) {
    EXPECT_EQ(HiDpiImageName(L"res\\Fixture\\sharp.png"), L"res\\Fixture\\sharp@2x.png");
    EXPECT_EQ(HiDpiImageName(L"res/a.b/noext"), L"res/a.b/noext@2x");

    const SkinArchive* archive = SkinArchive::ForResource(kSkinResourceId);
    ASSERT_NE(archive, nullptr);
    struct Case {
        int scale;
        const wchar_t* file;
        int wantScale, wantUnits;
        uint32_t wantFirstPixel;
    };
    const Case cases[] = {
        {1, L"res\\Fixture\\sharp.png", 1, 4, 0xFF00FF00},  // 1x as before
        {2, L"res\\Fixture\\sharp.png", 2, 4, 0xFFFF00FF},  // the twin, same units
        {3, L"res/fixture/SHARP.png", 2, 4, 0xFFFF00FF},    // any name spelling, beyond 2
        {2, L"res\\Fixture\\blue.png", 1, 10, 0xFF0000FF},  // no twin: the 1x picture
        {1, L"res\\Fixture\\grid.png", 1, 10, 0xFFFF0000}, {2, L"res\\Fixture\\grid.png", 2, 10, 0xFF800000},
    };
    for (const auto& c : cases) {
        SkinManager manager;
        manager.SetImageSources(archive, "");
        manager.SetScaleFactor(c.scale);
        auto image = manager.GetImage(c.file, std::nullopt);
        ASSERT_NE(image, nullptr) << c.scale << " " << ToUtf8(c.file);
        EXPECT_EQ(image->Scale(), c.wantScale) << c.scale << " " << ToUtf8(c.file);
        EXPECT_EQ(image->Width(), c.wantUnits) << c.scale << " " << ToUtf8(c.file);
        EXPECT_EQ(image->Height(), c.wantUnits) << c.scale << " " << ToUtf8(c.file);
        EXPECT_EQ(offscreen::PixelAt(image->Surface(), 0, 0), c.wantFirstPixel)
            << c.scale << " " << ToUtf8(c.file);
    }

    // One manager whose window moves to a scale-2 screen and back: each scale its own picture.
    SkinManager manager;
    manager.SetImageSources(archive, "");
    auto plain = manager.GetImage(L"res\\Fixture\\sharp.png", std::nullopt);
    manager.SetScaleFactor(2);
    auto sharp = manager.GetImage(L"res\\Fixture\\sharp.png", std::nullopt);
    manager.SetScaleFactor(1);
    EXPECT_EQ(manager.GetImage(L"res\\Fixture\\sharp.png", std::nullopt), plain);
    EXPECT_NE(plain, sharp);
}

// Drawn on a scale-2 surface, a 2x picture lands pixel for pixel (its one-pixel checkerboard
// survives), and a nine-grid keeps corners given in 1x units: 2 units are 4 of its pixels.
TEST(SkinImage, TwinIsDrawnSharpAtItsUnitsAndNineGridCornersAreUnits) {
    const SkinArchive* archive = SkinArchive::ForResource(kSkinResourceId);
    ASSERT_NE(archive, nullptr);
    SkinManager manager;
    manager.SetImageSources(archive, "");
    manager.SetScaleFactor(2);
    auto render = [&](const wchar_t* file, const ImageSpec& spec, Rect unitsRect) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 60);
        cairo_surface_set_device_scale(s, 2, 2);
        cairo_t* cr = cairo_create(s);
        DrawImage(cr, *manager.GetImage(file, std::nullopt), spec, unitsRect);
        cairo_destroy(cr);
        return s;
    };
    cairo_surface_t* sharp = render(L"res\\Fixture\\sharp.png", ImageSpec{}, Rect{0, 0, 4, 4});
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(offscreen::PixelAt(sharp, x, 3), (x + 3) % 2 == 0 ? 0xFFFF00FFu : 0xFF000000u) << x;
    EXPECT_EQ(offscreen::PixelAt(sharp, 8, 3), 0u);  // 4 units wide, not 8
    cairo_surface_destroy(sharp);

    ImageSpec grid;
    grid.corner = Rect{2, 2, 2, 2};
    cairo_surface_t* framed = render(L"res\\Fixture\\grid.png", grid, Rect{0, 0, 50, 30});
    const struct {
        int x, y;
        uint32_t want;
    } points[] = {
        {3, 3, 0xFF800000},    // corner: 2 units = 4 pixels of border
        {4, 4, 0xFF00FFFF},    // centre starts at once
        {50, 3, 0xFF800000},   // top edge keeps its 4 pixels
        {50, 30, 0xFF00FFFF},  // centre stretched
        {96, 56, 0xFF800000},  // far corner
        {95, 55, 0xFF00FFFF},
    };
    for (const auto& p : points) EXPECT_EQ(offscreen::PixelAt(framed, p.x, p.y), p.want) << p.x << "," << p.y;
    cairo_surface_destroy(framed);
}
