#pragma once

// The busy bracket around every server access (module "cacheapi"): BeginServerWork
// makes sure the main connection stands and counts the open brackets, EndServerWork
// closes one. A window's server access goes through a ServerWork, which keeps them
// paired on every path.
void BeginServerWork(bool showHourglass = false, bool keepTrying = false);
void EndServerWork(bool resetPointer = false);
