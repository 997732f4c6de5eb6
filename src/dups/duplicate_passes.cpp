// Placeholder until the passes land.
#include "dups/duplicate_passes.h"

namespace dupsnoop::dups {

void runDuplicatePasses(platform::Platform& platform, Comparer&, PassLists, Totals&) {
  platform.screen.setViewport(15, 22);
}

}  // namespace dupsnoop::dups
