// The model file walk run before whisper.cpp reads a file. whisper.cpp trusts
// the sizes it reads (an unmapped type field, a garbage length or a cut
// record end the process), so every size is checked against the file first.
#include "heron_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace heron {

namespace {

// Walks a model file once from front to back, compares it with what its own header calls for, and
// returns the first mismatch as a Russian text, or nullopt when everything fits. A Walker bounds
// each read and skip by the file size. The hparams must pass their ranges before expectedTensors
// runs, because they set the shapes and layer counts of its table. Tensor records are then ticked
// off in that table, so an entry left unticked at the end is a missing tensor. Weight data is
// stepped over, so its values are not examined.
constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kQuantVersionFactor = 1000;

// Data is stored in blocks: blockValues values take blockBytes bytes. For q5_0, 64 values are 2
// blocks, so 44 bytes.
struct TypeSize {
    int32_t type;
    int64_t blockValues;
    int64_t blockBytes;
};
// The ggml tensor types a whisper model can hold.
constexpr TypeSize kTensorTypes[] = {
    {0, 1, 4},      // f32
    {1, 1, 2},      // f16
    {2, 32, 18},    // q4_0
    {3, 32, 20},    // q4_1
    {6, 32, 22},    // q5_0
    {7, 32, 24},    // q5_1
    {8, 32, 34},    // q8_0
    {10, 256, 84},  // q2_K
    {11, 256, 110}, // q3_K
    {12, 256, 144}, // q4_K
    {13, 256, 176}, // q5_K
    {14, 256, 210}, // q6_K
    {30, 1, 2},     // bf16
};
// Model type fields (modulo the quantisation version) that ggml maps to a
// tensor type, with that type; whisper.cpp aborts on any other field.
constexpr int32_t kModelTypes[][2] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {7, 8},   {8, 6},  {9, 7},
                                      {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {24, 30}};
constexpr int32_t kF32 = 0;
constexpr int32_t kF16 = 1;

// Returns a pointer into the static table, or nullptr for a type it lacks; the caller must test
// that before using the sizes.
const TypeSize* tensorType(int32_t type) {
    for (const TypeSize& t : kTensorTypes) {
        if (t.type == type) return &t;
    }
    return nullptr;
}

// The tensor type of a model type field, or -1.
int32_t matrixType(int32_t ftype) {
    // The remainder of a negative number can be 0, so -1000 would otherwise pass as f32.
    if (ftype < 0) return -1;
    // The thousands hold the quantisation version: 2008 gives base 8, which maps to tensor type 6
    // (q5_0).
    const int32_t base = ftype % kQuantVersionFactor;
    for (const auto& t : kModelTypes) {
        if (t[0] == base) return t[1];
    }
    return -1;
}

// One table entry: ne lists the row length first and leaves out trailing dimensions of 1; seen is
// set once the walk meets the tensor.
struct Expected {
    std::vector<int32_t> ne;
    int32_t type;
    bool seen = false;
};

// The tensors whisper.cpp creates for these hparams, with their ggml shapes
// and types. A file that differs in any of them is one whisper.cpp refuses
// only after it allocated the weights, which it then never frees.
std::map<std::string, Expected> expectedTensors(const int32_t* hp, int32_t wtype) {
    // The indexes follow the order of the fields in the file. The head counts, hp[3] and hp[7],
    // are left out because no shape depends on them.
    const int32_t nVocab = hp[0], nAudioCtx = hp[1], na = hp[2], nAudioLayer = hp[4], nTextCtx = hp[5],
                  nt = hp[6], nTextLayer = hp[8], nMels = hp[9];
    std::map<std::string, Expected> t;
    auto add = [&](const std::string& name, std::vector<int32_t> ne, int32_t type) { t[name] = {std::move(ne), type}; };
    add("encoder.positional_embedding", {na, nAudioCtx}, kF32);
    add("encoder.conv1.weight", {3, nMels, na}, kF16);
    // The leading 1 matters: {1, na} and {na} are different shapes once both are padded to four
    // dimensions.
    add("encoder.conv1.bias", {1, na}, kF32);
    add("encoder.conv2.weight", {3, na, na}, kF16);
    add("encoder.conv2.bias", {1, na}, kF32);
    add("encoder.ln_post.weight", {na}, kF32);
    add("encoder.ln_post.bias", {na}, kF32);
    add("decoder.positional_embedding", {nt, nTextCtx}, kF32);
    add("decoder.token_embedding.weight", {nt, nVocab}, wtype);
    add("decoder.ln.weight", {nt}, kF32);
    add("decoder.ln.bias", {nt}, kF32);
    // The key projection has a weight but no bias, so one attention adds seven tensors.
    auto attention = [&](const std::string& p, int32_t n) {
        for (const char* part : {"query", "key", "value", "out"}) add(p + "." + part + ".weight", {n, n}, wtype);
        for (const char* part : {"query", "value", "out"}) add(p + "." + part + ".bias", {n}, kF32);
    };
    auto block = [&](const std::string& p, int32_t n, bool cross) {
        add(p + ".attn_ln.weight", {n}, kF32);
        add(p + ".attn_ln.bias", {n}, kF32);
        attention(p + ".attn", n);
        if (cross) {
            add(p + ".cross_attn_ln.weight", {n}, kF32);
            add(p + ".cross_attn_ln.bias", {n}, kF32);
            attention(p + ".cross_attn", n);
        }
        add(p + ".mlp_ln.weight", {n}, kF32);
        add(p + ".mlp_ln.bias", {n}, kF32);
        // With n at most 65536, 4 * n is at most 262144, which fits int32_t and the walk's limit
        // on a dimension.
        add(p + ".mlp.0.weight", {n, 4 * n}, wtype);
        add(p + ".mlp.0.bias", {4 * n}, kF32);
        add(p + ".mlp.2.weight", {4 * n, n}, wtype);
        add(p + ".mlp.2.bias", {n}, kF32);
    };
    // An encoder block adds 15 tensors and a decoder block 24, besides the 11 outside the blocks:
    // 4 layers of each make 11 + 60 + 96 = 167.
    for (int32_t i = 0; i < nAudioLayer; ++i) block("encoder.blocks." + std::to_string(i), na, false);
    for (int32_t i = 0; i < nTextLayer; ++i) block("decoder.blocks." + std::to_string(i), nt, true);
    return t;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Borrows the file, which must stand at its start and outlive the walker. After a failed call the
// stream may have moved while pos_ has not, so the walk has to end there.
class Walker {
public:
    Walker(std::FILE* f, int64_t size) : f_(f), size_(size) {}

    int64_t left() const { return size_ - pos_; }

    bool read(void* out, int64_t n) {
        // Comparing with left() instead of adding n to pos_ keeps a huge length from overflowing
        // the sum.
        if (n < 0 || n > left()) return false;
        if (std::fread(out, 1, static_cast<size_t>(n), f_) != static_cast<size_t>(n)) return false;
        pos_ += n;
        return true;
    }
    bool readI32(int32_t& v) { return read(&v, 4); }
    bool skip(int64_t n) {
        // Seeking past the end of a file succeeds, so this test is what catches a cut record.
        if (n < 0 || n > left()) return false;
        if (fseeko(f_, static_cast<off_t>(n), SEEK_CUR) != 0) return false;
        pos_ += n;
        return true;
    }

private:
    std::FILE* f_;
    int64_t size_;
    int64_t pos_ = 0;
};

bool inRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

std::optional<std::string> modelFileProblem(const char* path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return std::string("файл не открывается: ") + std::strerror(errno);
    struct stat st {};
    // A directory or pipe has no usable size to bound the walk. The open handle is queried, so the
    // size belongs to the very file being read.
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return std::string("не обычный файл");
    if (st.st_size == 0) return std::string("пустой файл");
    Walker w(file.get(), st.st_size);

    uint32_t magic = 0;
    if (!w.read(&magic, 4) || magic != kMagic) return std::string("нет сигнатуры ggml");

    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype.
    int32_t hp[11];
    if (!w.read(hp, sizeof hp)) return std::string("гиперпараметры обрезаны");
    static const char* const names[] = {"n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head",
                                        "n_audio_layer", "n_text_ctx", "n_text_state", "n_text_head",
                                        "n_text_layer", "n_mels"};
    static const int32_t limits[] = {1 << 20, 1 << 16, 1 << 16, 1024, 1024, 1 << 16, 1 << 16, 1024, 1024, 1024};
    for (int i = 0; i < 10; ++i) {
        // The lower bound of 1 also keeps the head counts from being zero divisors below. The type
        // field, hp[10], is left to matrixType.
        if (!inRange(hp[i], 1, limits[i])) {
            return std::string("гиперпараметр ") + names[i] + " = " + std::to_string(hp[i]) + " вне диапазона";
        }
    }
    if (hp[2] % hp[3] != 0 || hp[6] % hp[7] != 0) return std::string("размер состояния не делится на число голов");
    const int32_t wtype = matrixType(hp[10]);
    if (wtype < 0) return "тип весов " + std::to_string(hp[10]) + " не поддерживается";

    int32_t nMel = 0, nFft = 0;
    if (!w.readI32(nMel) || !w.readI32(nFft)) return std::string("блок мел-фильтров обрезан");
    if (!inRange(nMel, 1, 1024) || !inRange(nFft, 1, 1 << 16)) {
        return "блок мел-фильтров " + std::to_string(nMel) + "x" + std::to_string(nFft) + " вне диапазона";
    }
    if (!w.skip(int64_t{4} * nMel * nFft)) return std::string("блок мел-фильтров обрезан");

    int32_t nTokens = 0;
    if (!w.readI32(nTokens)) return std::string("словарь обрезан");
    // A vocabulary shorter than n_vocab passes, even an empty one; a longer one is refused.
    if (!inRange(nTokens, 0, hp[0])) return "словарь на " + std::to_string(nTokens) + " токенов вне диапазона";
    for (int32_t i = 0; i < nTokens; ++i) {
        // Unsigned, so a garbage length of 0xFFFFFFFF widens to 4294967295 rather than -1. A token
        // of length 0 is accepted.
        uint32_t len = 0;
        if (!w.read(&len, 4) || !w.skip(static_cast<int64_t>(len))) {
            return "словарь обрезан (токен " + std::to_string(i) + ")";
        }
    }

    std::map<std::string, Expected> expected = expectedTensors(hp, wtype);
    int tensors = 0;
    // The file must end exactly after a record: stray bytes are taken for another header and
    // refused.
    while (w.left() > 0) {
        const std::string at = "тензор " + std::to_string(tensors);
        int32_t head[3];  // n_dims, name length, type
        if (!w.read(head, sizeof head)) return "заголовок тензора обрезан (" + at + ")";
        const int32_t nDims = head[0], nameLen = head[1], type = head[2];
        if (!inRange(nDims, 1, 4)) return "число измерений " + std::to_string(nDims) + " (" + at + ")";
        if (!inRange(nameLen, 1, 256)) return "длина имени " + std::to_string(nameLen) + " (" + at + ")";
        const TypeSize* ts = tensorType(type);
        if (ts == nullptr) return "тип тензора " + std::to_string(type) + " (" + at + ")";
        int32_t ne[4] = {1, 1, 1, 1};
        if (!w.read(ne, int64_t{4} * nDims)) return "заголовок тензора обрезан (" + at + ")";
        int64_t count = 1;
        for (int i = 0; i < nDims; ++i) {
            if (!inRange(ne[i], 1, 1 << 24)) return "размер " + std::to_string(ne[i]) + " (" + at + ")";
            count *= ne[i];
            if (count > (int64_t{1} << 40)) return "размер тензора вне диапазона (" + at + ")";
        }
        // Blocks do not span rows, so a row of 384 fits q5_0 (12 blocks of 32) but not q4_K
        // (blocks of 256).
        if (ne[0] % ts->blockValues != 0) return "строка не делится на блоки типа (" + at + ")";
        std::string name(static_cast<size_t>(nameLen), '\0');
        if (!w.read(name.data(), nameLen)) return "заголовок тензора обрезан (" + at + ")";
        // A 384 x 384 q5_0 tensor has 147456 values, 4608 blocks, 101376 bytes. The skip comes
        // before the name lookup, so a cut record is reported as cut even if its name is unknown.
        if (!w.skip(count / ts->blockValues * ts->blockBytes)) return "данные тензора обрезаны (" + name + ")";
        auto it = expected.find(name);
        if (it == expected.end()) return "лишний тензор " + name;
        Expected& e = it->second;
        if (e.seen) return "тензор " + name + " записан дважды";
        e.seen = true;
        // whisper.cpp compares four dimensions, the missing ones being 1.
        std::vector<int32_t> want = e.ne;
        // Padding a copy makes {384} into {384, 1, 1, 1}, so a record written as 384 or as 384 x 1
        // matches alike.
        want.resize(4, 1);
        if (std::vector<int32_t>(ne, ne + 4) != want) return "тензор " + name + " другой формы";
        if (type != e.type) return "тензор " + name + " типа " + std::to_string(type) + " вместо " + std::to_string(e.type);
        ++tensors;
    }
    // Gives a file that ends after its vocabulary its own message, instead of the name of the
    // first missing tensor.
    if (tensors == 0) return std::string("нет ни одного тензора");
    // The map is sorted, so the tensor named is the first missing one by name, not by file order.
    for (const auto& [name, e] : expected) {
        if (!e.seen) return "нет тензора " + name;
    }
    return std::nullopt;
}

}  // namespace heron
