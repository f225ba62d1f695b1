/*
 * Renders a command as text in two forms: a plain line for reading, and a line that a POSIX shell
 * splits back into the same words.
 */
#include "runtime/InstallCommand.h"

#include <QRegularExpression>

namespace varnel {

QString InstallCommand::displayLine() const {
    QString line = needsRoot_ ? QStringLiteral("sudo ") : QString();
    line += executable_ + u' ' + arguments_.join(u' ');
    return line;
}

QString InstallCommand::shellQuote(const QString& word) {
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9@%+=:,./_-]+")));
    if (plain.match(word).hasMatch()) return word;
    QString quoted = word;
    // A single-quoted string cannot contain a quote, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString InstallCommand::shellLine() const {
    // The script is already shell text; quoting it would make it a single word.
    if (isJoined()) return arguments_[1];
    QStringList words{shellQuote(executable_)};
    for (const QString& argument : arguments_) words << shellQuote(argument);
    return words.join(u' ');
}

}  // namespace varnel
