/*
 * Turns a text into hunspell's pipe input, runs the program on it and reads the flagged words back
 * from its output. A check first awaits the availability answer, which the probe stores in the
 * shared State, and gives an empty list when the program was not found. The coroutines hold State
 * by shared pointer, so a check under way does not need the service object to stay alive.
 */
#include "storage/SpellCheckService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "storage/HunspellPipeText.h"

#include <QStringDecoder>

namespace varnel {

namespace {

void spellSay(const QString& text) { AppLog::debugPrint(QStringLiteral("[spell] ") + text); }

QString strictUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error too, instead of being held
    // back for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw VarnelError(QStringLiteral("вывод не в UTF-8"));
    return text;
}

}  // namespace

QStringList SpellCheckService::defaultArguments() {
    return {QStringLiteral("-i"), QStringLiteral("utf-8"), QStringLiteral("-d"), QStringLiteral("ru_RU,en_US"),
            QStringLiteral("-a")};
}

SpellCheckService::SpellCheckService() : SpellCheckService(Options{}) {}

SpellCheckService::SpellCheckService(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

QFuture<bool> SpellCheckService::isAvailable() { return availability(state_); }

// The stored answer comes first; failing that, a probe under way is reused, and a new one starts
// when there is none.
QFuture<bool> SpellCheckService::availability(const std::shared_ptr<State>& state) {
    if (state->available) return readyFuture(*state->available);
    if (!state->probing) state->probing = probe(state);
    return *state->probing;
}

QFuture<bool> SpellCheckService::probe(const std::shared_ptr<State>& state) {
    // "which" prints the program's path when it finds it, nothing otherwise.
    HunspellRun::Limits limits;
    limits.outputMs = state->options.probeMs;
    limits.exitMs = state->options.probeMs;
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda.
    CoResult<bool> task = [](std::shared_ptr<State> state, HunspellRun::Limits limits) -> CoResult<bool> {
        bool available = false;
        try {
            QStringList arguments;
            arguments << state->options.program;
            const QByteArray found = co_await HunspellRun::start(state->options.probe, arguments, QByteArray(), limits);
            // An exception from the run leaves this false, and that answer is kept like any other.
            available = !found.trimmed().isEmpty();
        } catch (...) {
        }
        state->available = available;
        state->probing.reset();
        spellSay(QStringLiteral("hunspell доступен: ") + (available ? QStringLiteral("true") : QStringLiteral("false")));
        co_return available;
    }(state, limits);
    return task.future();
}

QFuture<QList<SpellError>> SpellCheckService::check(const QString& text, const QSet<QString>& ignore) {
    if (text.trimmed().isEmpty()) return readyFuture(QList<SpellError>());
    CoResult<QList<SpellError>> task = [](std::shared_ptr<State> state, QString text,
                                          QSet<QString> ignore) -> CoResult<QList<SpellError>> {
        if (!co_await availability(state)) co_return QList<SpellError>();
        const HunspellPipeText pipe(text);
        QList<SpellError> errors;
        try {
            // The predicate refers to pipe, which lives in the coroutine's frame and so outlasts
            // the awaited run.
            const QByteArray output =
                co_await HunspellRun::start(state->options.program, state->options.arguments, pipe.input(),
                                            state->options.limits,
                                            [&pipe](const QByteArray& out) { return pipe.isCompleteOutput(out); });
            // Output that is not UTF-8 throws here and ends in the handler below as an empty
            // result.
            errors = pipe.parse(strictUtf8(output), ignore);
        } catch (...) {
            spellSay(QStringLiteral("Ошибка hunspell: ") + currentErrorText());
            co_return QList<SpellError>();
        }
        spellSay(QStringLiteral("Найдено ") + QString::number(errors.size()) + QStringLiteral(" ошибок"));
        co_return errors;
    }(state_, text, ignore);
    return task.future();
}

}  // namespace varnel
