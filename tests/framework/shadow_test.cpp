// The window shadow: MakeShadow on a rectangle and on a round-corner shape, the setters'
// ranges, the skin's shadow attributes, and the shadow following its window.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/offscreen.h"
#include "tests/framework/test_windows.h"
#include "ui/drop_shadow.h"

using namespace framework;
namespace os = framework::offscreen;

namespace {

std::vector<std::pair<int, int>> Rectangle(int w, int h) {
    return std::vector<std::pair<int, int>>(h, {0, w});
}

// Rows of a rectangle with circular corners of radius r.
std::vector<std::pair<int, int>> RoundRect(int w, int h, int r) {
    auto rows = Rectangle(w, h);
    for (int y = 0; y < h; ++y) {
        double d = 0;
        if (y < r) d = r - (y + 0.5);
        if (y >= h - r) d = (y + 0.5) - (h - r);
        if (d <= 0) continue;
        int inset = static_cast<int>(std::ceil(r - std::sqrt(r * r - d * d)));
        rows[y] = {inset, w - inset};
    }
    return rows;
}

uint32_t Alpha(uint32_t pixel) {
    return pixel >> 24;
}

ShadowSettings MainWindowSettings() {
    ShadowSettings s;
    s.size = 6;
    s.sharpness = 10;
    s.darkness = 20;
    s.xOffset = s.yOffset = 1;
    s.color = 0x26003B76;
    return s;
}

}  // namespace

TEST(MakeShadow, RectangleWithTheMainWindowSettings) {
    const int W = 100, H = 60;
    ShadowBitmap b = MakeShadow(Rectangle(W, H), W, H, MainWindowSettings());
    ASSERT_EQ(b.width, 112);
    ASSERT_EQ(b.height, 72);
    // The parent covers canvas (5..104, 5..64): transparent there, all of it.
    for (int y = 5; y < 65; ++y)
        for (int x = 5; x < 105; ++x) ASSERT_EQ(b.At(x, y), 0u) << x << "," << y;
    // The shape eroded by 4 ends at column 101 and row 61; alpha fades as 20 * (1 - d / 11).
    for (int d = 4; d <= 10; ++d) {
        uint32_t want = static_cast<uint32_t>((1.0 - d / 11.0) * 20);
        EXPECT_EQ(Alpha(b.At(101 + d, 30)), want) << "right, d=" << d;
        EXPECT_EQ(Alpha(b.At(50, 61 + d)), want) << "below, d=" << d;
    }
    EXPECT_EQ(Alpha(b.At(50, 0)), 1u);  // ten rows above the shape's top row 10
    EXPECT_EQ(b.At(111, 71), 0u);       // beyond the fade radius from the shape's corner
    // Premultiplied colour: red 0x76, green 0x3B, blue 0x00 at alpha 10.
    EXPECT_EQ(b.At(106, 30), (10u << 24) | ((0x76u * 10 / 255) << 16) | ((0x3Bu * 10 / 255) << 8));
    // The darkest visible pixel is 4 pixels from the eroded shape (the parent hides the rest).
    uint32_t darkest = 0;
    for (uint32_t p : b.pixels) darkest = std::max(darkest, Alpha(p));
    EXPECT_EQ(darkest, 12u);
}

TEST(MakeShadow, SolidInsideTheShapeWhereTheParentDoesNotCoverIt) {
    ShadowSettings s;
    s.size = 6;
    s.sharpness = 2;  // no erosion; a solid core of radius 4 around the shape
    s.darkness = 200;
    s.xOffset = s.yOffset = 20;
    ShadowBitmap b = MakeShadow(Rectangle(100, 60), 100, 60, s);
    // The parent covers canvas columns < 86 and rows < 46 (shifted by size - offset = -14).
    EXPECT_EQ(b.At(50, 30), 0u);
    EXPECT_EQ(b.At(85, 45), 0u);
    EXPECT_EQ(Alpha(b.At(86, 46)), 200u);
    EXPECT_EQ(Alpha(b.At(100, 60)), 200u);
    EXPECT_EQ(Alpha(b.At(108, 60)), 200u);  // within the solid core beyond the shape
    EXPECT_LT(Alpha(b.At(111, 60)), 200u);  // fading
}

TEST(MakeShadow, RoundCornersFollowTheShape) {
    const int W = 100, H = 60;
    auto rows = RoundRect(W, H, 20);
    ASSERT_GT(rows[0].first, 5);
    ShadowBitmap round = MakeShadow(rows, W, H, MainWindowSettings());
    ShadowBitmap square = MakeShadow(Rectangle(W, H), W, H, MainWindowSettings());
    // Transparent exactly under the parent's shape...
    for (int y = 0; y < H; ++y)
        for (int x = rows[y].first; x < rows[y].second; ++x) ASSERT_EQ(round.At(x + 5, y + 5), 0u);
    // ...but not in the cut-off corner, where the square's shadow was hidden by its parent.
    EXPECT_EQ(square.At(5, 5), 0u);
    EXPECT_EQ(round.At(5, 5), 0u);  // far from the rounded shape: beyond the fade
    uint32_t cornerAlpha = Alpha(round.At(5 + rows[5].first - 1, 10));
    EXPECT_GT(cornerAlpha, 0u);
    EXPECT_LE(cornerAlpha, 20u);
    EXPECT_EQ(Alpha(square.At(5 + rows[5].first - 1, 10)), 0u);
}

