// Record JSON, byte for byte, and the checks that refuse values or whole records.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/analytics/analytics_test_util.h"

using namespace usage_analytics;
using analytics_test::ErrorLines;
using analytics_test::WithoutTrackId;

namespace {

// The last four digits, 0123, are what the track-id test expects at the end of each id.
constexpr int64_t kNow = 1700000000123;  // 2023-11-14 22:13:20.123 UTC
// The fixed "lib" object that every record carries at the top level.
const std::string kLib = "\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"0.9\"}";
// The two preset properties that every track record starts with, unless they are overridden.
const std::string kSuper = "\"$lib\":\"cpp\",\"$lib_version\":\"0.9\"";

// Each case starts an instance with a frozen clock. The tests only read the queue, so nothing is
// expected to be delivered to the loopback URL.
class SdkRecords : public analytics_test::SdkTest {
protected:
    void Start(const std::string& distinctId = "D1") {
        SdkOptions options;
        options.nowMs = [] { return kNow; };
        ASSERT_TRUE(Sdk::Init("", "http://127.0.0.1:1/sa", distinctId, false, options));
    }
};

// Each case runs its act against a fresh instance and compares the whole queue afterwards.
struct RecordCase {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> expected;  // records without "_track_id", oldest first
};

// Top-level keys come out in byte order too: "_track_id" (removed before comparing), distinct_id,
// event, lib, project, properties, time, type.
TEST_F(SdkRecords, RecordsAreWrittenByteExact) {
    const std::string tail = ",\"time\":1700000000123,\"type\":";
    const std::vector<RecordCase> cases = {
        {"track with every kind",
         [] {
             PropertiesNode p;
             p.SetInt("i", -42);
             p.SetNumber("half", 12.5);
             // Non-integer numbers are printed with six significant digits, so 1234567 becomes
             // 1.23457e+06. NaN becomes null.
             p.SetNumber("big", 1234567);
             p.SetNumber("nan", std::nan(""));
             p.SetBool("yes", true);
             p.SetList("tags", {"x", "y\"z"});
             // The 7 ms part is padded to three digits in the formatted date, ".007".
             p.SetDateTime("when", 1700000000, 7);
             PropertiesNode inner;
             inner.SetString("k", "v");
             p.SetObject("obj", inner);
             Sdk::Track("Ev", p);
         },
         {"{\"distinct_id\":\"D1\",\"event\":\"Ev\"," + kLib + ",\"properties\":{" + kSuper +
          ",\"big\":1.23457e+06,\"half\":12.5,\"i\":-42,\"nan\":null,\"obj\":{\"k\":\"v\"},\"tags\":[\"x\","
          "\"y\\\"z\"],"
          "\"when\":\"2023-11-14 22:13:20.007\",\"yes\":true}" +
          tail + "\"track\"}"}},
        {"escaping and bytes kept as they are",
         [] {
             PropertiesNode p;
             // Quote, backslash, tab, line feed and carriage return are escaped. The slash and the
             // UTF-8 bytes are written unchanged.
             p.SetString("s", "q\"b\\t\tn\nr\r/\xC3\xA9");
             Sdk::Track("Ev", p);
             // Here \b and \f become escapes while the \x01 byte stays raw in the list element, as
             // the expected record shows.
             Sdk::ProfileAppend("list", std::string("\b\f\x01", 3));
         },
         {"{\"distinct_id\":\"D1\",\"event\":\"Ev\"," + kLib + ",\"properties\":{" + kSuper +
              ",\"s\":\"q\\\"b\\\\t\\tn\\nr\\r/\xC3\xA9\"}" + tail + "\"track\"}",
          "{\"distinct_id\":\"D1\"," + kLib + ",\"properties\":{\"list\":[\"\\b\\f\x01\"]}" + tail +
              "\"profile_append\"}"}},
        {"keys sorted byte-wise",
         [] {
             PropertiesNode p;
             // In byte order '$' (0x24) < 'A' < 'Z' < '_' (0x5F) < 'a' < 'b', which gives $y, A,
             // Z9, _x, a, b.
             for (const char* k : {"b", "A", "_x", "$y", "a", "Z9"}) p.SetInt(k, 1);
             Sdk::ProfileSet(p);
         },
         {"{\"distinct_id\":\"D1\"," + kLib +
          ",\"properties\":{\"$y\":1,\"A\":1,\"Z9\":1,\"_x\":1,\"a\":1,\"b\":1}" + tail +
          "\"profile_set\"}"}},
        {"$time and $project move to the top level",
         [] {
             PropertiesNode p;
             // $time moves to "time": 1600000000 s plus 250 ms gives 1600000000250. $project moves
             // to "project". Neither stays in properties.
             p.SetDateTime("$time", 1600000000, 250);
             p.SetString("$project", "pc2");
             Sdk::Track("Ev", p);
             PropertiesNode q;
             // An empty $project leaves no "project" key at all, and "time" falls back to the
             // frozen clock.
             q.SetString("$project", "");
             Sdk::Track("Ev", q);
         },
         {"{\"distinct_id\":\"D1\",\"event\":\"Ev\"," + kLib + ",\"project\":\"pc2\",\"properties\":{" +
              kSuper + "},\"time\":1600000000250,\"type\":\"track\"}",
          "{\"distinct_id\":\"D1\",\"event\":\"Ev\"," + kLib + ",\"properties\":{" + kSuper + "}" + tail +
              "\"track\"}"}},
        {"profile kinds carry no super properties",
         [] {
             // Profile records carry no "event" key and no preset $lib properties.
             Sdk::ProfileSetOnce("first", std::string("x"));
             Sdk::ProfileIncrement("count", int64_t{3});
             Sdk::ProfileSet("ratio", 0.5);
         },
         {"{\"distinct_id\":\"D1\"," + kLib + ",\"properties\":{\"first\":\"x\"}" + tail +
              "\"profile_set_once\"}",
          "{\"distinct_id\":\"D1\"," + kLib + ",\"properties\":{\"count\":3}" + tail +
              "\"profile_increment\"}",
          "{\"distinct_id\":\"D1\"," + kLib + ",\"properties\":{\"ratio\":0.5}" + tail + "\"profile_set\"}"}},
        {"installation event and registered super properties, given ones win",
         [] {
             // A registered super property overrides the preset $lib, and a given property
             // overrides a super one. The installation event adds an empty $ios_install_source.
             // After clearing, only the presets remain.
             PropertiesNode super;
             super.SetString("$lib", "other");
             super.SetString("shared", "super");
             super.SetString("only_super", "s");
             Sdk::RegisterSuperProperties(super);
             PropertiesNode p;
             p.SetString("shared", "given");
             Sdk::TrackInstallation("Install", p);
             Sdk::ClearSuperProperties();
             Sdk::Track("After");
         },
         {"{\"distinct_id\":\"D1\",\"event\":\"Install\"," + kLib +
              ",\"properties\":{\"$ios_install_source\":\"\",\"$lib\":\"other\",\"$lib_version\":\"0.9\","
              "\"only_super\":\"s\",\"shared\":\"given\"}" +
              tail + "\"track\"}",
          "{\"distinct_id\":\"D1\",\"event\":\"After\"," + kLib + ",\"properties\":{" + kSuper + "}" + tail +
              "\"track\"}"}},
        {"sign-up switches the identity to login mode",
         [] {
             // The sign-up record carries the old id as original_id. Later track and profile
             // records use L7 and are marked with $is_login_id.
             Sdk::SignUp("L7");
             Sdk::Track("Ev");
             Sdk::ProfileSet("k", int64_t{1});
         },
         {"{\"distinct_id\":\"L7\",\"event\":\"$SignUp\"," + kLib +
              ",\"original_id\":\"D1\",\"properties\":{" + kSuper + "}" + tail + "\"track_signup\"}",
          "{\"distinct_id\":\"L7\",\"event\":\"Ev\"," + kLib + ",\"properties\":{\"$is_login_id\":true," +
              kSuper + "}" + tail + "\"track\"}",
          "{\"distinct_id\":\"L7\"," + kLib + ",\"properties\":{\"$is_login_id\":true,\"k\":1}" + tail +
              "\"profile_set\"}"}},
    };
    // Each case gets its own instance and shuts it down, so no record carries over into the next
    // case.
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        c.act();
        std::vector<std::string> got;
        // The track id varies between runs, so it is cut before comparing.
        for (const std::string& r : Sdk::QueuedRecords()) got.push_back(WithoutTrackId(r));
        EXPECT_EQ(got, c.expected);
        Sdk::Shutdown();
    }
}

