#pragma once
// The analytics collector of the demo server: POST "/sa".
#include <httplib.h>

#include <string>
#include <vector>

struct CollectorOptions {
    std::string recordsPath;  // where received records are appended (JSON lines); empty: kept nowhere
    int failStatus = 0;       // when not 0, every batch is answered with this status
};

// Adds the collector's routes to the server (before it starts listening).
void MountCollector(httplib::Server& server, const CollectorOptions& options);

// Decodes one posted form body ("data_list=<URL-encoded Base64>&gzip=1") into its record
// texts; false with a reason when it is malformed.
bool DecodeBatch(const std::string& body, std::vector<std::string>& records, std::string& reason);
