// The streaming quality probe on the dictation's road: one recordPartial
// must cost the same at the first partial of a session and at the ten
// thousandth (one prefix scan and one edit distance over the diverging
// tails, never the session's history), and endSession at the caps shows
// what the once-per-session figures cost at worst.
//
//   build/bench/benchmark/benchmark_probe_bench
//
// The session: segments of up to 40 words, each partial adding a word or
// rewriting the last one (every third), a final after each segment.

#include "benchmark/StreamingQualityProbe.h"
#include "core/AppLog.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QStringList>
#include <benchmark/benchmark.h>
#include <optional>

using namespace varnel;

namespace {

const char* kWords[] = {"сегодня", "мы", "обсудим", "бюджет", "проекта", "на", "следующий", "год", "и", "план",
                        "работ", "команда", "закончила", "первый", "этап", "в", "срок", "но", "нужно", "уточнить"};
constexpr int kSegmentWords = 40;

struct Quiet {
    Quiet() { AppLog::setDebugPrintFunction([](const QString&) {}); }
};
const Quiet quiet;

// The n-th partial of the session and whether a final follows it.
class Session {
public:
    PartialResult next(bool* finalAfter) {
        ++step_;
        if (step_ % 3 == 0 && !words_.isEmpty()) {
            words_.last() = QString::fromUtf8(kWords[(step_ * 7) % std::size(kWords)]);
        } else {
            words_ << QString::fromUtf8(kWords[step_ % std::size(kWords)]);
        }
        PartialResult p;
        p.text = words_.join(u' ');
        p.isStable = step_ % 5 == 0;
        *finalAfter = words_.size() >= kSegmentWords;
        if (*finalAfter) {
            final_.text = p.text;
            words_.clear();
        }
        return p;
    }
    const FinalResult& final() const { return final_; }

private:
    qint64 step_ = 0;
    QStringList words_;
    FinalResult final_;
};

qint64 clockMs = 0;

void feed(StreamingQualityProbe& probe, Session& session, int partials) {
    for (int i = 0; i < partials; ++i) {
        bool finalAfter = false;
        clockMs += 40;
        probe.recordPartial(session.next(&finalAfter));
        if (finalAfter) {
            probe.recordFinal(session.final());
            probe.markAudioStart();
        }
    }
}

// 1000 recordPartial calls (and the finals between them) after `range(0)`
// partials of the session; from 10,000 on, the caps drop the oldest entry
// on every call. The figure is the time per partial.
void BM_RecordPartial(benchmark::State& state) {
    constexpr int kBlock = 1000;
    // Made and destroyed outside the timing, with the texts.
    std::optional<StreamingQualityProbe> probe;
    std::optional<Session> session;
    std::vector<PartialResult> partials;
    std::vector<bool> finals;
    FinalResult segmentFinal;
    for (auto _ : state) {
        state.PauseTiming();
        probe.reset();
        probe.emplace(nullptr, [] { return clockMs; });
        probe->beginSession(QStringLiteral("rec-bench"));
        probe->markAudioStart();
        session.emplace();
        feed(*probe, *session, int(state.range(0)));
        partials.clear();
        finals.clear();
        for (int i = 0; i < kBlock; ++i) {
            bool finalAfter = false;
            partials.push_back(session->next(&finalAfter));
            finals.push_back(finalAfter);
        }
        segmentFinal = session->final();
        state.ResumeTiming();
        for (int i = 0; i < kBlock; ++i) {
            clockMs += 40;
            probe->recordPartial(partials[size_t(i)]);
            if (finals[size_t(i)]) probe->recordFinal(segmentFinal);
        }
    }
    state.counters["partials"] = double(probe->partials().size());
    state.counters["flicker"] = double(probe->flickerEvents().size());
    state.counters["perPartial"] =
        benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordPartial)->Arg(0)->Arg(1000)->Arg(5000)->Arg(9000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// endSession after a session of `partials` partials, timed alone.
void endSessions(benchmark::State& state, StreamingQualityProbe& probe, int partials) {
    for (auto _ : state) {
        state.PauseTiming();
        probe.beginSession(QStringLiteral("rec-bench"));
        probe.markAudioStart();
        Session session;
        feed(probe, session, partials);
        state.ResumeTiming();
        benchmark::DoNotOptimize(probe.endSession());
    }
}

// endSession with 10,000 partials, stable partials and flicker events and
// 1000 TTFT samples kept.
void BM_EndSessionAtTheCaps(benchmark::State& state) {
    StreamingQualityProbe probe(nullptr, [] { return clockMs; });
    endSessions(state, probe, 70'000);
    state.counters["partials"] = double(probe.partials().size());
    state.counters["stable"] = double(probe.stablePartials().size());
    state.counters["flicker"] = double(probe.flickerEvents().size());
    state.counters["ttft"] = double(probe.ttftSamples().size());
    state.counters["finalChars"] = double(probe.finalText().size());
}
BENCHMARK(BM_EndSessionAtTheCaps)->Unit(benchmark::kMillisecond)->Iterations(5);

// endSession of an ordinary dictation: 60 partials, one final.
void BM_EndSessionOfADictation(benchmark::State& state) {
    StreamingQualityProbe probe(nullptr, [] { return clockMs; });
    endSessions(state, probe, 60);
}
BENCHMARK(BM_EndSessionOfADictation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
