/*
 * Turns a model's answer into a dated note. apply looks for a title line, keeps what follows it as
 * the body and strips Markdown marks from that, while titleOf shortens the title and stamp formats
 * the date. The patterns are shared by the calls through one function-local object.
 */
#include "llm/NoteHeader.h"

#include <QLocale>
#include <QRegularExpression>

namespace varnel {

namespace {
struct HeaderPatterns {
    const QRegularExpression title{QStringLiteral(R"(^\s*ЗАГОЛОВОК\s*:\s*(.+?)\s*$)"),
                                   QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption};
    const QRegularExpression boldLine{QStringLiteral(R"(^\s*\*\*([^*\n]+)\*\*\s*$)"), QRegularExpression::MultilineOption};
    const QRegularExpression headingMarks{QStringLiteral(R"(^\s{0,3}#{1,6}\s*)"), QRegularExpression::MultilineOption};
    const QRegularExpression bullets{QStringLiteral(R"(^\s*[-*•]\s+)"), QRegularExpression::MultilineOption};
    const QRegularExpression blankRuns{QStringLiteral(R"(\n{3,})")};
    const QRegularExpression spaces{QStringLiteral(R"(\s+)")};
    const QRegularExpression titleQuotes{QStringLiteral(R"(^["«_*]+|["»_*]+$)")};
};

// The patterns are compiled on the first call and then reused; initialisation of a local static is
// thread-safe.
const HeaderPatterns& headerPatterns() {
    static const HeaderPatterns p;
    return p;
}

QString titleOf(const QString& captured) {
    const HeaderPatterns& p = headerPatterns();
    QString t = captured.trimmed();
    t.replace(p.spaces, QStringLiteral(" "));
    t = t.trimmed();
    // The pattern is anchored to both ends, so the trim has to come first; quotes inside the title
    // stay.
    t.remove(p.titleQuotes);
    t = t.trimmed();
    const QStringList words = t.split(u' ');
    // Seven words "a b c d e f g" become "a b c d e f…".
    if (words.size() > 6) t = words.mid(0, 6).join(u' ') + QStringLiteral("…");
    // Both limits can apply: six long words still over 60 characters are cut again, which also
    // drops the first ellipsis, so the result has at most 61.
    if (t.size() > 60) {
        QString cut = t.left(60);
        while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
        t = cut + QStringLiteral("…");
    }
    return t;
}
}  // namespace

QString NoteHeader::stamp(const QDateTime& when, const QString& languageCode) {
    const QLocale locale(languageCode == QLatin1String("ru") ? QLocale::Russian : QLocale::English,
                         languageCode == QLatin1String("ru") ? QLocale::Russia : QLocale::UnitedStates);
    return locale.toString(when, QStringLiteral("d MMMM yyyy, HH:mm"));
}

QString NoteHeader::apply(const QString& answer, const QString& languageCode, const QDateTime& now) {
    const HeaderPatterns& p = headerPatterns();
    const QRegularExpressionMatch m = p.title.match(answer);
    // The body starts after the title line, so text the model wrote before that line is dropped
    // too.
    QString body = m.hasMatch() ? answer.mid(m.capturedEnd()) : answer;
    body = body.trimmed();
    // Only a line that is bold as a whole loses its asterisks; "a **b** c" stays as it is.
    body.replace(p.boldLine, QStringLiteral("\\1"));
    body.remove(p.headingMarks);
    body.remove(p.bullets);
    body.replace(p.blankRuns, QStringLiteral("\n\n"));
    body = body.trimmed();
    const QString title = m.hasMatch() ? titleOf(m.captured(1)) : QString();
    QString out = QStringLiteral("_") + stamp(now, languageCode);
    // The title can be empty even after a match, for example when it held only quotes or
    // asterisks; the header is then the date alone.
    if (!title.isEmpty()) out += QStringLiteral(" — ") + title;
    return out + QStringLiteral("_\n\n") + body;
}

}  // namespace varnel
