#pragma once

#include <QString>
#include <optional>

namespace varnel {

// A media length for the screens: none gives none; the seconds are rounded
// to whole seconds; "m:ss" below one hour (75 → "1:15"), "h:mm:ss" from one
// hour (3725 → "1:02:05"); an estimate gets "~" in front.
std::optional<QString> formatMediaDuration(std::optional<double> seconds, bool estimated = false);

}  // namespace varnel
