// scrivex-publish: the publisher's release tool. Makes and uses the package-signing key, lays a
// release out for a web server and switches its route, and checks a published address with the
// installer's own resolution, download and verification code.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/scrivex-publish/check.h"
#include "tools/scrivex-publish/publish_keys.h"
#include "tools/scrivex-publish/release.h"
#include "tools/scrivex-publish/test_package.h"

namespace {

constexpr int kExitRefused = 1;  // the command ran and said no (check), or could not do its work
constexpr int kExitUsage = 2;    // the command line is wrong

constexpr const char* kUsage =
    "usage: scrivex-publish COMMAND ...\n"
    "\n"
    "  keygen KEY.pem          make the publisher's private Ed25519 key (never overwrites)\n"
    "  pubkey KEY.pem          print its public key: the installer's PackagePublicKey value\n"
    "  sign KEY.pem FILE       write FILE.sig, the 64-byte signature the installer verifies\n"
    "  release PACKAGE --root DIR --route PATH [--name FILE] [--key KEY.pem]\n"
    "                          put PACKAGE at DIR/<md5>/FILE (signed with the key), and redirect\n"
    "                          PATH to /<md5>/FILE in DIR/.redirects/nginx.conf and apache.htaccess\n"
    "  check URL [--public-key BASE64] [--type 1|2|3] [--verbose]\n"
    "                          resolve and download URL as the installer does and say whether\n"
    "                          the installer would accept the package (exit 0) or not (exit 1);\n"
    "                          --verbose adds the installer's diagnostic lines on standard error\n"
    "  test-package PACKAGE [--uninstall] [--verbose]\n"
    "                          run PACKAGE as the installer runs it into a scratch folder, print\n"
    "                          each output line with its meaning (unknown keys and lines after\n"
    "                          the deciding one flagged) and the installer's verdict; --uninstall\n"
    "                          then runs the reported uninstaller as an upgrade does and checks\n"
    "                          that nothing is left; exit 0 only when every verdict is success\n"
    "\n"
    "  --help, --version       this text; the version\n"
    "\n"
    "Exit codes: 0 done (check: accepted; test-package: installed and uninstalled), 1 refused or\n"
    "failed, 2 wrong command line.\n"
    "The server contract and a worked example: docs/publishing.md; the package's side:\n"
    "docs/package-contract.md.\n";

// Prints the reason and then the whole usage text to standard error, and exits with 2. Being
// noreturn, it can end a function without a following return.
[[noreturn]] void Usage(const std::string& why) {
    fprintf(stderr, "scrivex-publish: %s\n%s", why.c_str(), kUsage);
    exit(kExitUsage);
}

// Returns exit code 1 instead of exiting, so the caller returns normally and any scoped objects,
// such as QuietInstallerLog, are unwound.
int Failed(const std::string& why) {
    fprintf(stderr, "scrivex-publish: %s\n", why.c_str());
    return kExitRefused;
}

// The positional arguments and "--name value" options of a sub-command; every option must be
// one of `known` and appear once, and every value must be present.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    // Returns the first value given for name, or empty. ParseArguments refuses empty values, so
    // empty means the option was not given.
    std::string Get(const std::string& name) const {
        for (const auto& [key, value] : options)
            if (key == name) return value;
        return {};
    }
};

// Anything not starting with "--" is positional, including "-" and "-x". Every option takes the
// next argument as its value, even one starting with "--". For example, "--root --route" sets
// --root to "--route".
Arguments ParseArguments(int argc, char** argv, int first, const std::vector<std::string>& known) {
    Arguments parsed;
    for (int i = first; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(argument);
            continue;
        }
        bool isKnown = false;
        for (const std::string& name : known) isKnown = isKnown || name == argument;
        if (!isKnown) Usage("unknown option " + argument);
        // The duplicate test relies on values never being empty, which the next check enforces.
        if (!parsed.Get(argument).empty()) Usage(argument + " given twice");
        if (i + 1 >= argc || argv[i + 1][0] == '\0') Usage("missing value for " + argument);
        parsed.options.emplace_back(argument, argv[++i]);
    }
    return parsed;
}

