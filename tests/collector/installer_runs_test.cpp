// The real installer, in its unattended mode, reporting to the real collector: a successful
// installation, a failed download, a failed installation and a crash mid-download, each on a
// device of its own. The funnel counts them exactly, and the HTML report, opened in headless
// Chromium, renders and shows the JSON's numbers.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <regex>

#include "tests/collector/collector_fixture.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_home.h"

namespace collectortest {
namespace {

// Runs one installer on a user (device) of its own; its exit code.
int RunInstaller(const fs::path& dir, const std::string& name, const std::string& downloadUrl,
                 const std::string& collectorUrl, const std::vector<std::string>& args) {
    e2e::UserEnvironment user(dir / ("user-" + name));
    const fs::path installer =
        e2e::PrepareInstaller(dir / ("installer-" + name), "[Install]\nDownloadUrl=" + downloadUrl +
                                                               "\nAnalyticsUrl=" + collectorUrl +
                                                               "/sa?project=pc\nIsCheckNet=false\n");
    std::vector<std::string> argv = {installer.string(), "-silent=true",
                                     "-installdir=" + (dir / ("target-" + name)).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::RunToEnd(argv, user.Variables(), dir / (name + ".out"));
}

// The value the JSON holds at a report figure's path ("steps.downloaded.devices",
// "failures.download.0.events", "by_os.0.steps.started", ...).
Json::Value At(const Json::Value& report, const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0, dot;
    while ((dot = path.find('.', start)) != std::string::npos) {
        parts.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(path.substr(start));
    Json::Value node = report;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (node.isArray() && (parts[0] == "steps" || parts[0] == "clicks") && i == 1) {
            Json::Value found;
            for (const Json::Value& step : node)
                if (step["name"].asString() == part) found = step;
            node = found;
        } else if (node.isArray() && parts[0] == "failures" && i == 1) {
            Json::Value phase(Json::arrayValue);
            for (const Json::Value& f : node)
                if (f["phase"].asString() == part) phase.append(f);
            node = phase;
        } else {
            Json::Value child = node.isArray() ? node[std::stoi(part)] : node[part];
            node = child;
        }
    }
    return node;
}

// The figure as the page shows it: counts as integers, seconds with one decimal, ratios in %.
std::string Shown(const std::string& path, const Json::Value& value) {
    char text[64];
    if (path.find("conversion") != std::string::npos) {
        if (value.isNull()) return "–";
        std::snprintf(text, sizeof text, "%.1f%%", value.asDouble() * 100);
    } else if (path == "download_seconds.median" || path == "download_seconds.p90") {
        std::snprintf(text, sizeof text, "%.1f", value.asDouble());
    } else {
        return std::to_string(value.asUInt64());
    }
    return text;
}

int StepDevices(const Json::Value& report, const char* name) {
    return At(report, std::string("steps.") + name + ".devices").asInt();
}

TEST(InstallerRuns, TheFunnelCountsEveryRunAndThePageShowsTheSameNumbers) {
    const fs::path dir = testsupport::MakeTempDir("runs");
    const fs::path db = dir / "events.db";
    CollectorProcess collector("sqlite:" + db.string(), dir / "collector.log");
    ASSERT_TRUE(collector.Started()) << collector.Url();
    e2e::DemoServer server(dir / "server");
    ASSERT_TRUE(server.Started());
    const std::string software = server.Url() + "/software/430";

    EXPECT_EQ(0, RunInstaller(dir, "ok", software, collector.Url(), {}));
    EXPECT_EQ(1,
              RunInstaller(dir, "download-fails", server.Url() + "/no-such-software", collector.Url(), {}));
    EXPECT_EQ(2, RunInstaller(dir, "install-fails", software, collector.Url(), {"-instcmd=-demo-fail=0.8"}));
    {
        // A slow package server, and the installer killed by a crash signal while it downloads.
        e2e::DemoServer slow(dir / "slow-server", {"--rate", "100000"});
        ASSERT_TRUE(slow.Started());
        e2e::UserEnvironment user(dir / "user-crash");
        const fs::path installer = e2e::PrepareInstaller(
            dir / "installer-crash", "[Install]\nDownloadUrl=" + slow.Url() + "/software/430\nAnalyticsUrl=" +
                                         collector.Url() + "/sa?project=pc\nIsCheckNet=false\n");
        e2e::Child child(
            {installer.string(), "-silent=true", "-installdir=" + (dir / "target-crash").string()},
            user.Variables(), dir / "crash.out", dir / "crash.err");
        ASSERT_TRUE(e2e::WaitUntil(
            [&] { return e2e::ReadText(dir / "crash.out").find("downloading") != std::string::npos; },
            std::chrono::seconds(60)));
        kill(child.Pid(), SIGSEGV);
        int code = 0;
        ASSERT_TRUE(child.Wait(std::chrono::seconds(60), code));
        EXPECT_EQ(128 + SIGSEGV, code);
    }

    std::string text;
    ASSERT_EQ(0, RunFunnel({"--database", "sqlite:" + db.string(), "--json", "-"}, &text));
    Json::Value report;
    ASSERT_TRUE(Json::Reader().parse(text, report)) << text;
    SCOPED_TRACE(text);
    EXPECT_EQ(4, report["devices"].asInt());
    EXPECT_EQ(4, StepDevices(report, "started"));
    // A download whose address cannot be resolved has still started.
    EXPECT_EQ(4, StepDevices(report, "download_started"));
    EXPECT_EQ(2, StepDevices(report, "downloaded"));
    EXPECT_EQ(1, StepDevices(report, "installed"));
    EXPECT_EQ(0, StepDevices(report, "opened_product"));
    // The unattended mode reports its installing view when it starts.
    EXPECT_EQ(4, At(report, "clicks.installing.devices").asInt());
    EXPECT_EQ(0, At(report, "clicks.install_now.devices").asInt());
    // The failed download reports two reasons (the size query's, then the download's), the
    // failed installation one; each from one device.
    EXPECT_EQ(3u, report["failures"].size());
    EXPECT_EQ(1, At(report, "failures.download.0.devices").asInt());
    EXPECT_EQ(1, At(report, "failures.download.1.devices").asInt());
    EXPECT_EQ(1, At(report, "failures.install.0.devices").asInt());
    EXPECT_EQ("install", report["failures"][2]["phase"].asString());
    EXPECT_EQ(2, report["download_seconds"]["count"].asInt());
    EXPECT_EQ(1, report["crashes"]["devices"].asInt());
    EXPECT_EQ(1, report["crashes"]["events"].asInt());
    EXPECT_EQ(4, report["by_os"][0]["devices"].asInt());
    // Every installer names its downloader (the default, one stream).
    ASSERT_EQ(1u, report["by_download_type"].size());
    EXPECT_EQ("single-stream", report["by_download_type"][0]["value"].asString());
    EXPECT_EQ(4, report["by_download_type"][0]["devices"].asInt());

    // The page in a browser: every figure it shows is the JSON's.
    const fs::path page = dir / "report.html", shot = dir / "report.png";
    ASSERT_EQ(0, RunFunnel({"--database", "sqlite:" + db.string(), "--html", page.string()}));
    const std::string chromium =
        "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + (dir / "chromium").string() + " ";
    FILE* pipe = popen((chromium + "--dump-dom 'file://" + page.string() + "' 2>/dev/null").c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string dom;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) dom.append(buffer, n);
    pclose(pipe);
    ASSERT_NE(std::string::npos, dom.find("Installer funnel")) << "the page did not render";
    const std::regex figure("data-figure=\"([^\"]+)\">([^<]*)<");
    int checked = 0;
    for (std::sregex_iterator it(dom.begin(), dom.end(), figure), end; it != end; ++it, ++checked)
        EXPECT_EQ(Shown((*it)[1], At(report, (*it)[1])), (*it)[2].str()) << (*it)[1];
    EXPECT_GT(checked, 40);
    ASSERT_EQ(0, std::system((chromium + "--window-size=1280,800 --screenshot='" + shot.string() +
                              "' 'file://" + page.string() + "' > /dev/null 2>&1")
                                 .c_str()));
    EXPECT_GT(fs::file_size(shot), 20000u) << "a blank screenshot";
}

}  // namespace
}  // namespace collectortest
