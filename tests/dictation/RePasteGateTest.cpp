/*
 * Checks that a replacement text goes out only behind the paste of its own dictation. At every
 * paste note the gate asks its generation provider which dictation was pasted; submit returns a
 * future that carries the sender's answer, or false when the replacement is dropped. One that
 * comes too early is held for up to 2 s on a manually advanced clock, so the wait costs no real
 * time. Drops are recognised by their log line, sends by the list of texts the sender received.
 */
#include "dictation/RePasteGate.h"

#include "core/Async.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;

namespace {

class RePasteGateTest : public ::testing::Test {
protected:
    RePasteGateTest() {
        // The lambda reads the field at the time of the call, so a test moves on to another
        // dictation just by changing generation.
        gate.setGenerationProvider([this] { return generation; });
    }
    // The overlay service sent a paste carrying dictation g's text.
    void pasteSent(int g) {
        // The number has to be set first: notePasteSent takes no argument and asks the provider
        // for it.
        generation = g;
        gate.notePasteSent();
    }
    QString dropLine(int g, const QString& last) const {
        // Whole lines are compared, so both numbers count: dropLine(1, "2") is dictation 1 dropped
        // after the paste of dictation 2.
        return QStringLiteral("[orchestrator] re-paste пропущен: вставка диктовки ") + QString::number(g) +
               QStringLiteral(" не отправлена (последняя ") + last + u')';
    }

