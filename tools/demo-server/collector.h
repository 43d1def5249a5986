#pragma once
// The analytics collector of the demo server: POST "/sa".
#include <httplib.h>

#include <string>

struct CollectorOptions {
    std::string recordsPath;  // where received records are appended (JSON lines); empty: kept nowhere
    int failStatus = 0;       // when not 0, every batch is answered with this status
};

// Adds the collector's routes to the server (before it starts listening).
void MountCollector(httplib::Server& server, const CollectorOptions& options);