// A wrong count exits through Usage, for example "sign takes 2 arguments".
void ExpectPositional(const Arguments& arguments, size_t count, const char* command) {
    if (arguments.positional.size() != count)
        Usage(std::string(command) + " takes " + std::to_string(count) + " argument" +
              (count == 1 ? "" : "s"));
}

int RunRelease(const Arguments& arguments) {
    ExpectPositional(arguments, 1, "release");
    publish::ReleaseRequest request;
    request.package = arguments.positional[0];
    request.root = arguments.Get("--root");
    request.route = arguments.Get("--route");
    request.name = arguments.Get("--name");
    request.keyPath = arguments.Get("--key");
    // --name and --key may stay empty and are passed on that way. Only --root and --route are
    // required.
    if (request.root.empty()) Usage("release needs --root DIR");
    if (request.route.empty()) Usage("release needs --route PATH");
    publish::ReleaseResult result;
    std::string error;
    if (!publish::Release(request, result, error)) return Failed("release refused: " + error);
    printf("package   %s (%lld bytes, MD5 %s, %s)\n", request.package.c_str(),
           static_cast<long long>(result.size), result.md5.c_str(),
           result.linked ? "hard-linked" : "in place");
    printf("served as %s%s\n", result.target.c_str(), result.signedNow ? " with its .sig" : " (not signed)");
    printf("route     %s -> %s\n", request.route.c_str(), result.target.c_str());
    printf("DownloadUrl path: %s\n", request.route.c_str());
    // The suggested check command includes --public-key only when the release was signed with
    // --key.
    printf(
        "next: reload the web server (nginx: nginx -s reload; Apache reads .htaccess itself), then\n"
        "      scrivex-publish check http://YOUR-HOST%s%s\n",
        request.route.c_str(),
        request.keyPath.empty() ? "" : " --public-key \"$(scrivex-publish pubkey KEY)\"");
    return 0;
}

// The installer's code logs its diagnostic lines to standard error: kept only when asked.
// Restores standard error when it goes.
class QuietInstallerLog {
public:
    // Standard error is duplicated even in verbose mode, so the destructor always has a descriptor
    // to restore.
    explicit QuietInstallerLog(bool verbose) : saved_(dup(STDERR_FILENO)) {
        if (verbose) return;
        // O_CLOEXEC keeps this extra descriptor out of any child process. If open fails, standard
        // error simply stays as it was.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // The comma operator keeps dup2 and close under the same if.
        if (null >= 0) dup2(null, STDERR_FILENO), close(null);
    }
    ~QuietInstallerLog() {
        // Puts the original standard error back and closes the saved copy, so later messages such
        // as Failed and Usage reach the terminal.
        if (saved_ >= 0) dup2(saved_, STDERR_FILENO), close(saved_);
    }

private:
    int saved_;
};

// Removes a flag (an option without a value) from the arguments; true when it was there.
bool TakeFlag(std::vector<char*>& arguments, const char* flag) {
    // The search starts after the program name and the command, and it removes only the first
    // match. A repeated flag stays behind, and ParseArguments then rejects it as an unknown
    // option. A flag is taken even where it sits as an option's value: "--public-key --verbose"
    // loses "--verbose" and then lacks its value.
    const auto found = std::find(arguments.begin() + 2, arguments.end(), std::string(flag));
    if (found == arguments.end()) return false;
    arguments.erase(found);
    return true;
}

int RunTestPackage(const Arguments& arguments, bool uninstall, bool verbose) {
    ExpectPositional(arguments, 1, "test-package");
    publish::PackageTestRequest request;
    request.package = arguments.positional[0];
    request.uninstall = uninstall;
    const char* tmp = getenv("TMPDIR");
    // mkdtemp fills in the trailing XXXXXX in place, so it writes through scratch.data().
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/scrivex-test-package-XXXXXX";
    if (!mkdtemp(scratch.data())) return Failed("no scratch folder in the temporary folder");
    request.scratch = scratch;
    publish::PackageTestResult result;
    {
        const QuietInstallerLog quiet(verbose);
        // The installer's log is silenced while the package runs, but the report itself goes to
        // standard output.
        result = publish::TestPackage(request, stdout);
        // The flush happens inside the scope, so the report is out before standard error is
        // restored.
        fflush(stdout);
    }
    // The request is passed along because whether the uninstall had to succeed depends on
    // request.uninstall.
    return result.Passed(request) ? 0 : kExitRefused;
}

