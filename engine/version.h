// The installer's version, as the banner, --version and the script's messages show it.
#pragma once

#include <string_view>

namespace kvx {

inline constexpr std::string_view kVersionText = "2.15";

std::string_view VersionText();

}  // namespace kvx
