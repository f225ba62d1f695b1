/*
 * Replaces spoken forms of terms in a text with their proper spelling, using pairs kept in a
 * TermRepo. In memory the pairs are a hash from lower-case pattern to replacement and one regular
 * expression over all patterns, both made by rebuild. Changes go to the repository first and are
 * then read back by reload, so memory follows what was stored. Until init or another reload has
 * finished, apply returns texts as they are. The coroutines hold a plain pointer to the
 * dictionary, which must outlive their futures.
 */
#include "storage/TermDictionary.h"

#include "core/AppLog.h"
#include "core/startup/CoTask.h"
#include "storage/TermRepo.h"

#include <QStringList>

#include <algorithm>

namespace varnel {

TermDictionary::TermDictionary(std::shared_ptr<TermRepo> repo) : repo_(std::move(repo)) {}

// Patterns match as whole words, so an inflected form needs a pair of its own: "опус" does not
// match inside "опуса".
const QList<QPair<QString, QString>>& TermDictionary::defaultTerms() {
    static const QList<QPair<QString, QString>> terms{
        {QStringLiteral("клоуку"), QStringLiteral("Claude")},
        {QStringLiteral("клод"), QStringLiteral("Claude")},
        {QStringLiteral("клоуд"), QStringLiteral("Claude")},
        {QStringLiteral("квен"), QStringLiteral("Qwen")},
        {QStringLiteral("кью эм"), QStringLiteral("Qwen")},
        {QStringLiteral("опус"), QStringLiteral("Opus")},
        {QStringLiteral("сонет"), QStringLiteral("Sonnet")},
        {QStringLiteral("хайку"), QStringLiteral("Haiku")},
        {QStringLiteral("джемини"), QStringLiteral("Gemini")},
        {QStringLiteral("джеминай"), QStringLiteral("Gemini")},
        {QStringLiteral("гпт"), QStringLiteral("GPT")},
        {QStringLiteral("чат гпт"), QStringLiteral("ChatGPT")},
        {QStringLiteral("чатгпт"), QStringLiteral("ChatGPT")},
        {QStringLiteral("джаваскрипт"), QStringLiteral("JavaScript")},
        {QStringLiteral("тайпскрипт"), QStringLiteral("TypeScript")},
        {QStringLiteral("хайлоуде"), QStringLiteral("HighLoad")},
        {QStringLiteral("хайлоде"), QStringLiteral("HighLoad")},
        {QStringLiteral("хайлоад"), QStringLiteral("HighLoad")},
        {QStringLiteral("кегл"), QStringLiteral("Kaggle")},
        {QStringLiteral("кэгл"), QStringLiteral("Kaggle")},
        {QStringLiteral("кеггл"), QStringLiteral("Kaggle")},
        {QStringLiteral("аи саммит"), QStringLiteral("AI Summit")},
        {QStringLiteral("ии конференция"), QStringLiteral("AI Conference")},
        // Two regional organisations and a regional university, with the
        // forms the recogniser tends to mishear.
        {QStringLiteral("уральский технопарк"), QStringLiteral("Уральский технопарк")},
        {QStringLiteral("уральский техно парк"), QStringLiteral("Уральский технопарк")},
        {QStringLiteral("волжский ит кластер"), QStringLiteral("Волжский ИТ-кластер")},
        {QStringLiteral("волжский айти кластер"), QStringLiteral("Волжский ИТ-кластер")},
        {QStringLiteral("северогорский политех"), QStringLiteral("Северогорский политех")},
        {QStringLiteral("северогорском политехе"), QStringLiteral("Северогорском политехе")},
        {QStringLiteral("гамбургский счёт"), QStringLiteral("Гамбургский счёт")},
        {QStringLiteral("гамбургскому счёту"), QStringLiteral("Гамбургскому счёту")},
    };
    return terms;
}

void TermDictionary::rebuild(QList<TermReplacement> entries) {
    QHash<QString, QString> replacements;
    // Patterns that differ only in case share one key, and the last entry wins.
    for (const auto& e : entries) replacements.insert(e.pattern.toLower(), e.replacement);
    std::optional<QRegularExpression> matcher;
    if (!replacements.isEmpty()) {
        QStringList keys = replacements.keys();
        // At a given position the expression takes the first alternative that fits, so a pattern
        // that begins another one must come after it. With "чат" ahead of "чат гпт", the text "чат
        // гпт" would match "чат" alone.
        std::stable_sort(keys.begin(), keys.end(), patternLengthDescending);
        QStringList escaped;
        // Escaping makes characters such as "+" or "." in a pattern stand for themselves.
        for (const QString& key : keys) escaped << QRegularExpression::escape(key);
        // The look-arounds refuse a match that touches a letter, digit or hyphen. "гпт" is found
        // in "про гпт." but not in "гпт-4", where a hyphen follows it. They consume nothing, so
        // the surrounding characters stay in the text.
        matcher = QRegularExpression(QStringLiteral("(?<![а-яёА-ЯЁa-zA-Z0-9\\-])(") + escaped.join(QLatin1Char('|')) +
                                         QStringLiteral(")(?![а-яёА-ЯЁa-zA-Z0-9\\-])"),
                                     QRegularExpression::CaseInsensitiveOption);
        matcher->optimize();
    }
    // Entries, replacements and matcher change together.
    entries_ = std::move(entries);
    replacements_ = std::move(replacements);
    // Without any pattern this is empty, which apply tests for; an expression with no alternatives
    // would match the empty string.
    matcher_ = std::move(matcher);
}

QFuture<void> TermDictionary::reload() {
    // Self and the repository are parameters, not captures, because the lambda is a temporary that
    // is gone when the coroutine resumes.
    return [](TermDictionary* self, std::shared_ptr<TermRepo> repo) -> CoTask {
        self->rebuild(co_await repo->all());
    }(this, repo_);
}

// Fills an empty repository with the defaults, or adds the defaults a filled one lacks, and then
// loads everything into memory.
QFuture<void> TermDictionary::init() {
    return [](TermDictionary* self, std::shared_ptr<TermRepo> repo) -> CoTask {
        // Only warns; the loading goes on.
        if (!repo->isEncryptionReady()) {
            AppLog::debugPrint(QStringLiteral("[term_dict] WARN: init() вызван до готовности шифрования. При включённом master password данные могут быть нечитаемы."));
        }
        const int count = co_await repo->count();
        const auto& defaults = defaultTerms();
        if (count == 0) {
            AppLog::debugPrint(QStringLiteral("[term_dict] Предзаполнение словаря (") + QString::number(defaults.size()) + QStringLiteral(" терминов)"));
            for (const auto& [pattern, replacement] : defaults) co_await repo->add(pattern, replacement);
        } else {
            const QList<TermReplacement> existing = co_await repo->all();
            QSet<QString> stored;
            // Compared by pattern alone, without case or outer spaces, so a default whose pattern
            // the user has stored with another replacement does not touch that entry.
            for (const auto& e : existing) stored.insert(e.pattern.toLower().trimmed());
            int added = 0;
            for (const auto& [pattern, replacement] : defaults) {
                if (stored.contains(pattern.toLower().trimmed())) continue;
                co_await repo->add(pattern, replacement);
                ++added;
            }
            if (added > 0) {
                AppLog::debugPrint(QStringLiteral("[term_dict] migration: добавлено ") + QString::number(added) +
                      QStringLiteral(" новых default terms (всего default: ") + QString::number(defaults.size()) +
                      QStringLiteral(", existing до: ") + QString::number(existing.size()) + QStringLiteral(")"));
            }
        }
        // Runs even if nothing was added, since this is what first fills the matcher.
        co_await self->reload();
        AppLog::debugPrint(QStringLiteral("[term_dict] Загружено ") + QString::number(self->replacements_.size()) + QStringLiteral(" замен"));
    }(this, repo_);
}

QFuture<void> TermDictionary::add(const QString& pattern, const QString& replacement) {
    return [](TermDictionary* self, std::shared_ptr<TermRepo> repo, QString pattern, QString replacement) -> CoTask {
        const qint64 id = co_await repo->add(pattern.trimmed(), replacement.trimmed());
        // The reload comes before the future finishes, so a caller that waits for it finds the new
        // term in apply.
        co_await self->reload();
        // The terms are the user's text: the id and lengths only.
        AppLog::debugPrint(QStringLiteral("[term_dict] Добавлено: id=") + QString::number(id) + QStringLiteral(" (") + QString::number(pattern.size()) +
              QStringLiteral(" → ") + QString::number(replacement.size()) + QStringLiteral(" символов)"));
    }(this, repo_, pattern, replacement);
}

QFuture<void> TermDictionary::removeTerm(qint64 id) {
    return [](TermDictionary* self, std::shared_ptr<TermRepo> repo, qint64 id) -> CoTask {
        co_await repo->remove(id);
        co_await self->reload();
    }(this, repo_, id);
}

// Works in one pass over the original text, so a replacement is not searched again. "Чат ГПТ и
// опус" matches at 0 to 7 and 10 to 14; the piece " и " between them is copied, giving "ChatGPT и
// Opus".
QString TermDictionary::apply(const QString& text) const {
    if (replacements_.isEmpty() || text.isEmpty() || !matcher_) return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = matcher_->globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString matched = m.captured(0);
        // The keys are lower case while the match has the text's own case. Should the lookup find
        // no key, the matched words stay as they were.
        out += replacements_.value(matched.toLower(), matched);
        last = m.capturedEnd();
    }
    // Adds what follows the last match, or the whole text when nothing matched.
    out += QStringView(text).mid(last);
    return out;
}

// Splits the replacements, not the patterns, into words and keeps their case: "AI Summit" gives
// "AI" and "Summit". Words that several terms share appear once.
QSet<QString> TermDictionary::termWords() const {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QSet<QString> words;
    for (const QString& value : std::as_const(replacements_)) {
        for (const QString& word : value.split(space, Qt::SkipEmptyParts)) words.insert(word);
    }
    return words;
}

}  // namespace varnel
