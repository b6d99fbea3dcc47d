// What both of the console's outputs (one device, a gang) share: the style chosen for stdout,
// the terminal's width, and JSON written the same way.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/console_output.h"

namespace tarv::cli {

// Keys in the order a reader expects them, not sorted.
using Json = nlohmann::ordered_json;

// One line of JSON; text that is not UTF-8 is replaced, never thrown on.
std::string Dump(const Json& object);

// JSON when asked; on a terminal a line redrawn in place; otherwise plain lines.
OutputStyle StyleFor(bool json);

// The width of the terminal behind `file`, 80 when it cannot tell.
int Columns(std::FILE* file);

}  // namespace tarv::cli