// The id has at most nine digits and is left-padded to nine. For an id 40123 that gives
// "000040123", whose last four digits, 0123, must match the clock's last four.
TEST_F(SdkRecords, TrackIdEndsWithTheClocksLastFourDigits) {
    Start();
    Sdk::Track("Ev");
    const std::string record = Sdk::QueuedRecords().at(0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(record, m, std::regex("^\\{\"_track_id\":([0-9]+),")));
    const std::string digits = std::string(9 - m[1].str().size(), '0') + m[1].str();
    EXPECT_LE(m[1].str().size(), 9u);
    EXPECT_EQ(digits.substr(5), "0123");
}

// One case per check: the expected diagnostics in order, how many records survive, and text the
// surviving record must hold.
struct CheckCase {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> lines;  // expected diagnostics (prefix match)
    std::size_t records;             // records queued afterwards
    std::string mustContain;         // in the one record, when given
};

// Keys may be 1 to 100 bytes and string values up to 8192 bytes. A bad key, event name or
// reserved-property type refuses the whole record. An overlong value only drops that one property.
TEST_F(SdkRecords, ChecksReportAndRefuse) {
    const std::string key100(100, 'k'), key101(101, 'k');
    const std::string value8192(8192, 'v'), value8193(8193, 'v');
    // The fill is captured by copy, so each case owns its closure after the vector is built.
    auto trackWith = [](std::function<void(PropertiesNode&)> fill, const std::string& event = "Ev") {
        return [fill, event] {
            PropertiesNode p;
            fill(p);
            Sdk::Track(event, p);
        };
    };
    const std::vector<CheckCase> cases = {
        {"key of 100 bytes", trackWith([&](PropertiesNode& p) { p.SetInt(key100, 1); }), {}, 1, key100},
        {"key of 101 bytes",
         trackWith([&](PropertiesNode& p) { p.SetInt(key101, 1); }),
         {"The Property Key is empty or too long, max length is 100"},
         0,
         ""},
        {"empty key",
         trackWith([](PropertiesNode& p) { p.SetInt("", 1); }),
         {"The Property Key is empty or too long, max length is 100"},
         0,
         ""},
        {"key starting with a digit",
         trackWith([](PropertiesNode& p) { p.SetInt("1st", 1); }),
         {"The Property Key need to be a valid variable name."},
         0,
         ""},
        {"event name with a hyphen",
         trackWith([](PropertiesNode&) {}, "my-event"),
         {"The Event Name need to be a valid variable name."},
         0,
         ""},
        {"$time as a string",
         trackWith([](PropertiesNode& p) { p.SetString("$time", "now"); }),
         {"The property '$time' should be DateTime type."},
         0,
         ""},
        {"$project as a number",
         trackWith([](PropertiesNode& p) { p.SetInt("$project", 2); }),
         {"The property '$project' should be String type."},
         0,
         ""},
        {"value of 8192 bytes",
         trackWith([&](PropertiesNode& p) { p.SetString("s", value8192); }),
         {},
         1,
         value8192},
        {"value of 8193 bytes left out, rest kept",
         trackWith([&](PropertiesNode& p) {
             // Only "s" is dropped for length; "kept" still reaches the record.
             p.SetString("s", value8193);
             p.SetInt("kept", 5);
         }),
         {"String property 's' is too long, value: vvvv"},
         1,
         "\"kept\":5"},
        {"tab and line feed stored",
         trackWith([](PropertiesNode& p) { p.SetString("s", "a\tb\nc"); }),
         {},
         1,
         "\"s\":\"a\\tb\\nc\""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorLines errors;
        Start();
        c.act();
        const auto lines = errors.Lines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Each diagnostic line must start with the expected text, since the refused value may
            // follow it.
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        }
        const auto records = Sdk::QueuedRecords();
        ASSERT_EQ(records.size(), c.records);
        if (!c.mustContain.empty()) {
            EXPECT_NE(records[0].find(c.mustContain), std::string::npos);
        }
        Sdk::Shutdown();
    }
}

