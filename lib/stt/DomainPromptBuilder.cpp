/*
 * Builds the prompt in three steps: the history is cut to its last words, the newest terms that
 * fit are chosen against that shortened history, and the history's tail fills what is left of the
 * total budget. Token counts are estimates from text length, so all limits are really limits on
 * characters. Without kept terms the frame is left out and the history gets the whole budget. Each
 * way out of build() logs what was kept and cut.
 */
#include "stt/DomainPromptBuilder.h"

#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "stt/SttTextRules.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// The same characters as isWordChar() below; a change to one belongs in the other too. The hyphen
// counts as part of a word.
const QString kWordClass = u"[а-яёА-ЯЁa-zA-Z0-9\\-]"_s;

// ё and Ё lie outside the Unicode ranges а–я and А–Я, so they are compared on their own.
bool isWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'а' && u <= u'я') || (u >= u'А' && u <= u'Я') || u == u'ё' || u == u'Ё' ||
           (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
}

// Looks for the word with no word character on either side, so "бот" is not found in "чат-бот".
// The word is escaped because a term such as "C++" holds pattern characters.
bool containsWholeWord(const QString& history, const QString& word) {
    const QRegularExpression re(u"(?<!"_s + kWordClass + u")"_s + QRegularExpression::escape(word) + u"(?!"_s +
                                    kWordClass + u")"_s,
                                QRegularExpression::CaseInsensitiveOption |
                                    QRegularExpression::UseUnicodePropertiesOption);
    return re.match(history).hasMatch();
}

}  // namespace

// Adding 2 before the division rounds up: 3 characters are 1 token, 4 are 2.
int DomainPromptBuilder::estimateTokens(const QString& text) {
    return text.isEmpty() ? 0 : int((text.size() + 2) / 3);
}

void DomainPromptBuilder::log(const QString& message) const {
    if (logger_) logger_->log(u"prompt"_s, message);
}

DomainPromptBuilder::Selection DomainPromptBuilder::selectTerms(const QList<TermReplacement>& terms,
                                                                const QString& history, int budget) {
    Selection out;
    if (budget < 1) return out;
    QList<TermReplacement> ordered = terms;
    // The stable sort keeps terms with equal creation times in the order of the list.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TermReplacement& a, const TermReplacement& b) { return b.createdAt < a.createdAt; });
    // The frame is paid for first: its 11 characters count as 4 tokens. A first term of 6
    // characters then brings the sum to 6.
    int used = estimateTokens(u"Словарь: . "_s);
    for (const TermReplacement& entry : ordered) {
        const QString word = entry.replacement.trimmed();
        if (word.isEmpty()) continue;
        // A skipped term costs no budget, which leaves room for an older one.
        if (!history.isEmpty() && containsWholeWord(history, word)) {
            out.skipped += 1;
            continue;
        }
        const QString piece = out.kept.isEmpty() ? word : u", "_s + word;
        used += estimateTokens(piece);
        // The first term that does not fit ends the selection, so a shorter but older term is not
        // tried in its place. Each piece is rounded up by itself, so the sum is never below the
        // estimate of the joined text.
        if (used > budget) break;
        out.kept << word;
    }
    return out;
}

QString DomainPromptBuilder::historyTail(const QString& history, int budget) {
    if (history.isEmpty()) return QString();
    if (budget >= estimateTokens(history)) return history;
    // The inverse of the estimate, three characters for a token: a budget of 90 gives 270
    // characters.
    const qsizetype chars = qsizetype(std::floor(double(budget) * 3.0));
    if (chars <= 0) return QString();
    QString tail = history.right(chars);
    // The cut may fall inside a word, so everything up to the first non-word character goes. "один
    // два" with budget 2 is cut to "ин два" and returned as "два".
    for (qsizetype i = 0; i < tail.size(); ++i) {
        if (!isWordChar(tail[i])) return tail.mid(i + 1);
    }
    return tail;
}

QString DomainPromptBuilder::build(const QString& historyIn, const QList<TermReplacement>& terms,
                                   std::optional<int> maxHistoryWords) const {
    QString history = historyIn;
    if (terms.isEmpty() && history.isEmpty()) {
        log(u"built empty (no terms, no history)"_s);
        return QString();
    }
    if (maxHistoryWords && *maxHistoryWords > 0 && !history.isEmpty()) {
        const QString trimmed = history.trimmed();
        const QStringList words = stt_text::words(trimmed);
        // Only a history with too many words is rejoined with single spaces; a shorter one just
        // loses its outer blanks.
        const QString bounded =
            words.size() > *maxHistoryWords ? words.mid(words.size() - *maxHistoryWords).join(u' ') : trimmed;
        if (bounded.size() != history.size()) {
            log(u"[FIX:prompt-tail] history bounded to last "_s + QString::number(*maxHistoryWords) + u" words: "_s +
                QString::number(history.size()) + u" → "_s + QString::number(bounded.size()) + u" chars"_s);
            // From here on the terms are matched against the bounded text, so a term that occurs
            // only in the dropped words can still enter the prompt.
            history = bounded;
        }
    }
    const QString budgetText = u"/"_s + QString::number(kTotalBudget);
    if (!terms.isEmpty()) {
        const Selection sel = selectTerms(terms, history, kTermBudget);
        const QString counts = u" skipped_dup="_s + QString::number(sel.skipped);
        // Every term was blank, already in the history or too long, so the history takes all 180
        // tokens, up to 540 characters.
        if (sel.kept.isEmpty()) {
            const QString prompt = historyTail(history, kTotalBudget);
            log(u"built tokens="_s + QString::number(estimateTokens(prompt)) + budgetText + u" kept_terms=0"_s + counts +
                u" history_trunc="_s + boolText(prompt.size() != history.size()));
            return prompt;
        }
        QString prompt = u"Словарь: "_s + sel.kept.join(u", "_s) + u". "_s;
        const int used = estimateTokens(prompt);
        const QString kept = u" kept_terms="_s + QString::number(sel.kept.size());
        // The terms with their frame use at most 90 tokens, so at least 90 remain for the history.
        if (kTotalBudget - used > 0 && !history.isEmpty()) {
            const QString tail = historyTail(history, kTotalBudget - used);
            prompt += tail;
            log(u"built tokens="_s + QString::number(estimateTokens(prompt)) + budgetText + kept + counts +
                u" history_trunc="_s + boolText(tail.size() != history.size()));
            return prompt;
        }
        log(u"built tokens="_s + QString::number(used) + budgetText + kept + counts + u" history_trunc=full"_s);
        // No history follows the frame here, so the blank after its full stop is trimmed.
        return stt_text::trimRight(prompt);
    }
    const QString prompt = historyTail(history, kTotalBudget);
    log(u"built tokens="_s + QString::number(estimateTokens(prompt)) + budgetText +
        u" kept_terms=0 skipped_dup=0 history_trunc="_s + boolText(prompt.size() != history.size()));
    return prompt;
}

}  // namespace varnel
