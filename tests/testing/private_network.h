#pragma once
// A network namespace of the test process's own, for tests that need loopback addresses or
// ports the machine's services use (127.0.0.2, port 22 or 80): nothing outside it is touched.

#include <string>

namespace tessaly::testing {

// Moves the process into a new network namespace and brings its loopback up. Call it from
// main() before any thread exists (a namespace belongs to a thread; later threads inherit it).
// Returns "" when entered, else why the tests must skip: not root, namespaces refused, or the
// loopback would not come up.
std::string enter_private_network();

}  // namespace tessaly::testing