// Tab, CR and LF are the only control characters allowed, and U+10FFFF is the highest code point
// accepted. Overlong forms, surrogates, anything above U+10FFFF, leads of 0xF5 or higher, cut-off
// sequences and a lone continuation byte are refused.
TEST_F(SdkRecords, Utf8RuleRefusesControlsOverlongsSurrogatesAndBeyondRange) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain ASCII ~", true},
        {"\t\r\n", true},
        {"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
        {"\xEE\x80\x80", true},
        {std::string("\x00", 1), false},
        {"\x01", false},
        {"\x7F", false},
        {"\x0B", false},
        {"\xC0\x80", false},
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xC3", false},
        {"\xE4\xB8", false},
        {"\x80", false},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(IsAcceptedUtf8(text), accepted);
        ErrorLines errors;
        PropertiesNode p;
        // SetString refuses the same strings as IsAcceptedUtf8 and reports each with its raw value
        // in one line.
        EXPECT_EQ(p.SetString("k", text), accepted);
        if (!accepted) {
            ASSERT_EQ(errors.Lines().size(), 1u);
            EXPECT_EQ(errors.Lines()[0], "String property 'k' is not valid UTF-8 string, value: " + text);
        }
    }
}

// The distinct id must be 1 to 255 bytes. Refused inits create no instance. A second Init on a
// live instance succeeds but keeps the first id. After Shutdown, Track queues nothing.
TEST_F(SdkRecords, InitChecksTheDistinctId) {
    ErrorLines errors;
    EXPECT_FALSE(Sdk::Init("", "http://127.0.0.1:1/sa", "", false));
    EXPECT_FALSE(Sdk::Init("", "http://127.0.0.1:1/sa", std::string(256, 'd'), false));
    EXPECT_FALSE(Sdk::HasInstance());
    EXPECT_EQ(errors.Lines(), (std::vector<std::string>{"The Distinct ID is empty.",
                                                        "The Distinct ID is too long, max length is 255."}));
    EXPECT_TRUE(Sdk::Init("", "http://127.0.0.1:1/sa", std::string(255, 'd'), false));
    // Without an instance nothing is recorded; with one, a second Init leaves it as it was.
    EXPECT_TRUE(Sdk::Init("", "http://127.0.0.1:1/sa", "other", true));
    EXPECT_EQ(Sdk::DistinctId(), std::string(255, 'd'));
    Sdk::Shutdown();
    Sdk::Track("Ev");
    EXPECT_TRUE(Sdk::QueuedRecords().empty());
}

}  // namespace
