// The page the live view serves: its HTML, script and style, built into the
// program from page/ (nothing is fetched from elsewhere).
#pragma once

#include "liveview/view_server.h"

#include <vector>

namespace liveview {

std::vector<PageFile> PageFiles();

}  // namespace liveview
