#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QStringList>

namespace varnel {

// The packages that provide a tool under a package manager: every tool name
// stands for itself, except "libgtk-layer-shell" ("libgtk-layer-shell0"
// under apt, "gtk-layer-shell" elsewhere).
QStringList toolPackages(PackageManager manager, const QString& tool);

// The tools the program itself uses and may offer to install: "ffmpeg",
// "hunspell", "xclip", "libgtk-layer-shell".
const QStringList& knownTools();

// True for a name the installer will hand to a package manager:
// [a-z0-9][a-z0-9+._-]*.
bool isValidPackageName(const QString& name);

}  // namespace varnel
