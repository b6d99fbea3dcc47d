// Paths as the core's text: UTF-8 on every system.
//
// std::filesystem::path takes a std::string, and gives one back from string(), in the system's
// narrow code page: UTF-8 on Linux, but on Windows the ANSI code page, so that a UTF-8 path
// taken in and given back through them comes out encoded twice ("GrÃ¶Ãe" for "Größe"). Every
// path that becomes text, or text that becomes a path, goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarv {

// `path` as UTF-8 text, in the system's own separators.
std::string PathText(const std::filesystem::path& path);

// UTF-8 text as a path.
std::filesystem::path PathFromText(std::string_view utf8);

}  // namespace tarv
