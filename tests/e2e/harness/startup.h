#pragma once
// The start-up of a process that builds the simulated data centre (the test executable, the
// overhead benchmark). It must run in main() before any thread exists: it moves the process into
// a PID namespace whose init dies with it (so no node, installer or stand-in outlives it, even a
// CTest time-out), and inside it builds the operator's workstation: private mount and network
// namespaces, a fresh /proc, the build's update and collector host names resolved to loopback
// addresses, and only the test CA trusted.

namespace tessaly::e2e {

// Builds the data centre. False when the process must end with status 1 (a stray .env that
// would reach every installer run, reported on stderr); otherwise world().unavailable() says why
// the data centre could not be built here ("" when it was), and the caller skips with it.
bool start_datacentre();

}  // namespace tessaly::e2e
