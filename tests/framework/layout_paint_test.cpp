// Layout geometry, painting (colours, images, state images, progress fore image), input to
// controls, and the text table, on the offscreen backend with the fixture skin.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/controls.h"
#include "framework/edit.h"
#include "framework/offscreen.h"
#include "framework/text_table.h"
#include "tests/framework/test_windows.h"

using namespace framework;
namespace os = framework::offscreen;

namespace {

class FixtureWindow : public ::testing::Test {
protected:
    void SetUp() override {
        UseOffscreen();
        ASSERT_TRUE(wnd.Create(nullptr, L"fixture"));
    }
    uint32_t Pixel(int x, int y) {
        cairo_surface_t* s = os::Render(&wnd);
        uint32_t p = os::PixelAt(s, x, y);
        cairo_surface_destroy(s);
        return p;
    }
    template <typename T>
    T* Find(const wchar_t* name) {
        return dynamic_cast<T*>(wnd.FindControl(name));
    }
    bool Saw(const std::wstring& type, const std::wstring& sender) const {
        for (const auto& n : wnd.notes)
            if (n.type == type && n.sender == sender) return true;
        return false;
    }
    TestWnd wnd;
};

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;

}  // namespace

TEST_F(FixtureWindow, FixedSizesFlexibleSharesAndTheRootFillingTheWindow) {
    EXPECT_EQ(os::StateOf(&wnd).rect.Width(), 200);  // the skin's size wins
    EXPECT_EQ(os::StateOf(&wnd).rect.Height(), 100);
    EXPECT_EQ(os::ControlRect(&wnd, L"root"), (Rect{0, 0, 200, 100}));  // width 480 / height 100 ignored
    EXPECT_EQ(os::ControlRect(&wnd, L"titleLbl"), (Rect{10, 0, 110, 20}));
    EXPECT_EQ(os::ControlRect(&wnd, L"closebtn"), (Rect{180, 0, 200, 20}));
    EXPECT_EQ(os::ControlRect(&wnd, L"tabs"), (Rect{0, 20, 200, 100}));
    // Two flexible rows share 80 - 30; three flexible columns share 100 (33, 33, 34).
    EXPECT_EQ(os::ControlRect(&wnd, L"buttons"), (Rect{0, 45, 200, 75}));
    EXPECT_EQ(os::ControlRect(&wnd, L"okBtn"), (Rect{33, 45, 93, 75}));
    EXPECT_EQ(os::ControlRect(&wnd, L"cancelBtn"), (Rect{126, 45, 166, 75}));  // bad height ignored

    // Changes of size and visibility lay the window out again.
    wnd.FindControl(L"closebtn")->SetFixedWidth(30);
    EXPECT_EQ(os::ControlRect(&wnd, L"closebtn"), (Rect{170, 0, 200, 20}));
    wnd.FindControl(L"titleLbl")->SetVisible(false);
    EXPECT_EQ(os::ControlRect(&wnd, L"closebtn"), (Rect{170, 0, 200, 20}));
    wnd.FindControl(L"buttons")->SetPadding(Rect{10, 5, 0, 5});
    EXPECT_EQ(os::ControlRect(&wnd, L"buttons"), (Rect{10, 45, 200, 75}));  // 80 - 40 shared by two
}

