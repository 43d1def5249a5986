#pragma once
// The engine's events: every worker reports (code, value, text) through a callback; the window
// receives them in order. One table of codes for the downloaders, the package runner and the
// uninstall runner.
#include <cstdint>
#include <functional>
#include <string>

// (code, value, text); the text is never null, empty when there is nothing to say.
using InstallEventCallback = std::function<void(int32_t code, double value, const std::wstring& text)>;
using DownloadCallback = InstallEventCallback;

enum EngineEventCode : int32_t {
    DL_CODE_START = 1001,     // download began (1.0): the install folder is created
    DL_CODE_PROGRESS = 1002,  // downloaded fraction 0..1
    DL_CODE_SUCCESS = 1003,   // package downloaded and verified: run it
    DL_CODE_FAIL = 1004,      // download failed; text is the downloader's tag or empty
    DL_CODE_RETRY = 1005,     // the downloader asks to be started again
    DL_CODE_REASON = 1006,    // a failure reason text
    // why the download failed, in words (value: DownloadFailureKind, download/download_failure.h);
    // sent once, immediately before every DL_CODE_FAIL
    DL_CODE_FAIL_REASON = 1007,

    IST_CODE_START = 2001,     // package runner started
    IST_CODE_PROGRESS = 2002,  // installed fraction 0..1
    INSTALL_SUCCESS = 2003,    // 0 reported by the package, 1 the package exited with status 0
    // 0 reported, 1 empty package command, 2 start failed, 3 ended abnormally (RUN_ENDED_ABNORMALLY),
    // 1000 Error=
    IST_CODE_FAIL = 2004,

    IST_CODE_INSTPATH = 3000,      // installed folder
    IST_CODE_EXEPATH = 3001,       // product executable
    IST_CODE_UNINSTEXE = 3002,     // uninstaller path (nothing acts on it)
    IST_CODE_UNINSTEP = 3003,      // installed uninstaller path
    IST_CODE_STARTURL = 3004,      // web address opened with the product
    IST_CODE_STARTUPSTYLE = 3005,  // 0 never, 1 at once, 2 on the finish button
    IST_CODE_TOPSHOW = 3007,       // ms after success to bring the window to front
    IST_CODE_FINISHCLOSE = 3008,   // ms after success to close the window
    IST_CODE_MESSAGE = 3009,       // a message for the user

    UNIST_CODE_START = 5001,     // reserved; never sent
    UNIST_CODE_PROGRESS = 5002,  // uninstalled fraction
    UNIST_CODE_SUCCESS = 5003,   // 0 reported, 1 the uninstaller exited with status 0: install
    UNIST_CODE_FAIL = 5004,      // 1 uninstaller missing, 2 failed to start
    // 0 with the uninstaller's error text or "安装包卸载失败"; 3 ended abnormally
    // (RUN_ENDED_ABNORMALLY)
    UNIST_CODE_ERROR = 5005,
};

// The value of IST_CODE_FAIL and UNIST_CODE_ERROR for a child that ended without a "State=" or
// "Error=" line and with an exit status other than 0, or by a fatal signal. The text says how:
// "package exited with status 37", "uninstaller killed by signal 6 (SIGABRT)".
constexpr int32_t RUN_ENDED_ABNORMALLY = 3;

// The name of a code as the orchestrator logs it ("DL_CODE_START"); "UNKNOWN" otherwise.
const char* EngineEventName(int32_t code);
