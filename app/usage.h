#pragma once
// The installer's answers to "--help", "-h" and "--version": text on standard output and exit
// code 0, before anything else of the start-up runs (no window, no single-instance lock, no
// analytics). Every other argument the installer does not know is still ignored.
#include <cstdio>
#include <string>
#include <vector>

enum class InfoRequest {
    kNone,     // an ordinary run
    kHelp,     // "--help" or "-h": the usage text
    kVersion,  // "--version": the program name and version
};

// The first of "--help", "-h" or "--version" among the arguments after the program path, each
// compared as a whole argument; kNone when there is none.
InfoRequest FindInfoRequest(const std::vector<std::wstring>& arguments);

// Options, configuration keys and exit codes, one screen of plain text.
std::string UsageText();
// "scrivex-installer <version>".
std::string VersionText();

// Writes the text the request asks for to out and returns the process exit code (0).
int AnswerInfoRequest(InfoRequest request, std::FILE* out);