TEST_F(FixtureWindow, TabLayoutShowsOnePage) {
    auto* tabs = Find<SkinTabLayout>(L"tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_FALSE(os::ClickControl(&wnd, L"edit"));  // on the hidden page

    EXPECT_TRUE(tabs->SelectItem(1));
    ASSERT_FALSE(wnd.notes.empty());
    EXPECT_EQ(wnd.notes.back().type, L"tabselect");
    EXPECT_EQ(wnd.notes.back().wParam, 1u);
    EXPECT_EQ(wnd.notes.back().lParam, 0);
    EXPECT_EQ(os::ControlRect(&wnd, L"edit"), (Rect{0, 20, 200, 44}));
    EXPECT_EQ(os::ControlRect(&wnd, L"prg"), (Rect{0, 64, 100, 72}));
    EXPECT_FALSE(os::ClickControl(&wnd, L"okBtn"));

    size_t seen = wnd.notes.size();
    EXPECT_TRUE(tabs->SelectItem(1));         // already there: no notification
    EXPECT_TRUE(tabs->SelectItem(0, false));  // asked not to notify
    EXPECT_FALSE(tabs->SelectItem(2));        // no such page
    EXPECT_EQ(wnd.notes.size(), seen);
    EXPECT_EQ(tabs->GetCurSel(), 0);
}

TEST_F(FixtureWindow, ColoursImagesAndStateImages) {
    EXPECT_EQ(Pixel(35, 47), kBlue);    // "#FF0000FF"
    EXPECT_EQ(Pixel(128, 47), kGreen);  // "0xFF00FF00"
    EXPECT_EQ(Pixel(150, 10), kWhite);  // root background
    EXPECT_EQ(Pixel(185, 5), kRed);     // normal image "res\Fixture\Red.png"
    os::MouseMove(&wnd, Point{185, 5});
    EXPECT_EQ(Pixel(185, 5), kBlue);  // hot image "res/fixture/BLUE.png"
    os::MouseMove(&wnd, Point{150, 10});
    EXPECT_EQ(Pixel(185, 5), kRed);

    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    EXPECT_EQ(Pixel(5, 85), kGreen);  // not a PNG: nothing drawn over the colour
    EXPECT_EQ(Pixel(5, 95), kWhite);  // missing picture: nothing drawn
    EXPECT_EQ(Pixel(5, 49), kRed);    // selected image, at its dest only
    EXPECT_EQ(Pixel(50, 55), kWhite);
    Find<SkinOption>(L"check")->Selected(false);
    EXPECT_EQ(Pixel(50, 55), kBlue);  // the normal image, stretched over the control
}

TEST_F(FixtureWindow, ProgressForeImageIsClippedOrStretched) {
    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    auto* clipped = Find<SkinProgress>(L"prg");
    auto* stretched = Find<SkinProgress>(L"prgStretch");
    ASSERT_TRUE(clipped && stretched);
    EXPECT_FALSE(clipped->IsStretchForeImage());
    clipped->SetValue(50);
    stretched->SetValue(50);
    // The picture is red on its left half and blue on its right half.
    EXPECT_EQ(Pixel(40, 67), kRed);    // clipped: only the left half shows
    EXPECT_EQ(Pixel(60, 67), kWhite);  // nothing past the value
    EXPECT_EQ(Pixel(40, 75), kBlue);   // stretched: the whole picture squeezed into 0..50
    stretched->SetValue(250);
    EXPECT_EQ(stretched->GetValue(), 100);
    stretched->SetValue(-3);
    EXPECT_EQ(stretched->GetValue(), 0);
}

TEST_F(FixtureWindow, ClicksChecksAndDisabledButtons) {
    ASSERT_TRUE(os::ClickControl(&wnd, L"okBtn"));
    EXPECT_TRUE(Saw(L"click", L"okBtn"));

    wnd.notes.clear();
    wnd.FindControl(L"okBtn")->SetEnabled(false);
    os::ClickControl(&wnd, L"okBtn");
    EXPECT_TRUE(wnd.notes.empty());

    // A press on one button released over another clicks neither.
    os::MouseMove(&wnd, Point{130, 50});
    wnd.NativeButtonDown(Point{130, 50});
    wnd.NativeMouseMove(Point{10, 90});
    wnd.NativeButtonUp(Point{10, 90});
    EXPECT_TRUE(wnd.notes.empty());

    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    auto* check = Find<SkinOption>(L"check");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->IsSelected());  // selected="true"
    wnd.notes.clear();
    os::ClickControl(&wnd, L"check");
    EXPECT_FALSE(check->IsSelected());
    ASSERT_EQ(wnd.notes.size(), 2u);
    EXPECT_EQ(wnd.notes[0].type, L"click");
    EXPECT_EQ(wnd.notes[1].type, L"selectchanged");
    check->Selected(false);  // unchanged: nothing sent
    check->Selected(true, false);
    EXPECT_EQ(wnd.notes.size(), 2u);
    EXPECT_TRUE(check->IsSelected());
}

