#pragma once
// The downloader interface the orchestrator drives. A downloader is constructed with
// (callback, download address, destination path); Start() begins, or after DL_CODE_RETRY
// begins again, the download on the downloader's own workers and returns at once. Every
// outcome arrives through the callback, on a worker thread, never from within Start().
// Destroying a downloader stops its workers and waits for them.
#include "download/event_codes.h"

class CDownloader {
public:
    virtual void Start() = 0;
    virtual ~CDownloader() = default;
};
