// The token list of a canary model: pieces by id, the ids of the control
// pieces, and the text of a run of generated ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace plover {

class Tokens {
public:
    // Reads "piece id" lines; none (after a "[plover] ..." line) when the file
    // is missing, a line is malformed, an id repeats or a control piece is
    // missing.
    static std::optional<Tokens> load(const char* path);

    // The id of a piece, -1 when the list has none.
    int64_t idOf(const std::string& piece) const;
    // The id of "<|code|>", -1 when the language has no piece.
    int64_t languageId(const std::string& code) const { return idOf("<|" + code + "|>"); }
    std::size_t size() const { return pieces_.size(); }

    int64_t start() const { return start_; }
    int64_t end() const { return end_; }
    int64_t punctuation() const { return pnc_; }
    int64_t noPunctuation() const { return noPnc_; }

    // The pieces joined: control pieces and unknown ids dropped, "▁" read as
    // a blank, blanks trimmed at both ends.
    std::string text(const std::vector<int64_t>& ids) const;

private:
    std::vector<std::string> pieces_;  // by id; empty for an id not in the file
    std::unordered_map<std::string, int64_t> ids_;
    int64_t start_ = -1, end_ = -1, pnc_ = -1, noPnc_ = -1;
};

}  // namespace plover
