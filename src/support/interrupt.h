#pragma once
// The process-wide stop the first interrupt (SIGINT, SIGTERM, SIGHUP) requests. The steps get it as
// their run's stop token; work before the steps that has no caller's token, such as a
// configuration check that renders the bundle catalogue, looks at it directly.

#include <stop_token>

namespace tessaly {

std::stop_source& process_interrupt_source();

}  // namespace tessaly
