/*
 * Works out how many POS connections fit under the process's open-file limit once other needs are
 * subtracted.
 */
#include "app/descriptors.h"

#include <sys/resource.h>

#include <algorithm>

#include "api/http_front.h"

namespace vantor::app {

protocol::ConnectionCaps PosConnectionCaps(int perChannel, int total, long openFileLimit, bool apiRuns) {
  const long api = apiRuns ? api::ConnectionsForFileLimit(openFileLimit) + kApiOwnDescriptors : 0;
  // Without the API a limit of 1024 leaves 992; a limit of 32 or less still gives 1.
  const long room = std::max(1L, openFileLimit - api - kKeptDescriptors);
  protocol::ConnectionCaps caps;
  caps.total = static_cast<int>(std::min<long>(total, room));
  caps.perChannel = std::min(perChannel, caps.total);
  return caps;
}

long CurrentOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  return rl.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(rl.rlim_cur);
}

}  // namespace vantor::app
