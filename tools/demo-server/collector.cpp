#include "tools/demo-server/collector.h"

// Accepts every batch. Decoding and recording the batches belongs to the analytics side.
void MountCollector(httplib::Server& server, const CollectorOptions& options) {
    server.Post("/sa", [options](const httplib::Request&, httplib::Response& res) {
        res.status = options.failStatus != 0 ? options.failStatus : 200;
        res.set_content("", "text/plain");
    });
}