int RunCheck(const Arguments& arguments, bool verbose) {
    ExpectPositional(arguments, 1, "check");
    publish::CheckRequest request;
    request.url = arguments.positional[0];
    request.publicKey = arguments.Get("--public-key");
    const std::string type = arguments.Get("--type");
    if (!type.empty()) {
        // Only the exact strings "1", "2" and "3" pass, so the digit can be read as type[0] - '0'.
        if (type != "1" && type != "2" && type != "3") Usage("--type is 1, 2 or 3");
        request.downloadType = type[0] - '0';
    }
    // The scheme test is a case-sensitive prefix match.
    if (request.url.compare(0, 7, "http://") != 0 && request.url.compare(0, 8, "https://") != 0)
        Usage("check takes an http:// or https:// address");
    const char* tmp = getenv("TMPDIR");
    // The process id keeps concurrent checks apart. The folder is not created here: CheckDownload
    // creates it and removes it.
    request.scratch =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/scrivex-publish-check-" + std::to_string(getpid());
    // libcurl's global setup must happen before the resolution, probes and downloaders make any
    // curl handle.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return Failed("libcurl cannot start");
    publish::CheckReport report;
    {
        const QuietInstallerLog quiet(verbose);
        report = publish::CheckRelease(request);
    }
    // The findings are printed only after QuietInstallerLog has gone, and they go to standard
    // output.
    for (const publish::Finding& finding : report.findings)
        printf("%s\n", publish::FormatFinding(finding).c_str());
    return report.accepted ? 0 : kExitRefused;
}

// Any command other than keygen and pubkey is handled as sign, and main sends only these three
// here.
int RunKeys(const std::string& command, const Arguments& arguments) {
    std::string error;
    if (command == "keygen") {
        ExpectPositional(arguments, 1, "keygen");
        if (!publish::GenerateKey(arguments.positional[0], error)) return Failed(error);
        // The confirmation goes to standard error. Standard output carries only the pubkey value,
        // so "$(scrivex-publish pubkey KEY)" captures just the key.
        fprintf(stderr, "scrivex-publish: private key in %s; keep it secret\n",
                arguments.positional[0].c_str());
        return 0;
    }
    if (command == "pubkey") {
        ExpectPositional(arguments, 1, "pubkey");
        std::string base64;
        if (!publish::PublicKeyBase64(arguments.positional[0], base64, error)) return Failed(error);
        printf("%s\n", base64.c_str());
        return 0;
    }
    ExpectPositional(arguments, 2, "sign");
    if (!publish::WriteSignatureFile(arguments.positional[0], arguments.positional[1], error))
        return Failed(error);
    fprintf(stderr, "scrivex-publish: signed %s -> %s.sig\n", arguments.positional[1].c_str(),
            arguments.positional[1].c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Usage("no command");
    const std::string command = argv[1];
    // Help and version are recognised only as the first argument.
    if (command == "--help" || command == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        printf("scrivex-publish %s\n", SCRIVEX_VERSION);
        return 0;
    }
    if (command == "keygen" || command == "pubkey" || command == "sign")
        return RunKeys(command, ParseArguments(argc, argv, 2, {}));
    if (command == "release")
        return RunRelease(ParseArguments(argc, argv, 2, {"--root", "--route", "--name", "--key"}));
    // A modifiable copy of argv, so TakeFlag can remove the value-less flags before
    // ParseArguments, which would otherwise demand a value for them.
    std::vector<char*> rest(argv, argv + argc);
    if (command == "check") {
        const bool verbose = TakeFlag(rest, "--verbose");
        return RunCheck(
            ParseArguments(static_cast<int>(rest.size()), rest.data(), 2, {"--public-key", "--type"}),
            verbose);
    }
    if (command == "test-package") {
        const bool verbose = TakeFlag(rest, "--verbose");
        const bool uninstall = TakeFlag(rest, "--uninstall");
        return RunTestPackage(ParseArguments(static_cast<int>(rest.size()), rest.data(), 2, {}), uninstall,
                              verbose);
    }
    // Usage never returns, so main needs no final return here.
    Usage("unknown command " + command);
}
