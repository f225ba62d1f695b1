#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace varnel {

class RadioOptionCard;

// "Recording mode": how a realtime Whisper session is handled, as three
// cards (quick insert, dictation, long recording).
class RecordingModeSection : public QWidget {
    Q_OBJECT
public:
    RecordingModeSection(WhisperUiMode current, std::function<void(WhisperUiMode)> onSelect, QWidget* parent = nullptr);
    const QList<RadioOptionCard*>& cards() const { return cards_; }

private:
    QList<RadioOptionCard*> cards_;
};

}  // namespace varnel
