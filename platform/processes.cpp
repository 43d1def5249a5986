#include "platform/processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    std::vector<std::wstring> args;
    const std::wstring& s = commandLine;
    const size_t n = s.size();
    if (n == 0) return args;
    size_t i = 0;

    // The program name: quoted up to the next quote, else up to the next blank; backslashes
    // and doubled quotes mean nothing here.
    std::wstring program;
    if (s[0] == L'"') {
        i = 1;
        while (i < n && s[i] != L'"') program.push_back(s[i++]);
        if (i < n) ++i;  // the closing quote
    } else {
        while (i < n && !IsBlank(s[i])) program.push_back(s[i++]);
    }
    args.push_back(program);

    while (i < n && IsBlank(s[i])) ++i;
    while (i < n) {
        std::wstring arg;
        size_t backslashes = 0;
        int quotes = 0;  // odd: inside quotes
        while (i < n) {
            const wchar_t c = s[i];
            if (IsBlank(c) && quotes == 0) break;
            if (c == L'\\') {
                arg.push_back(c);
                ++backslashes;
                ++i;
            } else if (c == L'"') {
                if (backslashes % 2 == 0) {
                    // 2n backslashes and a quote: n backslashes, the quote opens or closes.
                    arg.resize(arg.size() - backslashes / 2);
                    ++quotes;
                } else {
                    // 2n+1 backslashes and a quote: n backslashes and a literal quote.
                    arg.resize(arg.size() - backslashes / 2 - 1);
                    arg.push_back(L'"');
                }
                ++i;
                backslashes = 0;
                // A run of quotes: every third one is a literal quote.
                while (i < n && s[i] == L'"') {
                    if (++quotes == 3) {
                        arg.push_back(L'"');
                        quotes = 0;
                    }
                    ++i;
                }
                if (quotes == 2) quotes = 0;
            } else {
                arg.push_back(c);
                backslashes = 0;
                ++i;
            }
        }
        args.push_back(arg);
        while (i < n && IsBlank(s[i])) ++i;
    }
    return args;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is doubled, and the
        // quote itself is escaped.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing quote every backslash is doubled, so the quote still closes.
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> list;
    DIR* proc = opendir("/proc");
    if (!proc) return list;
    while (struct dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        bool numeric = *name != '\0';
        for (const char* p = name; *p; ++p) numeric = numeric && isdigit(static_cast<unsigned char>(*p));
        if (!numeric) continue;
        const std::string dir = std::string("/proc/") + name;
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) continue;  // ended meanwhile
        ProcessEntry process{static_cast<pid_t>(std::stol(name)), st.st_uid, {}, {}};
        char target[4096];
        ssize_t len = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
        if (len > 0) {
            std::string path(target, static_cast<size_t>(len));
            const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() &&
                path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
                path.resize(path.size() - deleted.size());
            process.exeName = BaseName(path);
            process.exePath = std::move(path);
        } else {
            std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
            std::string argv0;
            std::getline(cmdline, argv0, '\0');
            process.exeName = BaseName(argv0);
        }
        if (process.exeName.empty()) continue;  // kernel threads
        list.push_back(std::move(process));
    }
    closedir(proc);
    return list;
}

}  // namespace platform
