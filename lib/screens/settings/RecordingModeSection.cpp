/*
 * Lays out a title, an explanatory line and one radio card per Whisper mode in a single column.
 * The constructor does all the work: it reads a local table of modes and texts and marks the card
 * that matches the mode passed in. A tap travels from the card as an int, is cast back to
 * WhisperUiMode and reaches the caller's callback. Nothing here moves the mark afterwards, so
 * showing another selection takes a new section.
 */
#include "screens/settings/RecordingModeSection.h"

#include "screens/kit/KitPainter.h"
#include "screens/settings/RadioOptionCard.h"
#include "screens/theme/TextStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

RecordingModeSection::RecordingModeSection(WhisperUiMode current, std::function<void(WhisperUiMode)> onSelect,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("recording-mode-section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* title = new QLabel(KitPainter::text(this, QStringLiteral("Recording mode"), QStringLiteral("Режим записи")), this);
    title->setObjectName(QStringLiteral("recording-mode-title"));
    title->setFont(TextStyle::of(14, 600, Qt::white).font());
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    column->addWidget(title);
    auto* line = new QLabel(
        KitPainter::text(this,
                         QStringLiteral("How to handle the Whisper realtime session: short phrases, mixed speech, or a long "
                                        "recording."),
                         QStringLiteral("Как обрабатывать живую сессию Whisper: короткие фразы, смешанная речь или "
                                        "длинная запись.")),
        this);
    line->setWordWrap(true);
    line->setFont(TextStyle::of(12, 400, Qt::gray).font());
    line->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    column->addWidget(line);
    struct Option {
        WhisperUiMode mode;
        const char* title[2];
        const char* description[2];
    };
    // In each pair the English text comes first and the Russian second, the order in which
    // KitPainter::text is given them below.
    const Option options[] = {
        {WhisperUiMode::quickInsert,
         {"Quick insert", "Быстрая вставка"},
         {"Short push-to-talk phrases (≤15s). No migration to long mode.",
          "Короткие фразы, пока держите клавишу (≤15с). Без перехода в длинный режим."}},
        {WhisperUiMode::dictation,
         {"Dictation", "Диктовка"},
         {"Universal mode (default): starts as a short recording, automatically switches to long mode on continuous "
          "speech >15s.",
          "Универсальный режим (по умолчанию): начинает как короткая запись, автоматически переходит в длинную при "
          "непрерывной речи >15с."}},
        {WhisperUiMode::longRecording,
         {"Long recording", "Длинная запись"},
         {"Long recording with a sliding window right away. Good for lectures, interviews, podcasts.",
          "Сразу длинная запись со скользящим окном. Подходит для лекций, интервью, подкастов."}},
    };
    for (const Option& o : options) {
        // The cards deal in plain ints, so the card's mode and the current mode are both cast; the
        // card whose two numbers agree is the selected one. Each lambda holds its own copy of
        // onSelect.
        auto* card = new RadioOptionCard(
            int(o.mode), int(current), [onSelect](int value) {
                // An empty std::function throws when called, so a section built without a callback
                // ignores taps.
                if (onSelect) onSelect(WhisperUiMode(value));
            },
            KitPainter::text(this, QString::fromUtf8(o.title[0]), QString::fromUtf8(o.title[1])),
            KitPainter::text(this, QString::fromUtf8(o.description[0]), QString::fromUtf8(o.description[1])), this);
        card->setObjectName(QStringLiteral("recording-mode-") + enumId(o.mode));
        // The list does not own the cards; as children of this widget they are deleted with it.
        cards_.append(card);
        column->addWidget(card);
    }
}

}  // namespace varnel