    LogCapture logs;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    QStringList replaced;
    bool answer = true;
    int generation = 0;
    // Declared last because its initialiser passes clock on, which must exist by then. answer is
    // read at each send, so a test can change it between two submits.
    RePasteGate gate{[this](const QString& text) {
                         replaced << text;
                         return readyFuture(answer);
                     },
                     clock};
};

TEST_F(RePasteGateTest, AReplacementGoesOutOnlyBehindItsOwnPaste) {
    struct Step {
        enum Kind { paste, submit, advance } kind;
        int value;  // generation, or milliseconds
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        bool sent;
        int heldBeforeEnd;     // replacements still waiting after the steps
        const char* dropLast;  // the "последняя" value of the drop line, none when sent
    };
    // The 1999 and 2000 ms rows pin the limit from both sides: at 1999 ms a paste of 5 still
    // releases the text, at 2000 ms the wait is over and the future ends false.
    const Row rows[] = {
        {"paste g, then re-paste g: sent at once", {{Step::paste, 5}, {Step::submit, 5}}, true, 0, nullptr},
        {"re-paste g, paste g 300 ms later: sent after it",
         {{Step::paste, 4}, {Step::submit, 5}, {Step::advance, 300}, {Step::paste, 5}}, true, 0, nullptr},
        {"re-paste g, paste g at 1999 ms: still sent",
         {{Step::submit, 5}, {Step::advance, 1999}, {Step::paste, 5}}, true, 0, nullptr},
        {"re-paste g, no paste for 2 s: dropped", {{Step::submit, 5}, {Step::advance, 2000}}, false, 0, "нет"},
        {"re-paste g, only an earlier paste within 2 s: dropped",
         {{Step::paste, 4}, {Step::submit, 5}, {Step::advance, 2000}}, false, 0, "4"},
        {"paste g+1 before re-paste g: dropped", {{Step::paste, 5}, {Step::paste, 6}, {Step::submit, 5}}, false, 0, "6"},
        {"re-paste g held, then paste g+1: dropped at once",
         {{Step::submit, 5}, {Step::advance, 100}, {Step::paste, 6}}, false, 0, "6"},
        {"re-paste g held, nothing else yet", {{Step::submit, 5}, {Step::advance, 1999}}, false, 1, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A clock, gate and text list per row keep a noted paste or a running hold out of the next
        // row; only the log is shared, hence the clear below.
        auto localClock = std::make_shared<ManualEngineClock>();
        QStringList sentTexts;
        int g = 0;
        RePasteGate local(
            [&sentTexts](const QString& text) {
                sentTexts << text;
                return readyFuture(true);
            },
            localClock);
        local.setGenerationProvider([&g] { return g; });
        logs.clear();
        QFuture<bool> result;
        for (const Step& s : r.steps) {
            switch (s.kind) {
            case Step::paste:
                g = s.value;
                local.notePasteSent();
                break;
            case Step::submit:
                EXPECT_TRUE(sentTexts.isEmpty());
                result = local.submit(QStringLiteral("corrected text"), s.value);
                break;
            case Step::advance:
                localClock->advance(std::chrono::milliseconds(s.value));
                EXPECT_TRUE(sentTexts.isEmpty()) << "nothing goes out while it waits";
                break;
            }
        }
        EXPECT_EQ(local.heldCount(), r.heldBeforeEnd);
        if (r.heldBeforeEnd > 0) {
            EXPECT_FALSE(result.isFinished());
            EXPECT_TRUE(logs.matching(QStringLiteral("re-paste")).isEmpty());
            // Awaiting the result here would run into the time-out, since nothing moves this row's
            // clock any further.
            continue;
        }
        EXPECT_EQ(awaitFuture(result, 5000), r.sent);
        EXPECT_EQ(sentTexts, r.sent ? QStringList{QStringLiteral("corrected text")} : QStringList{});
        if (r.dropLast) {
            EXPECT_EQ(logs.matching(QStringLiteral("re-paste")), QStringList{dropLine(5, QString::fromUtf8(r.dropLast))});
        } else {
            EXPECT_TRUE(logs.matching(QStringLiteral("re-paste")).isEmpty());
        }
        EXPECT_EQ(localClock->activeTimers(), 0) << "no hold timer is left behind";
    }
}

TEST_F(RePasteGateTest, TheReplacementsAnswerReachesTheCaller) {
    answer = false;
    pasteSent(2);
    EXPECT_FALSE(awaitFuture(gate.submit(QStringLiteral("x"), 2), 5000)) << "the shell refused the replacement";

    answer = true;
    QFuture<bool> held = gate.submit(QStringLiteral("y"), 3);
    pasteSent(3);
    EXPECT_TRUE(awaitFuture(held, 5000));
    EXPECT_EQ(replaced, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
}

TEST_F(RePasteGateTest, AFailingReplacementFailsItsFutureAndTheGateGoesOn) {
    // The sender throws instead of returning a failed future; the gate has to turn that into an
    // exception of the caller's future.
    RePasteGate failing([](const QString&) -> QFuture<bool> { throw std::runtime_error("window channel gone"); },
                        clock);
    failing.setGenerationProvider([this] { return generation; });
    generation = 1;
    failing.notePasteSent();
    EXPECT_THROW(awaitFuture(failing.submit(QStringLiteral("x"), 1), 5000), std::runtime_error);
    // This time the throwing send is set off by the paste note, and the exception must still land
    // in the held future and not escape from notePasteSent.
    QFuture<bool> held = failing.submit(QStringLiteral("y"), 2);
    generation = 2;
    failing.notePasteSent();
    EXPECT_THROW(awaitFuture(held, 5000), std::runtime_error);
}

TEST_F(RePasteGateTest, EachHeldReplacementWaitsForItsOwnDictation) {
    // Dictation 1 was stopped without a paste; dictation 2's paste goes out
    // while both replacements wait.
    QFuture<bool> first = gate.submit(QStringLiteral("one"), 1);
    clock->advance(500ms);
    QFuture<bool> second = gate.submit(QStringLiteral("two"), 2);
    // One paste settles both: dictation 1 is now behind the last paste and is dropped, dictation 2
    // matches and is sent.
    pasteSent(2);
    EXPECT_FALSE(awaitFuture(first, 5000));
    EXPECT_TRUE(awaitFuture(second, 5000));
    EXPECT_EQ(replaced, QStringList{QStringLiteral("two")});
    EXPECT_EQ(logs.matching(QStringLiteral("re-paste")), QStringList{dropLine(1, QStringLiteral("2"))});
}

TEST_F(RePasteGateTest, WithoutAProviderNoPasteIsNoted) {
    RePasteGate bare([](const QString&) { return readyFuture(true); }, clock);
    // Without a provider the gate cannot tell which dictation was pasted, so the last paste stays
    // empty.
    bare.notePasteSent();
    EXPECT_FALSE(bare.lastPasteSent().has_value());
    pasteSent(7);
    EXPECT_EQ(gate.lastPasteSent(), 7);
}

}  // namespace
