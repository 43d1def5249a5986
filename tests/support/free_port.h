#pragma once
// A port of 127.0.0.1 for a server a test starts as a child process (nginx, PostgreSQL, the
// collector), which must be told its port before it listens.

namespace testsupport {

// A port of 127.0.0.1 that was free a moment ago; 0 when none could be had.
int FreePort();

}  // namespace testsupport
