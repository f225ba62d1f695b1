#pragma once

#include <QString>

namespace varnel {

// The text of the exception being handled for a log line, the manifest errors
// (format, signature) with their class name; only inside a catch block.
QString currentManifestErrorText();

}  // namespace varnel
