#include "runtime/InstallCommand.h"

#include <QRegularExpression>

namespace varnel {

QString InstallCommand::displayLine() const {
    QString line = needsRoot ? QStringLiteral("sudo ") : QString();
    line += executable + u' ' + arguments.join(u' ');
    return line;
}

bool InstallCommand::isShellScript() const {
    return executable == u"sh" && arguments.size() == 2 && arguments[0] == u"-c";
}

QString InstallCommand::shellQuote(const QString& word) {
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9@%+=:,./_-]+")));
    if (plain.match(word).hasMatch()) return word;
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString InstallCommand::shellLine() const {
    if (isShellScript()) return arguments[1];
    QStringList words{shellQuote(executable)};
    for (const QString& argument : arguments) words << shellQuote(argument);
    return words.join(u' ');
}

}  // namespace varnel
