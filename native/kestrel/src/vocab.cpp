/*
 * Turns a JSON vocabulary file into a heap-allocated C structure by scanning the text for quotes
 * and brackets, without a JSON parser. The whole file is read first; the blank index and the array
 * bounds are found in it, the quoted strings are unescaped into a temporary vector, and only a
 * non-empty vector is copied into the C arrays. Exceptions from the C++ containers stop at the
 * public loader, which turns them into NULL. A loaded vocabulary belongs to the caller and goes
 * back through the matching free function.
 */
#include "vocab.h"

#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kestrel {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Three bytes are the longest form needed, since the caller builds cp from four hex digits and it
// cannot exceed 0xFFFF. For example 0x2581 becomes E2 96 81.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The characters between two quotes with their escapes decoded.
std::string unescape(const char* s, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        const char c = s[i];
        if (c != '\\' || i + 1 >= len) {
            out += c;  // also a backslash as the last character
            continue;
        }
        const char e = s[i + 1];
        if (e == 'n') {
            out += '\n';
            ++i;
        } else if (e == 't') {
            out += '\t';
            ++i;
        } else if (e == 'u') {
            // At least one character follows the backslash here, so i + 2 is at most len and the
            // unsigned subtraction cannot wrap.
            if (len - (i + 2) < 4) {
                ++i;  // the backslash is dropped, the rest stays as written
                out += 'u';
                continue;
            }
            unsigned cp = 0;
            bool hex = true;
            for (size_t k = 0; k < 4; ++k) {
                const int d = hexDigit(s[i + 2 + k]);
                if (d < 0) hex = false;
                cp = cp * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
            }
            // A non-hex digit makes the sequence plain text: only the backslash goes, and the
            // characters after the u are read again as ordinary input.
            if (!hex) {
                ++i;
                out += 'u';
                continue;
            }
            appendUtf8(out, cp);
            i += 5;
        } else {
            // The character after the backslash stands for itself, which covers an escaped quote
            // and an escaped backslash.
            out += e;
            ++i;
        }
    }
    return out;
}

}  // namespace

namespace {

ctc_vocab* loadVocab(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        ctcLogLine("Не удалось открыть словарь: %s", path ? path : "(null)");
        return nullptr;
    }
    std::string text;
    {
        // The owner closes the file even if growing the text throws.
        const std::unique_ptr<FILE, int (*)(FILE*)> file(f, &std::fclose);
        char chunk[65536];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, got);
    }

    int blank = 0;
    const size_t key = text.find("\"blank_id\"");
    const bool hasKey = key != std::string::npos;
    if (hasKey) {
        // The search starts after the ten characters of the quoted key. Without a colon blank
        // stays 0, and the lookup by token name below is off all the same, because the key was
        // present.
        const size_t colon = text.find(':', key + 10);
        if (colon != std::string::npos) blank = std::atoi(text.c_str() + colon + 1);
    }

    const size_t open = text.find('[');
    // The last bracket is taken so that a token containing ']' does not cut the array short. Each
    // quoted string between the two bounds becomes a token, so only one flat array may lie there.
    const size_t close = text.rfind(']');
    if (open == std::string::npos || close == std::string::npos) {
        ctcLogLine("Невалидный формат словаря");
        return nullptr;
    }
    if (!(open + 1 < close)) {
        ctcLogLine("Словарь пуст");
        return nullptr;
    }

    std::vector<std::string> tokens;
    size_t pos = open + 1;
    while (pos < close) {
        const size_t q = text.find('"', pos);
        if (q == std::string::npos || q >= close) break;
        size_t end = std::string::npos;
        for (size_t k = q + 1; k < close; ++k) {
            if (text[k] == '"' && text[k - 1] != '\\') {
                end = k;
                break;
            }
        }
        if (end == std::string::npos) {
            // A string without a closing quote is kept up to the array's end and is the last
            // token.
            tokens.push_back(unescape(text.data() + q + 1, close - (q + 1)));
            break;
        }
        tokens.push_back(unescape(text.data() + q + 1, end - (q + 1)));
        pos = end + 1;
    }

    int space = -1;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        // Token names decide the blank only when the file has no blank_id key. For both blank and
        // space a later match replaces an earlier one.
        if (!hasKey && (t == "<blank>" || t == "<pad>" || t == "<blk>")) blank = static_cast<int>(i);
        if (t == " " || t == "\xE2\x96\x81") space = static_cast<int>(i);
    }
    if (tokens.empty()) {
        ctcLogLine("Словарь пуст");
        return nullptr;
    }

    auto* v = static_cast<ctc_vocab*>(std::calloc(1, sizeof(ctc_vocab)));
    if (!v) return nullptr;
    // Zeroed pointers, with count set before the copying starts, let ctc_vocab_free clean up a
    // half-filled array: freeing a null entry does nothing.
    v->tokens = static_cast<char**>(std::calloc(tokens.size(), sizeof(char*)));
    if (!v->tokens) {
        std::free(v);
        return nullptr;
    }
    v->count = static_cast<int32_t>(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        v->tokens[i] = static_cast<char*>(std::malloc(tokens[i].size() + 1));
        if (!v->tokens[i]) {
            ctc_vocab_free(v);
            return nullptr;
        }
        std::memcpy(v->tokens[i], tokens[i].c_str(), tokens[i].size() + 1);
    }
    v->blank_id = blank;
    v->space_id = space;
    ctcLogLine("Словарь загружен: %d токенов, blank=%d, space=%d", v->count, v->blank_id, v->space_id);
    return v;
}

}  // namespace

ctc_vocab* ctc_vocab_load(const char* path) {
    try {
        return loadVocab(path);
    } catch (...) {
        logCaught(__func__);
        return nullptr;
    }
}

void ctc_vocab_free(ctc_vocab* vocab) {
    if (!vocab) return;
    if (vocab->tokens) {
        for (int32_t i = 0; i < vocab->count; ++i) std::free(vocab->tokens[i]);
        std::free(vocab->tokens);
    }
    std::free(vocab);
}

}  // namespace kestrel
