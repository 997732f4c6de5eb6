#pragma once

#include <functional>
#include <string>

namespace dupsnoop::platform::host {

// Temporary files that must not outlive the run: a text file being written is one until it
// takes its place. Whatever ends the run (a fatal error, a signal) removes those still here.
namespace pendingFiles {
// Makes a temporary file from a mkostemp pattern (its XXXXXX replaced in place) and registers
// it in one step, so that a removal by another thread never falls between the two; the
// descriptor, or -1 with errno set (EINTR once removeAll has run).
int makeTemporary(std::string& pattern, int flags);
void forget(const std::string& path);
// Removes every file still registered; makeTemporary fails (EINTR) from then on, as the run is
// ending.
void removeAll();
// Runs write, the rewriting of an existing file in place, unless the run is ending (false, with
// nothing run); an end meanwhile waits in removeAll until it is over, so that the end never
// leaves the file half-written.
bool whileNotEnding(const std::function<void()>& write);
}  // namespace pendingFiles

}  // namespace dupsnoop::platform::host
