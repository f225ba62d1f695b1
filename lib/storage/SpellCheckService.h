#pragma once

#include "storage/HunspellRun.h"
#include "storage/SpellError.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace varnel {

// Finds misspelled words by running hunspell, found on the search path, in
// its pipe mode with the Russian and the English dictionaries ("-i utf-8",
// so the input is read as UTF-8 whatever the locale). One fresh process per
// check, ended before the check returns. Spell checking is an optional aid:
// a missing program, a failure or a time-out gives no errors and a
// "[spell] " console line, never a failure.
class SpellCheckService {
public:
    struct Options {
        QString program = QStringLiteral("hunspell");
        QStringList arguments = defaultArguments();
        // The availability probe: "which" with the program's name.
        QString probe = QStringLiteral("which");
        int probeMs = 2000;
        HunspellRun::Limits limits;
    };
    static QStringList defaultArguments();

    SpellCheckService();
    explicit SpellCheckService(Options options);
    virtual ~SpellCheckService() = default;

    // The flagged words of the text in hunspell's order (line by line, left
    // to right), without those in the ignore set (exact comparison). Blank
    // text gives none and starts no process.
    virtual QFuture<QList<SpellError>> check(const QString& text, const QSet<QString>& ignore);
    // Whether the program can be found; probed once, then kept for the
    // service's life, whatever the outcome.
    QFuture<bool> isAvailable();

private:
    struct State {
        Options options;
        std::optional<bool> available;
        std::optional<QFuture<bool>> probing;
    };
    static QFuture<bool> availability(const std::shared_ptr<State>& state);
    static QFuture<bool> probe(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace varnel
