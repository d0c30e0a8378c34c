#pragma once

#include <functional>

// Ends the program at once, as the old client's End statement did: no further event
// handling, no unload handlers of other windows. Tests install a handler that records
// the end instead, and code that runs on after a request checks terminated().
namespace ProcessExit {

void terminate(int code = 0);
bool terminated();
int exitCode();

void setHandler(std::function<void(int)> handler);
void reset();

} // namespace ProcessExit
