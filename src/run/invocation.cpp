/*
 * Sorts a command line into help, version, apply or an ordinary run by exact, case-sensitive
 * comparison of its first argument.
 */
#include "run/invocation.h"

namespace dupsnoop::run {

Invocation classifyArguments(const std::vector<std::string>& arguments) {
  Invocation invocation;
  if (arguments.size() == 1) {
    const std::string& only = arguments.front();
    if (only == "--help" || only == "-h" || only == "/?") invocation.kind = Invocation::Kind::Help;
    if (only == "--version") invocation.kind = Invocation::Kind::Version;
  }
  // Further arguments are allowed here; "--apply" alone gives Apply with an empty rest.
  if (!arguments.empty() && arguments.front() == "--apply") {
    invocation.kind = Invocation::Kind::Apply;
    invocation.rest.assign(arguments.begin() + 1, arguments.end());
  }
  return invocation;
}

}  // namespace dupsnoop::run
