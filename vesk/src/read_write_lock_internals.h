// The library's own access to ReadWriteLock: building the global connection
// lock, whose read side uses reader marks (reader_marks.h).
#pragma once

#include "tolb/read_write_lock.h"

namespace TOLB::detail {

struct ReadWriteLockAccess {
  // A new lock whose readers take the fast path of reader marks. Only one
  // such lock may exist: the marks are process-wide.
  static ReadWriteLock* makeWithReaderMarks();
};

}  // namespace TOLB::detail
