/*
 * Strips a model answer down to its usable text through one fixed sequence of regular-expression
 * passes. The patterns are built once, on first use, and shared by later calls. The passes depend
 * on their order, so a new one has to be placed with care.
 */
#include "llm/LlmOutput.h"

#include "core/AppLog.h"
#include "llm/LlmPrompt.h"

#include <QRegularExpression>

namespace varnel {

namespace {
struct OutputPatterns {
    const QRegularExpression thinkClosed{QStringLiteral(R"(<think>[\s\S]*?</think>)")};
    const QRegularExpression thinkOpen{QStringLiteral(R"(<think>[\s\S]*$)")};
    const QRegularExpression imStart{QStringLiteral(R"(<\|im_start\|>.*)")};
    const QRegularExpression imEnd{QStringLiteral(R"(<\|im_end\|>)")};
    const QRegularExpression noThink{QStringLiteral(R"(\s*/no_think\s*)")};
    const QRegularExpression think{QStringLiteral(R"(\s*/think\s*)")};
    const QRegularExpression labels{
        QStringLiteral(R"(^\[(?:Результат|Ответ|Output|Текст для обработки|Контекст[^\]]*)\]\s*)"),
        QRegularExpression::MultilineOption};
    const QRegularExpression contextLines{QStringLiteral(R"(^(?:Активное окно|Буфер обмена|Выделенный текст):.*$)"),
                                          QRegularExpression::MultilineOption};
    const QRegularExpression blankRuns{QStringLiteral(R"(\n{3,})")};
};

const OutputPatterns& outputPatterns() {
    static const OutputPatterns p;
    return p;
}
}  // namespace

QString LlmOutput::clean(const QString& answer, ProcessingMode mode) {
    const OutputPatterns& p = outputPatterns();
    QString s = answer;
    // This pass has to come before thinkOpen, which deletes up to the end of the text: run the
    // other way round, "<think>a</think>Hi" would lose "Hi".
    s.remove(p.thinkClosed);
    s.remove(p.thinkOpen);
    s.remove(p.imStart);
    s.remove(p.imEnd);
    s.replace(p.noThink, QStringLiteral(" "));
    s.replace(p.think, QStringLiteral(" "));
    if (LlmPrompt::isIsolated(mode) && s.contains(QStringLiteral("\"\"\""))) {
        s.remove(QStringLiteral("\"\"\""));
        AppLog::debugPrint(QStringLiteral("[FIX:dictation-isolation] эхо-делимитеры ввода срезаны"));
    }
    s.remove(p.labels);
    s.remove(p.contextLines);
    // Runs after the labels and context lines are gone, because a removed context line leaves its
    // newline behind.
    s.replace(p.blankRuns, QStringLiteral("\n\n"));
    return s.trimmed();
}

}  // namespace varnel
