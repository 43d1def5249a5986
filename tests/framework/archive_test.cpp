// The skin archive: lookup rules, damaged archives, missing resources and unloadable skins.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/offscreen.h"
#include "framework/resources.h"
#include "framework/skin_archive.h"
#include "tests/framework/test_windows.h"

using namespace framework;

namespace {
std::span<const uint8_t> FixtureBytes() {
    return FindResource(kSkinResourceType, kSkinResourceId);
}
}  // namespace

TEST(SkinArchive, LookupIgnoresCaseAndSlashDirectionButNeedsTheWholeName) {
    const SkinArchive* archive = SkinArchive::ForResource(kSkinResourceId);
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->IsOpen());
    EXPECT_EQ(archive, SkinArchive::ForResource(kSkinResourceId));  // opened once

    const std::string* stored = archive->Find(L"mainWnd.xml");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(archive->Find(L"MainWnd.xml"), stored);
    EXPECT_EQ(archive->Find(L"MAINWND.XML"), stored);

    const std::string* red = archive->Find(L"res/Fixture/Red.png");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(archive->Find(L"RES\\FIXTURE\\RED.PNG"), red);
    EXPECT_EQ(archive->Find(L"res\\fixture/red.png"), red);

    EXPECT_EQ(archive->Find(L"Red.png"), nullptr);             // not a suffix match
    EXPECT_EQ(archive->Find(L"res/Fixture/Red.pn"), nullptr);  // not a prefix match
    EXPECT_EQ(archive->Find(L"res/Fixture"), nullptr);         // folders are not entries
    EXPECT_EQ(archive->Find(L""), nullptr);
}

TEST(SkinArchive, DamagedArchivesAreRefusedWhole) {
    auto bytes = FixtureBytes();
    ASSERT_GT(bytes.size(), 64u);
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());

    SkinArchive good;
    ASSERT_TRUE(good.Open(copy));
    EXPECT_GE(good.EntryCount(), 10u);

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back(
        {"truncated to half", std::vector<uint8_t>(copy.begin(), copy.begin() + copy.size() / 2)});
    cases.push_back({"truncated by one byte", std::vector<uint8_t>(copy.begin(), copy.end() - 1)});
    std::vector<uint8_t> flipped = copy;
    for (size_t i = 40; i < flipped.size() / 2; i += 7) flipped[i] ^= 0x5A;
    cases.push_back({"corrupt packed data", flipped});
    cases.push_back({"not an archive", std::vector<uint8_t>(1000, 0x41)});
    for (const auto& c : cases) {
        SkinArchive a;
        EXPECT_FALSE(a.Open(c.data)) << c.what;
        EXPECT_FALSE(a.IsOpen()) << c.what;
        EXPECT_EQ(a.EntryCount(), 0u) << c.what;
        EXPECT_EQ(a.Find(L"mainWnd.xml"), nullptr) << c.what;
    }
}

TEST(SkinArchive, MissingOrEmptyResourceGivesNoArchive) {
    static const uint8_t nothing[1] = {0};
    RegisterResource(kSkinResourceType, 998, nothing, 0);
    EXPECT_EQ(SkinArchive::ForResource(998), nullptr);
    EXPECT_EQ(SkinArchive::ForResource(999), nullptr);
}

// Opened ahead on its own thread, the archive is still opened once: every caller, however
// many at once, gets that one. A resource missing at the preload is found once registered.
TEST(SkinArchive, PreloadOpensOnceForEveryCaller) {
    auto bytes = FixtureBytes();
    RegisterResource(kSkinResourceType, 990, bytes.data(), bytes.size());
    SkinArchive::PreloadResource(990);
    std::vector<const SkinArchive*> seen(4);
    std::vector<std::thread> callers;
    for (auto& slot : seen) callers.emplace_back([&slot] { slot = SkinArchive::ForResource(990); });
    for (auto& t : callers) t.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_TRUE(seen[0]->IsOpen());
    for (const SkinArchive* archive : seen) EXPECT_EQ(archive, seen[0]);
    EXPECT_EQ(SkinArchive::ForResource(990), seen[0]);
    SkinArchive::PreloadResource(990);  // already open: nothing happens
    EXPECT_EQ(SkinArchive::ForResource(990), seen[0]);

    SkinArchive::PreloadResource(991);
    EXPECT_EQ(SkinArchive::ForResource(991), nullptr);
    RegisterResource(kSkinResourceType, 991, bytes.data(), bytes.size());
    const SkinArchive* late = SkinArchive::ForResource(991);
    ASSERT_NE(late, nullptr);
    EXPECT_NE(late->Find(L"mainWnd.xml"), nullptr);
}

// A window whose skin resource is missing ends creation without a tree and without InitWindow.
TEST(SkinWindow, MissingResourceCreatesNothing) {
    UseOffscreen();
    SkinDescriptor d = SkinDescriptor::ForSkinFile(L"MainWnd.xml");
    d.resourceId = 999;
    struct Wnd : TestWnd {
        explicit Wnd(SkinDescriptor d) { descriptor_ = d; }
    } wnd(d);
    EXPECT_FALSE(wnd.Create(nullptr, L"t"));
    EXPECT_FALSE(wnd.initialised);
    EXPECT_EQ(wnd.GetRoot(), nullptr);
    EXPECT_FALSE(wnd.IsWindowAlive());
    EXPECT_EQ(wnd.ShowModal(), -1);
}

// A skin that is not in the archive, or does not parse, is reported and ends the process with 1.
TEST(SkinWindowDeathTest, UnloadableSkinEndsTheProcessWithOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const wchar_t* file : {L"NoSuchWnd.xml", L"brokenWnd.xml"}) {
        EXPECT_EXIT(
            {
                UseOffscreen();
                TestWnd wnd(file);
                wnd.Create(nullptr, L"t");
            },
            testing::ExitedWithCode(1), "could not be loaded");
    }
}