TEST(MakeShadow, NoFadeGivesAHardShadowAndStaysOnTheCanvas) {
    // Sharpness 0 with a size of 0 or below: a one-pixel kernel, so the first and last rows of
    // the canvas are boundary rows themselves.
    for (int size : {0, -2}) {
        ShadowSettings s;
        s.size = size;
        s.sharpness = 0;
        s.darkness = 200;
        s.xOffset = 3;
        s.yOffset = 2;
        const int w = 20, h = 16, W = w + 2 * size, H = h + 2 * size;
        ShadowBitmap b = MakeShadow(Rectangle(w, h), w, h, s);
        ASSERT_EQ(b.width, W);
        ASSERT_EQ(b.height, H);
        // The shape, eroded by -size rows at the top and bottom, is solid except where the
        // parent (3 columns left and 2 rows up of the shadow) hides it.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inShape = y >= -size && y < H + size;
                const bool hidden = x + 3 - size < w && y + 2 - size < h;
                EXPECT_EQ(Alpha(b.At(x, y)), inShape && !hidden ? 200u : 0u) << size << ": " << x << "," << y;
            }
    }
}

TEST(MakeShadow, DegenerateSizesGiveAnEmptyPicture) {
    ShadowSettings s;
    s.size = -20;
    EXPECT_EQ(MakeShadow(Rectangle(10, 10), 10, 10, s).width, 0);
    EXPECT_EQ(MakeShadow({}, 0, 0, MainWindowSettings()).width, 0);
    // Fewer rows than the height: the missing rows are empty.
    ShadowBitmap b = MakeShadow(Rectangle(20, 2), 20, 20, MainWindowSettings());
    EXPECT_EQ(b.height, 32);
}

TEST(DropShadow, SettersRefuseValuesOutOfRangeAndChangeNothing) {
    CDropShadow shadow;
    EXPECT_FALSE(shadow.SetSize(21));
    EXPECT_FALSE(shadow.SetSize(-21));
    EXPECT_FALSE(shadow.SetSharpness(21));
    EXPECT_FALSE(shadow.SetSharpness(-1));
    EXPECT_FALSE(shadow.SetDarkness(256));
    EXPECT_FALSE(shadow.SetPosition(-21, 0));
    EXPECT_FALSE(shadow.SetPosition(0, 21));
    EXPECT_EQ(shadow.Settings().size, 0);
    EXPECT_EQ(shadow.Settings().sharpness, 5);
    EXPECT_EQ(shadow.Settings().darkness, 150);
    EXPECT_EQ(shadow.Settings().xOffset, 5);
    EXPECT_TRUE(shadow.SetPosition(-20, 20));
    EXPECT_TRUE(shadow.SetSize(-20));
    EXPECT_TRUE(shadow.SetDarkness(0));
    EXPECT_TRUE(shadow.SetSharpness(20));
    EXPECT_EQ(shadow.Settings().xOffset, -20);
    EXPECT_EQ(shadow.Settings().yOffset, 20);
}

