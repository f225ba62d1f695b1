#pragma once

#include "PasteDesktop.h"
#include "PasteEngine.h"
#include "PasteKeys.h"
#include "PasteScheduler.h"

#include <QString>

#include <functional>
#include <memory>

namespace varnel {

// Puts a corrected text in place of the last paste: as many Shift+Left as
// the paste had characters, one BackSpace, then the new text typed 0.05 s
// later. Once per paste, only into the window that received it and only
// while that window is active. It joins the paste queue, so it never runs
// before its paste has landed.
class RecentPasteReplacer {
public:
    RecentPasteReplacer(PasteEngine& engine, PasteKeys& keys, PasteDesktop& desktop, PasteScheduler& scheduler);

    // answer: true once the new text has been typed, false when nothing was
    // done.
    void replaceRecentPaste(const QString& newText, std::function<void(bool)> answer);

    static constexpr double kTypeAfterDelete = 0.05;

private:
    void run(const QString& newText, const std::function<void(bool)>& answer, PasteQueue::Done done);

    PasteEngine& engine_;
    PasteKeys& keys_;
    PasteDesktop& desktop_;
    PasteScheduler& scheduler_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace varnel
