/*
 * Words a model file's size in units of 1024, chosen before rounding: 1610612736 bytes give "1.5
 * ГБ", while 1048575 give "1024 КБ", not "1 МБ".
 */
#include "runtime/LlmModelFile.h"

#include "core/text/TextFormat.h"

namespace varnel {

QString LlmModelFile::sizeText() const {
    constexpr qint64 kGib = 1073741824;
    constexpr qint64 kMib = 1048576;
    if (sizeBytes >= kGib) return formatFixed(double(sizeBytes) / double(kGib), 1) + QStringLiteral(" ГБ");
    if (sizeBytes < kMib) return formatFixed(double(sizeBytes) / 1024.0, 0) + QStringLiteral(" КБ");
    return formatFixed(double(sizeBytes) / double(kMib), 0) + QStringLiteral(" МБ");
}

}  // namespace varnel
