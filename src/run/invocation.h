#pragma once

#include <string>
#include <vector>

namespace dupsnoop::run {

// What a command line asks for before the program's own grammar is applied. The words are
// taken exactly as the host gave them, before any change of case, so that a directory named
// HELP is still a directory.
struct Invocation {
  enum class Kind {
    Run,      // the program's own run: the command tail, the screen, the passes
    Help,     // "--help", "-h" or "/?" as the one and only argument: the usage on standard output
    Version,  // "--version" as the one and only argument
    Apply,    // "--apply" as the first argument: carry out an edited report
  };
  Kind kind = Kind::Run;
  // With Apply: the arguments after "--apply", as given.
  std::vector<std::string> rest;
};

Invocation classifyArguments(const std::vector<std::string>& arguments);

}  // namespace dupsnoop::run
