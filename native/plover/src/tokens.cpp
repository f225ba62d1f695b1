/*
 * Reads a token list into two lookups, piece by id and id by piece, and turns generated ids back
 * into text. Loading is all or nothing: a single bad line, a repeat or a lacking control piece
 * rejects the whole list. The ids of the control pieces are looked up once, after the last line,
 * since they may stand anywhere in the file.
 */
#include "tokens.h"

#include "log.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace plover {

namespace {

// Caps the growth of pieces_, which is sized by the largest id: one huge id in the file would
// otherwise demand a huge vector.
constexpr int64_t kMaxTokenId = 1 << 24;
const std::string kWordStart = "\xE2\x96\x81";  // U+2581

// The length test also keeps front() and back() off an empty string.
bool isControlPiece(const std::string& piece) {
    return piece.size() >= 2 && piece.front() == '<' && piece.back() == '>';
}

}  // namespace

std::optional<Tokens> Tokens::load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logLine("tokens: cannot open %s", path);
        return std::nullopt;
    }
    Tokens t;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Accepts files with CRLF line ends, whose carriage return would otherwise become part of
        // the id.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // The id is the last field; the piece is everything before the last
        // blank, blanks of its own included.
        const auto blank = line.find_last_of(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 == line.size()) {
            logLine("tokens: %s:%d is not \"piece id\"", path, lineNo);
            return std::nullopt;
        }
        const std::string piece = line.substr(0, blank);
        const std::string idText = line.substr(blank + 1);
        int64_t id = -1;
        std::size_t used = 0;
        try {
            id = std::stoll(idText, &used);
        } catch (...) {
            // Zero never equals the length of the id text, which is not empty here, so a failed
            // conversion is rejected below. So is "12x", where only 2 of 3 characters are used.
            used = 0;
        }
        if (used != idText.size() || id < 0 || id >= kMaxTokenId) {
            logLine("tokens: %s:%d has a bad id \"%s\"", path, lineNo, idText.c_str());
            return std::nullopt;
        }
        if (static_cast<std::size_t>(id) >= t.pieces_.size()) t.pieces_.resize(static_cast<std::size_t>(id) + 1);
        // An empty slot means a free id, which works because an empty piece was refused above.
        if (!t.pieces_[static_cast<std::size_t>(id)].empty() || t.ids_.count(piece)) {
            logLine("tokens: %s:%d repeats an id or a piece", path, lineNo);
            return std::nullopt;
        }
        t.pieces_[static_cast<std::size_t>(id)] = piece;
        t.ids_.emplace(piece, id);
    }
    // Reaching the end of the file also stops the loop, so only bad() tells a real read error.
    if (in.bad()) {
        logLine("tokens: cannot read %s", path);
        return std::nullopt;
    }
    t.start_ = t.idOf("<|startoftranscript|>");
    t.end_ = t.idOf("<|endoftext|>");
    t.pnc_ = t.idOf("<|pnc|>");
    t.noPnc_ = t.idOf("<|nopnc|>");
    if (t.start_ < 0 || t.end_ < 0 || t.pnc_ < 0 || t.noPnc_ < 0) {
        logLine("tokens: %s lacks a control piece (<|startoftranscript|>, <|endoftext|>, <|pnc|>, <|nopnc|>)", path);
        return std::nullopt;
    }
    return t;
}

int64_t Tokens::idOf(const std::string& piece) const {
    const auto it = ids_.find(piece);
    return it == ids_.end() ? -1 : it->second;
}

std::string Tokens::text(const std::vector<int64_t>& ids) const {
    std::string joined;
    for (int64_t id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= pieces_.size()) continue;
        const std::string& piece = pieces_[static_cast<std::size_t>(id)];
        if (piece.empty() || isControlPiece(piece)) continue;
        joined += piece;
    }
    // Markers are replaced after joining, so one whose bytes are spread over several pieces is
    // still found. "▁Hello▁world" becomes " Hello world" and loses its leading blank below.
    std::string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, kWordStart.size(), kWordStart) == 0) {
            out += ' ';
            i += kWordStart.size();
        } else {
            out += joined[i++];
        }
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

}  // namespace plover
