// Attribute parsers: colours, hexadecimal values, integer lists, image attributes.
#include "framework/parse.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

using namespace framework;

TEST(ParseColor, Table) {
    struct Case {
        const wchar_t* text;
        std::optional<Color> want;
    } cases[] = {
        {L"#FF1675FE", 0xFF1675FE},    {L"0xFFFFFFFF", 0xFFFFFFFF},
        {L"0Xff000000", 0xFF000000},   {L"#00000000", 0x00000000},
        {L"#ff8991af", 0xFF8991AF},    {L"#FF0000", std::nullopt},  // six digits is not a colour
        {L"#FF1675FE0", std::nullopt},                              // nine
        {L"FF1675FE", std::nullopt},                                // no prefix
        {L"#FF16 5FE", std::nullopt},  {L"#GG1675FE", std::nullopt},
        {L"", std::nullopt},           {L"#", std::nullopt},
    };
    // Streaming c.text into the assertion names the failing input in the gtest message, since one
    // test body checks every row.
    for (const auto& c : cases) EXPECT_EQ(ParseColor(c.text), c.want) << c.text;
}

// ParseHexValue is looser than ParseColor: six digits and a bare value with no prefix are
// accepted. Nine digits are refused because 0x123456789 does not fit in 32 bits.
TEST(ParseHexValue, MasksAndShadowColours) {
    EXPECT_EQ(ParseHexValue(L"#FF0000"), 0xFF0000u);
    EXPECT_EQ(ParseHexValue(L"26003B76"), 0x26003B76u);
    EXPECT_EQ(ParseHexValue(L"#FFEDF0F4"), 0xFFEDF0F4u);
    EXPECT_EQ(ParseHexValue(L"0x1"), 1u);
    EXPECT_EQ(ParseHexValue(L"#123456789"), std::nullopt);
    EXPECT_EQ(ParseHexValue(L"#12z"), std::nullopt);
    EXPECT_EQ(ParseHexValue(L""), std::nullopt);
}

// The second argument is the exact count required, so the list must hold exactly that many
// integers. Commas, semicolons and single spaces all act as separators.
TEST(ParseIntList, SeparatorsSignsAndCounts) {
    EXPECT_EQ(ParseIntList(L"0,2,15,16", 4), (std::vector<int>{0, 2, 15, 16}));
    EXPECT_EQ(ParseIntList(L"-20;20", 2), (std::vector<int>{-20, 20}));
    EXPECT_EQ(ParseIntList(L"1 1", 2), (std::vector<int>{1, 1}));
    EXPECT_EQ(ParseIntList(L"1,2,3", 2), std::nullopt);  // trailing numbers
    EXPECT_EQ(ParseIntList(L"1,,2", 2), std::nullopt);   // two separators
    EXPECT_EQ(ParseIntList(L"1,", 2), std::nullopt);
    // Eleven nines exceed the int range, so the list is refused rather than wrapped.
    EXPECT_EQ(ParseIntList(L"99999999999", 1), std::nullopt);
    // ParseInt takes only a whole numeric token, so a unit suffix such as "px" makes it fail.
    EXPECT_EQ(ParseInt(L"12"), 12);
    EXPECT_EQ(ParseInt(L"12px"), std::nullopt);
}

TEST(ParseImageSpec, Table) {
    // Text without key='value' pairs is taken whole as the file name, and the other fields keep
    // their defaults.
    ImageSpec bare = ParseImageSpec(L"res\\mainWnd\\bg1.png");
    EXPECT_EQ(bare.file, L"res\\mainWnd\\bg1.png");
    EXPECT_FALSE(bare.dest);
    EXPECT_EQ(bare.fade, 255);

    ImageSpec cb = ParseImageSpec(L"file='res\\mainWnd\\Cb1.png' dest='0,2,15,16' ");
    EXPECT_EQ(cb.file, L"res\\mainWnd\\Cb1.png");
    ASSERT_TRUE(cb.dest);
    EXPECT_EQ(*cb.dest, (Rect{0, 2, 15, 16}));

    // The flag values compare without regard to case, so 'TRUE' sets ytiled.
    ImageSpec bar = ParseImageSpec(
        L"file='res\\mainWnd\\installPrg1.png' corner='2,2,2,2' mask='#FF0000' fade='255' hole='false' "
        L"xtiled='false' ytiled='TRUE'");
    EXPECT_EQ(bar.corner, (Rect{2, 2, 2, 2}));
    EXPECT_EQ(bar.mask, 0xFF0000u);
    EXPECT_FALSE(bar.hole);
    EXPECT_FALSE(bar.xtiled);
    EXPECT_TRUE(bar.ytiled);

    // Malformed values are skipped one by one; unknown keys are ignored.
    ImageSpec bad = ParseImageSpec(
        L"file='a.png' dest='1,2' fade='300' corner='-1,0,0,0' mask='red' source='0,0,1,1' hole='true'");
    EXPECT_EQ(bad.file, L"a.png");
    EXPECT_FALSE(bad.dest);
    EXPECT_EQ(bad.fade, 255);
    EXPECT_EQ(bad.corner, Rect{});
    EXPECT_FALSE(bad.mask);
    EXPECT_TRUE(bad.hole);

    // A missing closing quote or blank text yields no file name.
    EXPECT_EQ(ParseImageSpec(L"file='unterminated.png").file, L"");
    EXPECT_EQ(ParseImageSpec(L"   ").file, L"");
}

// Each invalid, truncated or overlong sequence becomes one U+FFFD, and decoding goes on after it.
TEST(Utf8, RoundTripAndInvalidInput) {
    std::wstring text = L"安装完成 %{104} \U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(FromUtf8("a\xFF"
                       "b"),
              L"a\uFFFDb");
    EXPECT_EQ(FromUtf8("\xE5\xAE"), L"\uFFFD");  // truncated sequence
    EXPECT_EQ(FromUtf8("ab\xE5"
                       "c"),
              L"ab\uFFFDc");                     // cut short mid-text: the text after it is kept
    EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\uFFFD");  // overlong
}

// The result uses the on-disk spelling, and each path component is matched first exactly, then
// without regard to case. Backslashes in the name separate components.
TEST(ResolveOnDisk, ExactThenWithoutRegardToCase) {
    auto dir = testsupport::MakeTempDir("skin");
    testsupport::WriteFile(dir / "mainWnd.xml", "<Window/>");
    testsupport::WriteFile(dir / "res" / "mainWnd" / "installPrg3.png", "x");
    const std::string folder = dir.string();
    EXPECT_EQ(ResolveOnDisk(folder, L"mainWnd.xml"), folder + "/mainWnd.xml");
    EXPECT_EQ(ResolveOnDisk(folder, L"MainWnd.xml"), folder + "/mainWnd.xml");
    // A trailing slash on the folder is not doubled in the result.
    EXPECT_EQ(ResolveOnDisk(folder + "/", L"RES\\MAINWND\\installprg3.PNG"),
              folder + "/res/mainWnd/installPrg3.png");
    EXPECT_EQ(ResolveOnDisk(folder, L"res"), "");  // folders are not files
    EXPECT_EQ(ResolveOnDisk(folder, L"res/mainWnd/none.png"), "");
    EXPECT_EQ(ResolveOnDisk(folder, L""), "");
    EXPECT_EQ(ResolveOnDisk("", L"mainWnd.xml"), "");  // no folder: relative names find nothing
    // With an empty folder, an absolute name still resolves, and the same case-insensitive
    // matching applies.
    EXPECT_EQ(ResolveOnDisk("", FromUtf8(folder + "/MAINWND.XML")), folder + "/mainWnd.xml");
}
