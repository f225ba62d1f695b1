/*
 * Builds the readable form of a flagged word from its quoted text, offset and suggestions; the
 * length is left out.
 */
#include "storage/SpellError.h"

#include "core/text/TextForm.h"

namespace varnel {

QString SpellError::toString() const {
    return TextForm(QStringLiteral("SpellError"), TextForm::Style::colon)
        .item(quotedText(word) + QStringLiteral(" @") + QString::number(offset))
        .field(QStringLiteral("suggestions"), suggestions);
}

}  // namespace varnel
