#pragma once

#include <QFuture>
#include <QString>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace varnel {

class EngineClock;
class EngineTimer;

// Ties the corrector's late replacement of a pasted text to that dictation's
// own paste. Every dictation carries a number; the overlay service notes
// each finishRecordingAndPaste it sends (the provider says whose text it
// carried). A replacement for dictation g goes out at once when the last
// paste sent was g's, waits up to 2 s for g's paste when none of g or later
// was sent yet, and is dropped otherwise, so it never rewrites another
// dictation's text. Main loop only.
class RePasteGate {
public:
    using ReplaceFunction = std::function<QFuture<bool>(const QString&)>;
    using GenerationProvider = std::function<int()>;
    static constexpr std::chrono::milliseconds kHoldLimit{2000};

    // The clock runs the hold timers (the system clock when none is given;
    // tests drive a manual one).
    explicit RePasteGate(ReplaceFunction replace, std::shared_ptr<EngineClock> clock = {});
    ~RePasteGate();
    RePasteGate(const RePasteGate&) = delete;
    RePasteGate& operator=(const RePasteGate&) = delete;

    // The number of the dictation whose text the next paste carries.
    void setGenerationProvider(GenerationProvider provider);
    // A paste was sent with the provider's current dictation: releases a
    // replacement held for it and drops those held for earlier dictations.
    void notePasteSent();
    // Hands a replacement for dictation `generation` to the gate. The future
    // gives the replacement's answer once sent, false when it was dropped.
    QFuture<bool> submit(const QString& text, int generation);

    // The number of the last paste noted; none before the first.
    std::optional<int> lastPasteSent() const { return lastPasteSent_; }
    // Replacements waiting for their paste.
    int heldCount() const { return static_cast<int>(held_.size()); }

private:
    struct Held;
    QFuture<bool> send(const QString& text);
    void release(std::list<std::shared_ptr<Held>>::iterator it, bool send);
    void drop(int generation);

    ReplaceFunction replace_;
    std::shared_ptr<EngineClock> clock_;
    GenerationProvider provider_;
    std::optional<int> lastPasteSent_;
    std::list<std::shared_ptr<Held>> held_;
};

}  // namespace varnel
