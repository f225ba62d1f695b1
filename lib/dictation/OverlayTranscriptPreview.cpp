/*
 * Turns a preview into the keyed map for the shell and into readable text. The key names are
 * spelled out separately in wireKeys() and toMap(), so a key added or renamed in one must be
 * changed in the other too.
 */
#include "dictation/OverlayTranscriptPreview.h"

#include "core/text/TextForm.h"

namespace varnel {

bool OverlayTranscriptPreview::hasText() const { return !text.trimmed().isEmpty(); }

OverlayTranscriptPreview OverlayTranscriptPreview::empty() { return OverlayTranscriptPreview{}; }

const QStringList& OverlayTranscriptPreview::wireKeys() {
    // Built on the first call and kept, so the returned reference stays valid after the call.
    static const QStringList keys = {QStringLiteral("visible"),        QStringLiteral("text"),
                                     QStringLiteral("committedText"),  QStringLiteral("hypothesisText"),
                                     QStringLiteral("revision"),       QStringLiteral("isStable"),
                                     QStringLiteral("lineBucket")};
    return keys;
}

QVariantMap OverlayTranscriptPreview::toMap() const {
    // A QVariantMap sorts by key, so the order written here is lost; wireKeys() holds the reading
    // order. With visible set and a text of two blanks, "visible" is false here but true in
    // toString().
    return {{QStringLiteral("visible"), shouldShow()},
            {QStringLiteral("text"), text},
            {QStringLiteral("committedText"), committedText},
            {QStringLiteral("hypothesisText"), hypothesisText},
            {QStringLiteral("revision"), revision},
            {QStringLiteral("isStable"), isStable},
            {QStringLiteral("lineBucket"), lineBucket}};
}

QString OverlayTranscriptPreview::toString() const {
    return TextForm(QStringLiteral("OverlayTranscriptPreview"), TextForm::Style::colon)
        .field(QStringLiteral("visible"), visible)
        .field(QStringLiteral("text"), text)
        .field(QStringLiteral("committedText"), committedText)
        .field(QStringLiteral("hypothesisText"), hypothesisText)
        .field(QStringLiteral("revision"), revision)
        .field(QStringLiteral("isStable"), isStable)
        .field(QStringLiteral("lineBucket"), lineBucket)
        .toString();
}

}  // namespace varnel
