#pragma once

#include <string>

namespace dupsnoop::platform::host {

// Temporary files that must not outlive the run: a text file being written is one until it
// takes its place. Whatever ends the run (a fatal error, a signal) removes those still here.
namespace pendingFiles {
void add(const std::string& path);
void forget(const std::string& path);
// Removes every file still registered.
void removeAll();
}  // namespace pendingFiles

}  // namespace dupsnoop::platform::host