TEST_F(FixtureWindow, EditBoxTakesTextWithCaretKeysAndPaste) {
    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    auto* edit = Find<SkinEdit>(L"edit");
    ASSERT_NE(edit, nullptr);
    os::TypeText(&wnd, L"lost");  // nothing has the focus yet
    EXPECT_EQ(edit->GetText(), L"");

    ASSERT_TRUE(os::ClickControl(&wnd, L"edit"));
    EXPECT_TRUE(edit->IsFocused());
    os::TypeText(&wnd, L"abc");
    os::KeyDown(&wnd, Key::Left);
    os::KeyDown(&wnd, Key::Backspace);
    EXPECT_EQ(edit->GetText(), L"ac");
    os::KeyDown(&wnd, Key::Delete);
    EXPECT_EQ(edit->GetText(), L"a");
    os::KeyDown(&wnd, Key::Home);
    os::TypeText(&wnd, L"文");
    os::KeyDown(&wnd, Key::End);
    os::SetClipboardText(L"/opt/x\r\ny");
    os::KeyDown(&wnd, Key::V, kModControl);
    EXPECT_EQ(edit->GetText(), L"文a/opt/xy");
    os::KeyDown(&wnd, Key::Backspace);
    EXPECT_EQ(edit->GetCaret(), 8u);

    // The text is capped, and typing past the cap changes nothing.
    edit->SetText(std::wstring(SkinEdit::kMaxChars + 10, L'x'));
    EXPECT_EQ(edit->GetText().size(), SkinEdit::kMaxChars);
    os::TypeText(&wnd, L"y");
    EXPECT_EQ(edit->GetText().size(), SkinEdit::kMaxChars);
    EXPECT_EQ(edit->GetText().find(L'y'), std::wstring::npos);
}

// One row: a field holding `text` with the caret at its end, the keys pressed in order (steps
// with `typed` type that text, steps with `middleAt` click the middle button before that
// character), and what the field, the clipboard and the primary selection hold afterwards.
struct EditStep {
    Key key = Key::None;
    unsigned mods = 0;
    const wchar_t* typed = nullptr;
    int middleAt = -1;
};
constexpr size_t kAtSelectionEnd = static_cast<size_t>(-1);
struct EditCase {
    const char* what;
    std::wstring text;
    std::vector<EditStep> steps;
    std::wstring expected;
    size_t selStart, selEnd;  // the selection afterwards (equal: just the caret)
    std::wstring clipboard;   // what the clipboard holds afterwards (it starts as "-")
    const wchar_t* primary =
        nullptr;                     // the primary selection afterwards (it starts as "+"); null: not checked
    size_t caret = kAtSelectionEnd;  // where the caret is, when not at the selection's end
};

