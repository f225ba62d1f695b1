/*
 * Turns the dictation flow's Russian messages into English when the interface is not Russian. A
 * trailing audio note is cut off and its translation put aside, the rest is looked up as a whole
 * text and then by its opening words, and the translated note is joined on again. The rows are
 * keyed by the Russian wording itself, so rewording a message means changing its row too, unless
 * the row takes its key from a shared constant.
 */
#include "dictation/UserMessageText.h"

#include "dictation/FileTranscriptionController.h"
#include "dictation/TranscriptionOrchestrator.h"

#include <utility>

namespace varnel {

namespace {

using Pair = std::pair<QString, QString>;

// Whole messages: the Russian text, then the English one.
const QList<Pair>& wholeMessages() {
    // Built once, on the first call. The lookup compares with ==, so a key has to equal the
    // message character for character, full stop included.
    static const QList<Pair> table = {
        {QStringLiteral("STT движок не загружен. Откройте онбординг и завершите установку runtime, или установите полную "
                        "версию приложения."),
         QStringLiteral("The speech engine is not loaded. Open the onboarding and finish installing the runtime, or install "
                        "the full version of the app.")},
        {QStringLiteral("Запись уже идёт."), QStringLiteral("Recording is already running.")},
        {QStringLiteral("Не удалось запустить запись. Проверьте аудиоустройство."),
         QStringLiteral("Couldn't start recording. Check the audio device.")},
        {TranscriptionOrchestrator::kProcessingCancelledMessage,
         QStringLiteral("The dictation was cancelled while it was being recognised — its audio is kept and will be "
                        "recognised at the next start")},
        {TranscriptionOrchestrator::kRefusedWhileProcessingMessage,
         QStringLiteral("The previous dictation is still being recognised — no new one was started")},
        {TranscriptionOrchestrator::kRecogniserBusyMessage,
         QStringLiteral("The recogniser is still finishing a cancelled dictation — try again in a few seconds")},
        {QStringLiteral("Диктовка отменена"), QStringLiteral("Dictation cancelled")},
        {FileTranscriptionController::kEngineNotReadyMessage,
         QStringLiteral("The speech engine is not ready yet. Wait until it has started.")},
        {FileTranscriptionController::kEngineNotRestoredMessage,
         QStringLiteral("The file was transcribed, but the dictation engine could not be restored. Try restarting the app.")},
        {QStringLiteral("Распознан только предварительный текст"), QStringLiteral("Only the preview text was recognised")},
        {QStringLiteral("Текст не сохранён"), QStringLiteral("The text was not saved")},
    };
    return table;
}

// Messages that go on with a detail (an error's own text); the longer
// prefixes first.
const QList<Pair>& prefixes() {
    // The first match wins, so the bare "Ошибка " has to stay last: placed first, it would turn
    // "Ошибка сохранения: x" into "Error сохранения: x" instead of "Save error: x".
    static const QList<Pair> table = {
        {QStringLiteral("Ошибка транскрипции файла: "), QStringLiteral("File transcription error: ")},
        {QStringLiteral("Формат файла не поддерживается: "), QStringLiteral("Unsupported file format: ")},
        {QStringLiteral("Ошибка обработки текста: "), QStringLiteral("Text processing error: ")},
        {QStringLiteral("Ошибка остановки записи: "), QStringLiteral("Error while stopping the recording: ")},
        {QStringLiteral("Ошибка автоостановки записи: "), QStringLiteral("Error while stopping the recording automatically: ")},
        {QStringLiteral("Ошибка сохранения: "), QStringLiteral("Save error: ")},
        {QStringLiteral("Ошибка "), QStringLiteral("Error ")},
    };
    return table;
}

}  // namespace

QString UserMessageText::forInterface(const QString& message, bool russian) {
    if (russian) return message;
    QString body = message;
    QString tail;
    // The note that the audio is kept ends several messages.
    if (body.endsWith(TranscriptionOrchestrator::kAudioKeptNote)) {
        // Lets a message match the same row with or without the note: "Текст не сохранён" plus the
        // note is looked up as "Текст не сохранён" and returns as "The text was not saved" plus
        // the English note.
        body.chop(TranscriptionOrchestrator::kAudioKeptNote.size());
        tail = QStringLiteral(" — the audio is kept and will be recognised at the next start");
    }
    for (const Pair& p : wholeMessages()) {
        if (body == p.first) return p.second + tail;
    }
    for (const Pair& p : prefixes()) {
        // The detail after the prefix is copied untranslated, since it is an error's own text.
        if (body.startsWith(p.first)) return p.second + body.mid(p.first.size()) + tail;
    }
    // With no row found the body keeps its wording; tail is empty unless a note was cut off.
    return body + tail;
}

}  // namespace varnel
