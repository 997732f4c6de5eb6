// Placeholder until the comparison lands.
#include "dups/compare_files.h"

namespace dupsnoop::dups {

void compareFiles(platform::Platform&, std::string&, std::string&, CompareResult& result) {
  result = CompareResult::Different;
}

}  // namespace dupsnoop::dups
