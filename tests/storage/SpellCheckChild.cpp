// A child process for the spell check's end-with-the-program test: starts one
// check of its argument through the real SpellCheckService (the hunspell
// first on PATH), then runs until the test kills it or writes a line on its
// standard input, which makes it quit the normal way.
//
//   spell_check_child <text>

#include "storage/SpellCheckService.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: spell_check_child <text>\n", stderr);
        return 2;
    }
    SpellCheckService service;
    QFuture<QList<SpellError>> check = service.check(QString::fromLocal8Bit(argv[1]), {});
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::puts("checking");
    std::fflush(stdout);
    return app.exec();
}
