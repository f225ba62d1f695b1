/*
 * Takes the file name from the path's text, without touching the disk.
 */
#include "runtime/LegacyArtifact.h"

namespace varnel {

QString LegacyArtifact::fileName() const { return file.section(u'/', -1); }

}  // namespace varnel