TEST(DropShadow, SkinAttributesConfigureItOneByOne) {
    UseOffscreen();
    struct Case {
        const wchar_t* skin;
        bool shadow;
        int size, sharpness, darkness, x, y;
        uint32_t color;
    } cases[] = {
        {L"mainWnd.xml", true, 6, 10, 20, -20, 20, 0x26003B76},
        {L"rangeWnd.xml", true, 0, 5, 150, -20, 20, 0xFFEDF0F4},  // 21, 21 and "30x" ignored
        {L"offShadowWnd.xml", false, 0, 0, 0, 0, 0, 0},
        {L"plainWnd.xml", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TestWnd wnd(c.skin);
        ASSERT_TRUE(wnd.Create(nullptr, L"t"));
        wnd.ShowWindow();
        EXPECT_EQ(wnd.Shadow() != nullptr, c.shadow) << c.skin;
        EXPECT_EQ(os::ShadowsOf(&wnd).size(), c.shadow ? 1u : 0u) << c.skin;
        if (!c.shadow) continue;
        const ShadowSettings& s = wnd.Shadow()->Settings();
        EXPECT_EQ(s.size, c.size) << c.skin;
        EXPECT_EQ(s.sharpness, c.sharpness) << c.skin;
        EXPECT_EQ(s.darkness, c.darkness) << c.skin;
        EXPECT_EQ(s.xOffset, c.x) << c.skin;
        EXPECT_EQ(s.yOffset, c.y) << c.skin;
        EXPECT_EQ(s.color, c.color) << c.skin;
    }
}

TEST(DropShadow, FollowsItsWindow) {
    UseOffscreen();
    TestWnd wnd(L"mainWnd.xml");
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    ASSERT_NE(wnd.Shadow(), nullptr);
    wnd.Shadow()->SetPosition(1, 1);
    ASSERT_EQ(os::ShadowsOf(&wnd).size(), 1u);
    EXPECT_FALSE(os::ShadowsOf(&wnd)[0].visible);  // the window is not shown yet

    wnd.GetNativeWindow()->Move(300, 200);
    wnd.ShowWindow();
    auto shadow = os::ShadowsOf(&wnd)[0];
    EXPECT_TRUE(shadow.visible);
    EXPECT_EQ(shadow.rect, (Rect{295, 195, 295 + 212, 195 + 112}));  // origin + offset - size
    ASSERT_EQ(shadow.pixels.size(), 212u * 112u);
    EXPECT_EQ(shadow.pixels[size_t(60) * 212 + 100], 0u);  // under the window

    // The picture is made once for a size and settings: activation, moves and a restore only
    // place it; a changed setting makes a new one.
    const int pictures = shadow.pictures;
    EXPECT_GE(pictures, 1);
    wnd.SendMessage(kWmActivate, 1, 0);
    wnd.SendMessage(kWmActivate, 0, 0);
    wnd.GetNativeWindow()->Move(400, 250);
    EXPECT_EQ(os::ShadowsOf(&wnd)[0].rect, (Rect{395, 245, 395 + 212, 245 + 112}));
    wnd.Minimize();
    EXPECT_FALSE(os::ShadowsOf(&wnd)[0].visible);
    wnd.Restore();
    EXPECT_TRUE(os::ShadowsOf(&wnd)[0].visible);
    EXPECT_EQ(os::ShadowsOf(&wnd)[0].pictures, pictures);
    EXPECT_EQ(os::ShadowsOf(&wnd)[0].pixels, shadow.pixels);
    ASSERT_TRUE(wnd.Shadow()->SetDarkness(40));
    EXPECT_EQ(os::ShadowsOf(&wnd)[0].pictures, pictures + 1);
    EXPECT_NE(os::ShadowsOf(&wnd)[0].pixels, shadow.pixels);
    wnd.ShowWindow(false);
    EXPECT_FALSE(os::ShadowsOf(&wnd)[0].visible);
    wnd.DestroyWindow();
    EXPECT_FALSE(wnd.Shadow()->HasWindow());
}

TEST(DropShadow, NoShadowsWhereTheScreenCannotShowThem) {
    UseOffscreen();
    os::SetShadowsAvailable(false);
    CDropShadow::Initialize();
    TestWnd wnd(L"mainWnd.xml");
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    wnd.ShowWindow();
    ASSERT_NE(wnd.Shadow(), nullptr);
    EXPECT_FALSE(wnd.Shadow()->HasWindow());
    EXPECT_TRUE(os::ShadowsOf(&wnd).empty());
    UseOffscreen();
}

// A window whose place the window system does not tell (a compositor that places windows
// itself) has no shadow: one beside a guessed place would stand anywhere. Once the place is
// told, the shadow is back under the window; losing it again hides the shadow again.
TEST(DropShadow, NoShadowWhileTheWindowsPlaceIsUnknown) {
    UseOffscreen();
    TestWnd wnd(L"mainWnd.xml");
    ASSERT_TRUE(wnd.Create(nullptr, L"t"));
    ASSERT_NE(wnd.Shadow(), nullptr);
    wnd.Shadow()->SetPosition(1, 1);
    os::SetPositionKnown(&wnd, false);
    wnd.GetNativeWindow()->Move(300, 200);
    wnd.ShowWindow();
    ASSERT_EQ(os::ShadowsOf(&wnd).size(), 1u);
    EXPECT_FALSE(os::ShadowsOf(&wnd)[0].visible) << "shown beside an unknown place";
    wnd.GetNativeWindow()->Move(320, 210);
    wnd.SendMessage(kWmActivate, 1, 0);
    EXPECT_FALSE(os::ShadowsOf(&wnd)[0].visible) << "a move of an unplaced window showed it";

    os::SetPositionKnown(&wnd, true);
    auto shadow = os::ShadowsOf(&wnd)[0];
    EXPECT_TRUE(shadow.visible);
    EXPECT_EQ(shadow.rect, (Rect{315, 205, 315 + 212, 205 + 112}));

    os::SetPositionKnown(&wnd, false);
    wnd.GetNativeWindow()->Move(100, 100);
    EXPECT_FALSE(os::ShadowsOf(&wnd)[0].visible);
    wnd.DestroyWindow();
}
