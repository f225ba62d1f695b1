#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

namespace varnel {

// A provisional hypothesis shown while the user still speaks; never empty
// when emitted. Only the long and continuous whisper strategies set the
// confirmed word count and the committed (confirmed) prefix.
struct PartialResult {
    QString text;
    double confidence = 0;
    bool isStable = false;
    std::optional<int> confirmedWordCount;
    std::optional<QString> committedText;

    // PartialResult("text", conf=0.70, stable=false) — log lines only.
    QString toString() const;
    bool operator==(const PartialResult&) const = default;
};

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::PartialResult)
