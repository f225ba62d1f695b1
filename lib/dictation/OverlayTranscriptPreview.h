#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace varnel {

// What the overlay pill shows of the dictation so far: the whole line, its
// part that will not change any more and the tail that still may, numbered
// by revision. Immutable once made.
struct OverlayTranscriptPreview {
    bool visible = false;
    QString text;            // committed part, one blank, hypothesis part
    QString committedText;
    QString hypothesisText;
    int revision = 0;        // rising per controller
    bool isStable = true;    // true when hypothesisText is empty
    int lineBucket = 0;      // lines the shell may use; 0: nothing to show

    // The text without surrounding white space is not empty.
    bool hasText() const;
    bool shouldShow() const { return visible && hasText(); }

    // Nothing to show: invisible, no texts, revision 0, stable, bucket 0.
    static OverlayTranscriptPreview empty();

    // The argument of "updateOverlayTranscript": "visible" carries
    // shouldShow(), not the raw flag. The keys, in the order the shell reads
    // them, are wireKeys().
    QVariantMap toMap() const;
    static const QStringList& wireKeys();

    // "OverlayTranscriptPreview(visible: …, text: …, committedText: …,
    // hypothesisText: …, revision: …, isStable: …, lineBucket: …)"
    QString toString() const;

    bool operator==(const OverlayTranscriptPreview&) const = default;
};

}  // namespace varnel
