#pragma once

#include <string>

#include "ui/draw_list.h"

namespace setup {

// A frame as plain text, one operation or region a line in frame order, for reading a
// layout while debugging it and for test failure messages.
std::string describe_frame(const Frame& frame);

}  // namespace setup
