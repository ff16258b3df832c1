// Outside text (addresses, titles, error texts) made safe for a log record:
// control characters and backslashes become escapes, so one record is
// always one line and cannot pass for another.
#pragma once

#include <string>
#include <string_view>

namespace nativewindow_detail {

std::string escapedForRecord(std::string_view text);

}  // namespace nativewindow_detail
