/*
 * Writes the distribution record as one line of text through TextForm, with idLike placed before
 * prettyName although the struct declares them the other way round.
 */
#include "runtime/LinuxDistroInfo.h"

#include "core/text/TextForm.h"

namespace varnel {

QString LinuxDistroInfo::toString() const {
    return TextForm(QStringLiteral("LinuxDistroInfo"))
        .field(QStringLiteral("distro"), enumName(distro))
        .field(QStringLiteral("rawId"), rawId)
        .field(QStringLiteral("versionId"), versionId)
        .field(QStringLiteral("idLike"), idLike)
        .field(QStringLiteral("prettyName"), prettyName)
        .toString();
}

}  // namespace varnel
