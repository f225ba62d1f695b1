// Writes preferences into the store the program reads at start-up, under the
// current environment's config folder (XDG_CONFIG_HOME):
//   varnel_e2e_prefs KEY=bool:true KEY=string:TEXT KEY=int:N ...
// Exit status 0 once the file holds them all, 2 on a malformed argument, 1
// when the store refuses a value or the file cannot be written.
#include "core/settings/PreferencesStore.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto store = PreferencesStore::openDefault();
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (const QString& arg : args) {
        const qsizetype eq = arg.indexOf(u'=');
        const qsizetype colon = arg.indexOf(u':', eq + 1);
        if (eq <= 0 || colon < 0) {
            std::fprintf(stderr, "varnel_e2e_prefs: expected KEY=TYPE:VALUE, got %s\n", qPrintable(arg));
            return 2;
        }
        const QString key = arg.left(eq);
        const QString type = arg.mid(eq + 1, colon - eq - 1);
        const QString value = arg.mid(colon + 1);
        bool taken = false;
        if (type == QStringLiteral("bool") && (value == QStringLiteral("true") || value == QStringLiteral("false"))) {
            taken = store->setBool(key, value == QStringLiteral("true")).result();
        } else if (type == QStringLiteral("string")) {
            taken = store->setString(key, value).result();
        } else if (type == QStringLiteral("int")) {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok) {
                std::fprintf(stderr, "varnel_e2e_prefs: not an integer: %s\n", qPrintable(arg));
                return 2;
            }
            taken = store->setInt(key, n).result();
        } else {
            std::fprintf(stderr, "varnel_e2e_prefs: unknown type or value in %s\n", qPrintable(arg));
            return 2;
        }
        if (!taken) {
            std::fprintf(stderr, "varnel_e2e_prefs: the store refused %s\n", qPrintable(key));
            return 1;
        }
    }
    if (!store->flush(10000)) {
        std::fprintf(stderr, "varnel_e2e_prefs: %s was not written\n", qPrintable(store->filePath()));
        return 1;
    }
    std::printf("%s\n", qPrintable(store->filePath()));
    return 0;
}
