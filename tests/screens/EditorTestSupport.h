#pragma once

#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/SpellCheckService.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QPromise>
#include <memory>

namespace varnel::test {

// A spell check the test answers by hand: every check is noted with its
// text and ignore set and waits until the test completes it.
class ScriptedSpellCheck : public SpellCheckService {
public:
    struct Call {
        QString text;
        QSet<QString> ignore;
        std::shared_ptr<QPromise<QList<SpellError>>> promise;
    };
    QFuture<QList<SpellError>> check(const QString& text, const QSet<QString>& ignore) override {
        auto promise = std::make_shared<QPromise<QList<SpellError>>>();
        promise->start();
        calls.append({text, ignore, promise});
        return promise->future();
    }
    void answer(int call, const QList<SpellError>& errors) {
        calls[call].promise->addResult(errors);
        calls[call].promise->finish();
    }
    QList<Call> calls;
};

// The marks a real check would give for each occurrence of the words.
inline QList<SpellError> marksOf(const QString& text, const QStringList& words, const QStringList& suggestions = {}) {
    QList<SpellError> out;
    for (const QString& w : words) {
        for (qsizetype at = text.indexOf(w); at >= 0; at = text.indexOf(w, at + w.size())) {
            out.append({static_cast<int>(at), static_cast<int>(w.size()), w, suggestions});
        }
    }
    std::sort(out.begin(), out.end(), [](const SpellError& a, const SpellError& b) { return a.offset < b.offset; });
    return out;
}

// A real term dictionary over <data>/transcriptions.db of a sandboxed user.
struct TermDictionaryOnDisk {
    TermDictionaryOnDisk() {
        QDir().mkpath(AppPaths::dataDir());
        repo = std::make_shared<TermRepo>(std::make_shared<LinuxPaths>());
        dictionary = std::make_shared<TermDictionary>(repo);
    }
    // The dictionary as the next start of the program sees it.
    std::shared_ptr<TermDictionary> restarted() {
        auto next = std::make_shared<TermDictionary>(repo);
        awaitFuture(next->init());
        return next;
    }
    UserDirsSandbox sandbox;
    std::shared_ptr<TermRepo> repo;
    std::shared_ptr<TermDictionary> dictionary;
};

}  // namespace varnel::test
