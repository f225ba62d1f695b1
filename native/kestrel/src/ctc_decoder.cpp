/*
 * Turns a T x C matrix of per-frame class scores into heap text in one of two ways. The greedy
 * path takes the best class of each frame, merges runs and drops blanks. The beam path
 * renormalises the scores, then carries a set of candidate texts from frame to frame, adding up
 * the probability of alignments that spell the same text and cutting the set to the beam width
 * after each frame. Nothing is kept between calls and the vocabulary is only read, so the caller
 * need only keep the scores and vocabulary alive for the call.
 */
#include "ctc_decoder.h"

#include "log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

char* heapCopy(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Computes log(e^a + e^b) relative to the larger operand, so very small probabilities do not
// underflow: a = b = -1000 gives -1000 + log 2, about -999.31. The early returns matter because
// two negative infinities would otherwise be subtracted from each other and give NaN.
double logAddExp(double a, double b) {
    if (a == kNegInf) return b;
    if (b == kNegInf) return a;
    const double m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

// One candidate text. Its probability is split by whether the latest frame was a blank, because
// repeating last_token lengthens the text only after a blank. Negative infinity stands for
// probability zero, and last_token -1 matches no class index.
struct BeamEntry {
    std::string prefix;
    double log_p_blank = kNegInf;
    double log_p_non_blank = kNegInf;
    double lm_score = 0.0;
    int32_t word_count = 0;
    int32_t last_token = -1;
};

// Ranking score: total log probability plus beta per counted space token, so beta 0.5 and three
// spaces add 1.5. lm_score starts at 0 and is only copied between entries, so a finite alpha
// changes nothing.
double beamScore(const BeamEntry& e, float alpha, float beta) {
    return logAddExp(e.log_p_blank, e.log_p_non_blank) + alpha * e.lm_score +
           static_cast<double>(beta * static_cast<float>(e.word_count));
}

}  // namespace

char* ctc_decode_greedy(const float* log_probs, int T, int C, const ctc_vocab* vocab) {
    if (C < 1 || T < 1 || !log_probs || !vocab) return heapCopy("");
    std::string text;
    // blank_id is only compared here and does not index the row. The frames a, a, blank, a, b give
    // "aab": the second a equals prev, while the blank resets prev so the third a counts as new.
    int prev = vocab->blank_id;
    for (int t = 0; t < T; ++t) {
        const float* row = log_probs + static_cast<size_t>(t) * C;
        int k = 0;
        // The strict comparison keeps the lowest class index on a tie.
        for (int c = 1; c < C; ++c) {
            if (row[c] > row[k]) k = c;
        }
        // A class past the end of the vocabulary adds no text but still becomes prev, so it
        // separates two equal tokens just as a blank does.
        if (k != vocab->blank_id && k != prev && k < vocab->count) text += vocab->tokens[k];
        prev = k;
    }
    return heapCopy(text);
}

char* ctc_decode_beam(const float* log_probs, int T, int C, const ctc_vocab* vocab, void* lm, int beam_width,
                      float alpha, float beta) {
    (void)lm;
    if (C < 1 || T < 1 || !log_probs || !vocab) return heapCopy("");
    const int b = vocab->blank_id;
    // The blank indexes every frame: one outside the model's classes would be
    // read past the row.
    if (b < 0 || b >= C) {
        ctcLogLine("beam search: blank_id=%d вне диапазона классов 0..%d — пустой результат", b, C - 1);
        return heapCopy("");
    }
    if (beam_width < 0) {
        ctcLogLine("beam search: отрицательная ширина луча %d — пустой результат", beam_width);
        return heapCopy("");
    }
    if (beam_width == 0) return heapCopy("");  // no hypothesis survives the first frame

    std::vector<float> lp(static_cast<size_t>(T) * C);
    for (int t = 0; t < T; ++t) {
        const float* row = log_probs + static_cast<size_t>(t) * C;
        float* out = lp.data() + static_cast<size_t>(t) * C;
        // Log-softmax of the row. Subtracting the maximum makes the largest exponent 0, so the sum
        // cannot overflow on finite scores. A row {0, 0} has sum 2 and z = 0.693, giving -0.693
        // for each class.
        const float m = *std::max_element(row, row + C);
        double sum = 0.0;
        for (int c = 0; c < C; ++c) sum += static_cast<double>(std::exp(row[c] - m));
        const double z = m + std::log(sum);
        for (int c = 0; c < C; ++c) out[c] = static_cast<float>(row[c] - z);
    }

    std::vector<BeamEntry> beams(1);
    beams[0].prefix = "";
    // The empty text starts with probability 1 on the blank side, so the first token is taken as
    // new.
    beams[0].log_p_blank = 0.0;
    std::unordered_map<std::string, BeamEntry> next;
    std::vector<std::pair<float, int>> candidates;
    candidates.reserve(static_cast<size_t>(C));
    // Non-blank classes tried per hypothesis: with C = 33 and width 10 it is min(32, 20) = 20. The
    // C - 1 bound keeps the partial sort inside the candidate list, which leaves the blank out.
    const size_t keep = std::min<size_t>(static_cast<size_t>(C - 1), 2 * static_cast<size_t>(beam_width));

    // Adds non-blank probability to text p in the next frame's set. An existing entry keeps its
    // own word count and last token and only gains probability; a new one starts with no blank
    // probability.
    const auto addNonBlank = [&next](const std::string& p, double score, const BeamEntry& h, int32_t words,
                                     int32_t token) {
        auto it = next.find(p);
        if (it != next.end()) {
            it->second.log_p_non_blank = logAddExp(it->second.log_p_non_blank, score);
        } else {
            BeamEntry e;
            e.prefix = p;
            e.log_p_non_blank = score;
            e.lm_score = h.lm_score;
            e.word_count = words;
            e.last_token = token;
            next.emplace(p, std::move(e));
        }
    };

    for (int t = 0; t < T; ++t) {
        const float* row = lp.data() + static_cast<size_t>(t) * C;
        next.clear();
        for (const BeamEntry& h : beams) {
            const double total = logAddExp(h.log_p_blank, h.log_p_non_blank);
            {
                // A blank leaves the text as it is. The entry may already exist, because a shorter
                // hypothesis handled earlier in this frame can have grown into the same text.
                auto it = next.find(h.prefix);
                if (it != next.end()) {
                    it->second.log_p_blank = logAddExp(it->second.log_p_blank, total + row[b]);
                } else {
                    BeamEntry e;
                    e.prefix = h.prefix;
                    e.log_p_blank = total + row[b];
                    e.lm_score = h.lm_score;
                    e.word_count = h.word_count;
                    e.last_token = h.last_token;
                    next.emplace(h.prefix, std::move(e));
                }
            }
            candidates.clear();
            for (int c = 0; c < C; ++c) {
                if (c != b) candidates.emplace_back(row[c], c);
            }
            std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                              candidates.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
            for (size_t i = 0; i < keep; ++i) {
                const int c = candidates[i].second;
                const std::string p = c < vocab->count ? h.prefix + vocab->tokens[c] : h.prefix;
                const int32_t words = c == vocab->space_id ? h.word_count + 1 : h.word_count;
                // With blank probability 0.2, non-blank 0.3 and a token probability of 0.5, text
                // "a" followed by another a gives 0.3 * 0.5 = 0.15 to "a" and 0.2 * 0.5 = 0.10 to
                // "aa".
                if (c == h.last_token) {
                    // A held token: the path that repeats it stays on the same
                    // text, one through a blank starts a new copy of it.
                    addNonBlank(h.prefix, h.log_p_non_blank + row[c], h, h.word_count, c);
                    addNonBlank(p, h.log_p_blank + row[c], h, words, c);
                } else {
                    addNonBlank(p, total + row[c], h, words, c);
                }
            }
        }
        beams.clear();
        beams.reserve(next.size());
        for (auto& kv : next) beams.push_back(std::move(kv.second));
        // Only the best beam_width entries need ordering, since the rest are cut off just below.
        const size_t best = std::min(beams.size(), static_cast<size_t>(beam_width));
        std::partial_sort(beams.begin(), beams.begin() + static_cast<std::ptrdiff_t>(best), beams.end(),
                          [alpha, beta](const BeamEntry& x, const BeamEntry& y) {
                              return beamScore(x, alpha, beta) > beamScore(y, alpha, beta);
                          });
        if (beams.size() > static_cast<size_t>(beam_width)) beams.resize(static_cast<size_t>(beam_width));
    }
    if (beams.empty()) return heapCopy("");
    std::sort(beams.begin(), beams.end(), [alpha, beta](const BeamEntry& x, const BeamEntry& y) {
        return beamScore(x, alpha, beta) > beamScore(y, alpha, beta);
    });
    return heapCopy(beams[0].prefix);
}

void* kenlm_load(const char* path) {
    (void)path;
    ctcLogLine("KenLM не скомпилирован (USE_KENLM не определён)");
    return nullptr;
}

void kenlm_free(void* lm) { (void)lm; }

}  // namespace kestrel