TEST_F(FixtureWindow, EditBoxSelectionKeysAndClipboard) {
    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    auto* edit = Find<SkinEdit>(L"edit");
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(os::ClickControl(&wnd, L"edit"));
    const EditStep shiftLeft{Key::Left, kModShift}, ctrlA{Key::A, kModControl};
    const EditStep undo{Key::Z, kModControl}, redo{Key::Z, kModControl | kModShift},
        redoY{Key::Y, kModControl};
    const std::wstring full(SkinEdit::kMaxChars, L'x');
    auto typed = [](const wchar_t* text) { return EditStep{Key::None, 0, text}; };
    auto middleAt = [](int index) { return EditStep{Key::None, 0, nullptr, index}; };
    const EditCase cases[] = {
        {"Ctrl+A then typing replaces everything",
         L"/data/kzzelmora/Scrivex",
         {ctrlA, {Key::None, 0, L"zz"}},
         L"zz",
         2,
         2,
         L"-"},
        {"Shift+Home then Backspace empties",
         L"abcdef",
         {{Key::Home, kModShift}, {Key::Backspace}},
         L"",
         0,
         0,
         L"-"},
        {"Shift+Left twice then Delete",
         L"abcdef",
         {shiftLeft, shiftLeft, {Key::Delete}},
         L"abcd",
         4,
         4,
         L"-"},
        {"Home, Shift+End selects all",
         L"abcdef",
         {{Key::Home}, {Key::End, kModShift}},
         L"abcdef",
         0,
         6,
         L"-"},
        {"Shift+Right grows the selection",
         L"abcdef",
         {{Key::Home}, {Key::Right, kModShift}, {Key::Right, kModShift}},
         L"abcdef",
         0,
         2,
         L"-"},
        {"Left collapses a selection to its start",
         L"abcdef",
         {shiftLeft, shiftLeft, {Key::Left}},
         L"abcdef",
         4,
         4,
         L"-"},
        {"Right collapses a selection to its end",
         L"abcdef",
         {{Key::Home, kModShift}, {Key::Right}},
         L"abcdef",
         6,
         6,
         L"-"},
        {"Ctrl+C copies and keeps the text",
         L"abcdef",
         {ctrlA, {Key::C, kModControl}},
         L"abcdef",
         0,
         6,
         L"abcdef"},
        {"Ctrl+C without a selection leaves the clipboard",
         L"abcdef",
         {{Key::C, kModControl}},
         L"abcdef",
         6,
         6,
         L"-"},
        {"Ctrl+X cuts the selection",
         L"abcdef",
         {shiftLeft, shiftLeft, shiftLeft, {Key::X, kModControl}},
         L"abc",
         3,
         3,
         L"def"},
        {"Ctrl+V replaces the selection",
         L"abcdef",
         {{Key::Home}, {Key::Right, kModShift}, {Key::Right, kModShift}, {Key::V, kModControl}},
         L"-cdef",
         1,
         1,
         L"-"},
        {"Ctrl+Z takes back a run of typing at once",
         L"ab",
         {typed(L"c"), typed(L"d"), undo},
         L"ab",
         2,
         2,
         L"-"},
        {"Ctrl+Z after the caret moved takes back only the typing since",
         L"ab",
         {typed(L"c"), {Key::Home}, typed(L"d"), undo},
         L"abc",
         0,
         0,
         L"-"},
        {"Ctrl+Z steps back over a paste and a cut, restoring the selection",
         L"abcdef",
         {shiftLeft, shiftLeft, shiftLeft, {Key::X, kModControl}, {Key::V, kModControl}, undo, undo},
         L"abcdef",
         3,
         6,
         L"def",
         nullptr,
         3},
        {"Backspace and Delete are undone one at a time",
         L"abcd",
         {{Key::Backspace}, {Key::Home}, {Key::Delete}, undo},
         L"abc",
         0,
         0,
         L"-"},
        {"Ctrl+Z with nothing to undo leaves the text", L"abc", {undo, undo}, L"abc", 3, 3, L"-"},
        {"Ctrl+Shift+Z and Ctrl+Y redo", L"ab", {typed(L"c"), undo, redo, undo, redoY}, L"abc", 3, 3, L"-"},
        {"a new change drops what could be redone",
         L"ab",
         {typed(L"c"), undo, typed(L"x"), redoY},
         L"abx",
         3,
         3,
         L"-"},
        {"a selection made by keys becomes the primary selection",
         L"abcdef",
         {shiftLeft, shiftLeft},
         L"abcdef",
         4,
         6,
         L"-",
         L"ef",
         4},
        {"Ctrl+A makes the whole text the primary selection", L"abc", {ctrlA}, L"abc", 0, 3, L"-", L"abc"},
        {"a caret move without a selection leaves the primary selection",
         L"abc",
         {{Key::Home}, {Key::Right}},
         L"abc",
         1,
         1,
         L"-",
         L"+"},
        {"a middle-click pastes the primary selection where it is clicked",
         L"abcdef",
         {middleAt(2)},
         L"ab+cdef",
         3,
         3,
         L"-",
         L"+"},
        {"a middle-click pastes the box's own selection at the click, and Ctrl+Z takes it back",
         L"abcdef",
         {shiftLeft, shiftLeft, middleAt(0), undo, redo},
         L"efabcdef",
         2,
         2,
         L"-",
         L"ef"},
        {"typing replaces a selection at the cap", full, {ctrlA, {Key::None, 0, L"y"}}, L"y", 1, 1, L"-"},
        {"a paste over a selection stays under the cap",
         full,
         {shiftLeft, shiftLeft, {Key::V, kModControl}},
         full.substr(0, SkinEdit::kMaxChars - 2) + L"-",
         SkinEdit::kMaxChars - 1,
         SkinEdit::kMaxChars - 1,
         L"-"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        os::SetClipboardText(L"-");
        os::SetPrimaryText(L"+");
        edit->SetText(c.text);
        for (const EditStep& step : c.steps) {
            if (step.typed) {
                os::TypeText(&wnd, step.typed);
            } else if (step.middleAt >= 0) {
                const Rect r = os::ControlRect(&wnd, L"edit");
                const int x = wnd.GetManager().TextCaretX(edit->GetText(), edit->GetFont(), step.middleAt);
                os::MiddleClick(&wnd, Point{r.left + 4 + x + 1, (r.top + r.bottom) / 2});
            } else {
                os::KeyDown(&wnd, step.key, step.mods);
            }
        }
        EXPECT_EQ(edit->GetText(), c.expected);
        EXPECT_EQ(edit->GetSelection(), std::make_pair(c.selStart, c.selEnd));
        EXPECT_EQ(edit->GetCaret(), c.caret == kAtSelectionEnd ? c.selEnd : c.caret);
        EXPECT_EQ(os::ClipboardText(), c.clipboard);
        if (c.primary) {
            EXPECT_EQ(os::PrimaryText(), c.primary);
        }
    }
}

TEST_F(FixtureWindow, EditBoxMouseDragAndDoubleClickSelectAndShowTheSelection) {
    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    auto* edit = Find<SkinEdit>(L"edit");
    ASSERT_NE(edit, nullptr);
    const Rect r = os::ControlRect(&wnd, L"edit");
    edit->SetText(L"/data/kzzelmora/Scrivex");
    auto xOf = [&](size_t index) {
        return r.left + 4 + wnd.GetManager().TextCaretX(edit->GetText(), edit->GetFont(), index);
    };
    const int y = (r.top + r.bottom) / 2;
    auto press = [&](SkinEventType type, int x, uint64_t at) {
        SkinEvent e{type, Point{x, y}};
        e.timestamp = at;
        edit->DoEvent(e);
    };
    // A drag from inside "data" to inside "kzzelmora" selects what it passed over.
    press(SkinEventType::ButtonDown, xOf(1) + 1, 1000);
    press(SkinEventType::MouseMove, xOf(8) + 1, 1010);
    press(SkinEventType::ButtonUp, xOf(8) + 1, 1020);
    EXPECT_EQ(edit->GetSelectedText(), L"data/kz");
    EXPECT_EQ(os::PrimaryText(), L"data/kz");  // a selection made by the mouse is the primary selection
    // After the button is up, moving selects nothing more.
    press(SkinEventType::MouseMove, xOf(12), 1030);
    EXPECT_EQ(edit->GetSelectedText(), L"data/kz");

    // Two presses in quick succession on "kzzelmora" select that folder name.
    const int inside = xOf(9) + 1;
    press(SkinEventType::ButtonDown, inside, 5000);
    press(SkinEventType::ButtonUp, inside, 5050);
    press(SkinEventType::ButtonDown, inside, 5150);
    press(SkinEventType::ButtonUp, inside, 5160);
    EXPECT_EQ(edit->GetSelectedText(), L"kzzelmora");
    EXPECT_EQ(os::PrimaryText(), L"kzzelmora");
    // Too slow a second press only moves the caret; the primary selection stays.
    press(SkinEventType::ButtonDown, inside, 9000);
    press(SkinEventType::ButtonDown, inside, 9000 + SkinEdit::kDoubleClickMs + 1);
    EXPECT_EQ(edit->GetSelectedText(), L"");
    EXPECT_EQ(os::PrimaryText(), L"kzzelmora");

    // The selection is drawn on the highlight colour, the rest of the field is not.
    edit->SetSelection(6, 15);
    const Rect caret = edit->CaretRect();
    const int mid = (xOf(6) + xOf(15)) / 2;
    EXPECT_EQ(Pixel(mid, caret.top), 0xFF3584E4u);
    EXPECT_NE(Pixel(xOf(2), caret.top), 0xFF3584E4u);
}

// Typing does not go through SetText: every edit, undo and paste still reports the text (and the
// caret) to assistive technology, and a caret move reports only the caret.
TEST_F(FixtureWindow, EditBoxReportsEveryChangeToAssistiveTechnology) {
    struct Recorder : framework::AccessibleObserver {
        SkinControl* watched = nullptr;
        std::vector<framework::AccessibleChange> changes;
        void ControlChanged(SkinControl* control, framework::AccessibleChange change) override {
            if (control == watched) changes.push_back(change);
        }
    } recorder;
    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    recorder.watched = Find<SkinEdit>(L"edit");
    ASSERT_NE(recorder.watched, nullptr);
    ASSERT_TRUE(os::ClickControl(&wnd, L"edit"));
    os::SetClipboardText(L"/opt");
    wnd.GetManager().SetAccessibleObserver(&recorder);
    using framework::AccessibleChange;
    const std::vector<AccessibleChange> textAndCaret{AccessibleChange::Text, AccessibleChange::Caret},
        caretOnly{AccessibleChange::Caret};
    const struct {
        const char* what;
        std::function<void()> act;
        std::vector<AccessibleChange> expected;
    } cases[] = {
        {"typing", [&] { os::TypeText(&wnd, L"a"); }, textAndCaret},
        {"Backspace", [&] { os::KeyDown(&wnd, Key::Backspace); }, textAndCaret},
        {"undo", [&] { os::KeyDown(&wnd, Key::Z, kModControl); }, textAndCaret},
        {"paste", [&] { os::KeyDown(&wnd, Key::V, kModControl); }, textAndCaret},
        {"a caret key", [&] { os::KeyDown(&wnd, Key::Home); }, caretOnly},
        {"Ctrl+Z with nothing to undo",
         [&] {
             os::KeyDown(&wnd, Key::Z, kModControl);
             os::KeyDown(&wnd, Key::Z, kModControl);
             os::KeyDown(&wnd, Key::Z, kModControl);
             recorder.changes.clear();
             os::KeyDown(&wnd, Key::Z, kModControl);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.changes.clear();
        c.act();
        EXPECT_EQ(recorder.changes, c.expected);
    }
    wnd.GetManager().SetAccessibleObserver(nullptr);
}

TEST_F(FixtureWindow, TabMovesAVisibleFocusAndReturnOrSpaceActivate) {
    // Page 0: the close button, then OK and Cancel, in reading order; page 1 is hidden.
    std::vector<std::wstring> order;
    for (SkinControl* c : wnd.GetManager().FocusOrder()) order.push_back(c->GetName());
    EXPECT_EQ(order, (std::vector<std::wstring>{L"closebtn", L"okBtn", L"cancelBtn"}));

    const Rect ok = os::ControlRect(&wnd, L"okBtn");
    const uint32_t unmarked = Pixel(ok.left + 3, ok.top + 3);
    ASSERT_NE(os::ClickControl(&wnd, L"okBtn"), false);  // a click focuses without a mark
    EXPECT_FALSE(wnd.GetManager().IsFocusMarkShown());
    EXPECT_EQ(Pixel(ok.left + 3, ok.top + 3), unmarked);

    const struct {
        Key key;
        unsigned mods;
        const wchar_t* focused;
    } steps[] = {
        {Key::Tab, 0, L"cancelBtn"},         {Key::Tab, 0, L"closebtn"},  // wraps around
        {Key::Tab, kModShift, L"cancelBtn"}, {Key::Tab, kModShift, L"okBtn"},
        {Key::Escape, 0, L"okBtn"},  // does nothing
    };
    for (const auto& step : steps) {
        os::KeyDown(&wnd, step.key, step.mods);
        ASSERT_NE(wnd.GetManager().GetFocus(), nullptr);
        EXPECT_EQ(wnd.GetManager().GetFocus()->GetName(), step.focused);
    }
    EXPECT_TRUE(wnd.IsWindowAlive());
    EXPECT_TRUE(wnd.GetManager().IsFocusMarkShown());
    EXPECT_NE(Pixel(ok.left + 3, ok.top + 3), unmarked);

    wnd.notes.clear();
    os::KeyDown(&wnd, Key::Return);
    os::KeyDown(&wnd, Key::Space);
    EXPECT_EQ(std::count_if(wnd.notes.begin(), wnd.notes.end(),
                            [](const SeenNotify& n) { return n.type == L"click" && n.sender == L"okBtn"; }),
              2);

    // On page 1 the edit box and the check box take the focus; Space toggles the check box and
    // Return in the edit box goes to the default button.
    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    order.clear();
    for (SkinControl* c : wnd.GetManager().FocusOrder()) order.push_back(c->GetName());
    EXPECT_EQ(order, (std::vector<std::wstring>{L"closebtn", L"edit", L"check"}));
    EXPECT_EQ(wnd.GetManager().GetFocus(), nullptr);  // the focused OK button went with its page
    os::KeyDown(&wnd, Key::Tab);
    os::KeyDown(&wnd, Key::Tab);
    os::KeyDown(&wnd, Key::Tab);
    auto* check = Find<SkinCheckBox>(L"check");
    ASSERT_TRUE(check->IsFocused());
    const bool was = check->IsSelected();
    os::KeyDown(&wnd, Key::Space);
    EXPECT_NE(check->IsSelected(), was);

    wnd.notes.clear();
    Find<SkinEdit>(L"edit")->SetText(L"/opt/x");
    os::KeyDown(&wnd, Key::Tab, kModShift);
    ASSERT_TRUE(Find<SkinEdit>(L"edit")->IsFocused());
    EXPECT_EQ(Find<SkinEdit>(L"edit")->GetSelectedText(), L"/opt/x");  // Tab in selects it all
    os::KeyDown(&wnd, Key::Return);
    EXPECT_TRUE(wnd.notes.empty());  // no default button yet
    wnd.GetManager().SetDefaultButton(wnd.FindControl(L"okBtn"));
    os::KeyDown(&wnd, Key::Return);
    EXPECT_FALSE(Saw(L"click", L"okBtn"));  // hidden with its page: not activated
    Find<SkinTabLayout>(L"tabs")->SelectItem(0);
    wnd.GetManager().SetFocus(nullptr);
    os::KeyDown(&wnd, Key::Return);
    EXPECT_TRUE(Saw(L"click", L"okBtn"));

    // The default control is activated through its own action: a check box toggles.
    Find<SkinTabLayout>(L"tabs")->SelectItem(1);
    wnd.GetManager().SetDefaultButton(check);
    const bool before = check->IsSelected();
    os::KeyDown(&wnd, Key::Return);
    EXPECT_NE(check->IsSelected(), before);
}

TEST(SkinFonts, LatinDigitsAndChineseShareOneFace) {
    // The skins ask for a family this system lacks; every character still comes from the one
    // CJK face installed with the program.
    SkinManager manager;
    SkinFont font;
    font.family = L"微软雅黑";
    font.size = 14;
    manager.AddFont(font, true);
    EXPECT_EQ(manager.TextFaces(L"安装到 /home/kzzelmora/Scrivex 100%", 0),
              (std::vector<std::string>{"WenQuanYi Micro Hei"}));
}

TEST_F(FixtureWindow, TextTableTokensAreSubstitutedWhereTextIsMeasured) {
    EXPECT_EQ(TextTable::Get(901), L"from the skin");  // MultiLanguage element of the skin
    SkinControl* title = wnd.FindControl(L"titleLbl");
    Size before = wnd.MeasureText(title->GetText(), title->GetFont(), title->GetTextStyle());
    TextTable::Add(7, L"a considerably longer title than the token");
    Size after = wnd.MeasureText(title->GetText(), title->GetFont(), title->GetTextStyle());
    EXPECT_GT(after.cx, before.cx * 2);
    EXPECT_EQ(title->GetText(), L"%{7}");  // the text itself keeps its token
    EXPECT_EQ(title->GetDisplayText(), L"a considerably longer title than the token");
    // A larger font measures larger.
    EXPECT_GT(wnd.MeasureText(L"Scrivex", 1, 0).cx, wnd.MeasureText(L"Scrivex", 0, 0).cx);
}

TEST(TextTable, SubstitutionTable) {
    TextTable::Add(L"104", L"low disk");
    TextTable::Add(105, L"old");
    TextTable::Add(105, L"new");  // replaces
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"%{104}", L"low disk"},   {L"a%{104}b%{105}c", L"alow diskbnewc"},
        {L"%{106}", L"%{106}"},  // absent ids stay as written
        {L"%{}", L"%{}"},           {L"%{1x}", L"%{1x}"},
        {L"100%", L"100%"},         {L"%{104", L"%{104"},
        {L"%%{104}", L"%low disk"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextTable::Substitute(c.in), c.out) << c.in;
    EXPECT_EQ(TextTable::Get(L"106"), std::nullopt);
}
