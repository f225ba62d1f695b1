// The values of the built-in model catalogue: the rows, their component
// files, the licences, the voice-activity model and the engine descriptions.

#include "runtime/ModelCatalog.h"

#include "runtime/BundledModelSizes.h"
#include "runtime/RuntimeEndpoints.h"

#include <QMutex>
#include <cmath>
#include <iterator>
#include <map>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

using DP = DeviceProfile;
using MT = ModelType;
using SE = SttEngineType;

// Leaves attribution off and the text unset unless the caller gives them. In the list below, every
// licence that turns attribution on also supplies a text.
ModelLicense license(QString name, QString sourceUrl, ModelCommercialUse use, bool attribution = false,
                     std::optional<QString> text = std::nullopt) {
    return ModelLicense{std::move(name), std::move(sourceUrl), use, attribution, std::move(text)};
}

// "<sentence> (<address>)" and "Source: <page>." only where the address is
// known; the texts stay readable without them.
QString withAddress(const QString& sentence, const QString& address) {
    // Adds no full stop, because the callers append one themselves after the closing bracket.
    return address.isEmpty() ? sentence : sentence + u" ("_s + address + u')';
}
// Starts with a space so that it can be appended straight after a full stop; for an empty page it
// adds nothing, not even that space.
QString sourceLine(const QString& page) { return page.isEmpty() ? QString() : u" Source: "_s + page + u'.'; }

const QString kCcBy4 = u"https://creativecommons.org/licenses/by/4.0/"_s;
// Used twice in the licence list, as the licence's own source page and inside its text, so the two
// cannot drift apart. The page constant below works the same way.
const QString kCanaryPage = u"https://huggingface.co/nvidia/canary-180m-flash"_s;
const QString kParakeetPage = u"https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3"_s;

// Returns the licence with the number n, counted from 1, which is how the file rows refer to it.
// The reference points into a static list and stays valid until the program shuts down.
const ModelLicense& L(int n) {
    // Built on the first call, and only once even if several threads arrive together. It reads the
    // page constants above, so that first call must not come from static initialisation that runs
    // before theirs.
    static const QList<ModelLicense> all = [] {
        using CU = ModelCommercialUse;
        // The position is the licence number, so a new entry belongs at the end: inserting one
        // earlier would silently give the following files the wrong licence. Entries four and five
        // carry the same licence name but different source pages, so they must stay separate.
        return QList<ModelLicense>{
            license(u"Apache-2.0"_s, QString(), CU::permitted),
            license(u"MIT"_s, QString(), CU::permitted),
            license(u"Gemma"_s, u"https://huggingface.co/google/gemma-3-4b-it"_s, CU::conditional, true,
                    u"Gemma is provided under and subject to the Gemma Terms of Use found at "
                    u"https://ai.google.dev/gemma/terms."_s),
            license(u"Apache-2.0"_s, u"https://huggingface.co/Qwen/Qwen3-8B"_s, CU::permitted),
            license(u"Apache-2.0"_s, u"https://huggingface.co/MediaTek-Research/Breeze-ASR-25"_s, CU::permitted),
            license(u"Apache-2.0"_s, QString(), CU::permitted),
            license(u"MIT"_s, u"https://github.com/ggml-org/whisper.cpp"_s, CU::permitted),
            license(u"MIT"_s, u"https://github.com/salute-developers/GigaAM"_s, CU::permitted),
            license(u"OpenMDW-1.1"_s, QString(), CU::permitted, true,
                    withAddress(u"NVIDIA Nemotron 3.5 ASR Streaming 0.6B, licensed under OpenMDW-1.1"_s, QString()) +
                        u'.' + sourceLine(QString()) + u" ONNX export by the sherpa-onnx project (Apache-2.0)."_s),
            license(u"CC-BY-4.0"_s, kCanaryPage, CU::conditional, true,
                    withAddress(u"NVIDIA Canary 180M Flash, licensed under CC BY 4.0"_s, kCcBy4) + u'.' +
                        sourceLine(kCanaryPage)),
            license(u"CC-BY-4.0"_s, kParakeetPage, CU::conditional, true,
                    withAddress(u"NVIDIA Parakeet TDT 0.6B v3, licensed under CC BY 4.0"_s, kCcBy4) + u'.' +
                        sourceLine(kParakeetPage)),
            license(u"MIT"_s, u"https://github.com/snakers4/silero-vad"_s, CU::permitted),
        };
    }();
    // Valid numbers run from 1 to 12, which become the indexes 0 to 11. at() does not tolerate an
    // index outside the list, so a 0 or a 13 in a file row is a programming error.
    return all.at(n - 1);
}

// Flags of a component file.
enum Flag : unsigned { none = 0, B = 1, O = 2, C = 4, K = 8 };

// One component file as written in the tables below. The rows fill it by position, so the order of
// the fields is part of the format: moving one means touching each row. file() turns it into the
// catalogue's own type.
struct FileSpec {
    const char* id;
    // The local name, which may differ from the last part of the address in urlSegment. Rows
    // rename a file where the remote name is too general, such as model.onnx, or where a text
    // vocabulary ends up as JSON.
    const char* fileName;
    const char* folder;
    const char* urlSegment;
    // Needs 64 bits: the largest file listed has 8709518112 bytes, about twice what an unsigned
    // 32-bit number can hold.
    qint64 sizeBytes;
    ModelType type;
    // A combination of Flag bits; file() spreads them over separate booleans.
    unsigned flags;
    // Ties together the files that form one set, such as an encoder, a decoder and their
    // vocabulary. It is nullptr for a model that consists of a single file.
    const char* group;
    // Belongs to the single file and not to its group: a vocabulary inside an int8 group still has
    // nullptr here.
    const char* quant;
    // The number for L(), counted from 1.
    int licence;
    // Comes last with a default so that rows can leave it out; just the two MLX files of gigaam-v3
    // set another value.
    Runtime runtime = Runtime::onnx;
};

// Keeps "not given" apart from "given but empty": nullptr becomes nullopt, while an empty literal
// becomes a present, empty string.
std::optional<QString> opt(const char* text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// The six standard whisper files are checked by their size alone, so they
// are the only files this build can offer without the signed catalogue:
// "<base>/models/<row id>/<file>". Every other address comes from the signed
// catalogue with its size and digest.
QString builtInUrl(const QString& baseUrl, const QString& rowId, const FileSpec& f, bool standardWhisper) {
    // An empty result means that the file has no built-in address. Both conditions are needed,
    // since a standard whisper file has none either while no base URL is configured.
    if (!standardWhisper || baseUrl.isEmpty()) return QString();
    // Works on a copy from which all trailing slashes are removed, so that the join below yields
    // exactly one. With "base//", the row whisper-small gets
    // "base/models/whisper-small/ggml-small.bin".
    QString base = baseUrl;
    while (base.endsWith(u'/')) base.chop(1);
    // The directory is the id of the row, not of the component. The two differ for the turbo q8_0
    // model, whose component id ends in q8 while the address needs the row's q8_0.
    return base + u"/models/"_s + rowId + u'/' + QString::fromUtf8(f.urlSegment);
}

// Expands one FileSpec into a catalogue component. The row's id and its standardWhisper mark come
// in from outside because they decide the address but are not part of the file's own data.
ModelComponentFile file(const FileSpec& f, const QString& rowId, bool standardWhisper, const QString& baseUrl) {
    ModelComponentFile c;
    c.id = QString::fromUtf8(f.id);
    c.fileName = QString::fromUtf8(f.fileName);
    c.folder = QString::fromUtf8(f.folder);
    c.url = builtInUrl(baseUrl, rowId, f, standardWhisper);
    c.sizeBytes = f.sizeBytes;
    c.type = f.type;
    // Each bit is tested by itself, so flags combine freely. O | C is 2 | 4 = 6, which sets
    // onDemand and convertVocabTxtToJson and leaves bundled and keepBlank false.
    c.bundled = f.flags & B;
    c.onDemand = f.flags & O;
    c.convertVocabTxtToJson = f.flags & C;
    c.keepBlank = f.flags & K;
    c.group = opt(f.group);
    c.quant = opt(f.quant);
    // An unknown licence number would fail here, while the rows are being built, and not later
    // when the licence is displayed.
    c.license = L(f.licence);
    c.runtime = f.runtime;
    return c;
}

// One catalogue row as written in buildRows(), again filled by position. hidden and
// standardWhisper are both plain booleans far apart in the list, so a swapped pair would compile
// without complaint.
struct RowSpec {
    const char* id;
    ModelKind kind;
    bool hidden;
    const char* name;
    const char* fullName;
    const char* description;
    // Empty on rows that state no figure, which keeps a missing value distinct from a perfect
    // zero.
    std::optional<double> wer;
    SpeedClass speed;
    QStringList languages;
    QList<DeviceProfile> profiles;
    // A rounded figure for the whole model; the exact sizes are in the files. For the shipped
    // models approxGb() derives it: 147951465 bytes are 141.1 MiB, rounded to 141, which gives
    // 0.141.
    double sizeGb;
    // Switches on the built-in addresses for the row's files. Six rows set it.
    bool standardWhisper;
    // Unset for language models and for the diarization row, which no speech engine runs.
    std::optional<SttEngineType> engine;
    // Not unique across rows: "base" stands both in a shipped row and in whisper-base, so a search
    // by this value also has to look at the engine.
    const char* whisperId;
    // Set only on rows of the plain whisper engine. It is independent of the row's place in the
    // list, and nothing in this class sorts by it.
    std::optional<int> sortRank;
    QList<FileSpec> files;
};

// The additional values of a language model. Only the language model rows pass one to add(); the
// other rows keep whatever defaults the catalogue entry has for these fields.
struct LlmSpec {
    int minVramMb;
    int minUnifiedMemoryMb;
    LlmCategory category;
    const char* note;
};


// The English interface's names and labels of the rows whose own are Russian.
struct EnglishLabel {
    // Must equal the row's id exactly; a misspelt id matches nothing and leaves the row without
    // its English texts.
    const char* id;
    const char* name;  // nullptr: the row's own
    const char* description;
};

// Each of the 26 rows has an entry here. A name is given only where the row's own name contains
// Russian, which is the case for the four shipped whisper models and the diarization row. A new
// row needs its entry too, because nothing checks that one exists.
const EnglishLabel kEnglishLabels[] = {
    {"gigaam-v3", nullptr, "RNNT + punctuation"},
    {"parakeet-tdt-v3", nullptr, "TDT + multilingual (25 languages)"},
    {"canary-180m-flash", nullptr, "AED + 4 languages (en/de/es/fr)"},
    {"nemotron-v35", nullptr, "Cache-aware RNNT + multilingual (40 locales)"},
    {"gigaam-multilingual-compact", nullptr, "CTC + multilingual (5 languages)"},
    {"gigaam-multilingual-flagship", nullptr, "CTC + multilingual (5 languages), flagship"},
    {"realtime-whisper-base-q8_0", "Whisper Base Q8 (bundled)", "The bundled Base at about half the size — faster on the CPU, no download"},
    {"realtime-whisper-base", "Whisper Base (bundled)", "The bundled multilingual model — runs on the CPU, no download"},
    {"realtime-whisper-tiny-en", "Whisper Tiny.en (bundled)", "The bundled English model — the fastest, no download"},
    {"realtime-whisper-tiny-en-q8_0", "Whisper Tiny.en Q8 (bundled)", "The bundled English Tiny at about half the size — for very weak hardware"},
    {"whisper-base", nullptr, "The lightest alternative to Small — for very weak hardware"},
    {"whisper-small", nullptr, "The all-round baseline — multilingual, fast on CPU and GPU"},
    {"whisper-medium", nullptr, "The middle multilingual baseline — more accurate than Small, heavier"},
    {"whisper-large-v3-turbo", nullptr, "The best general-purpose quality, best on a GPU"},
    {"whisper-large-v3-turbo-q8_0", nullptr, "Turbo quality at about half the size — for mid-range machines and the CPU"},
    {"whisper-large-v3", nullptr, "The highest multilingual quality — heavy, for high-end machines"},
    {"whisper-zedoravu-turbo", nullptr, "Russian fine-tune of large-v3-turbo — the best quality in Russian"},
    {"whisper-zedoravu-large-v3", nullptr, "Russian long-form (lectures, interviews), the highest quality"},
    {"whisper-zedoravu-large-v3-q5", nullptr, "Russian long-form in Q5_0 — lighter, for weak and mid-range hardware"},
    {"whisper-breeze-asr-25", nullptr, "Mandarin and English code-switching — no Russian"},
    {"qwen3-8b-q8", nullptr, "Flagship language model (Q8) — the highest quality, for high-end hardware"},
    {"qwen3-8b-q4km", nullptr, "Flagship language model (Q4) — 8B quality at a smaller size"},
    {"qwen3-4b-q8", nullptr, "Balanced language model (Q8) — higher quality in moderate memory"},
    {"qwen3-4b-q4km", nullptr, "Balanced language model (Q4) — the default for mid-range machines"},
    {"gemma-3-4b", nullptr, "Compact language model for the CPU (low-end machines without a GPU)"},
    {"diarization-pyannote-campplus", "Diarization (Meeting)", "Marks the speakers of the system channel in a meeting"},
};

// Turns a RowSpec into the finished entry: it copies the plain columns, looks up the English texts
// by id, adds the language model values if there are some, and expands the files last.
ModelCatalogEntry row(const RowSpec& r, const QString& baseUrl, std::optional<LlmSpec> llm = std::nullopt) {
    ModelCatalogEntry e;
    e.id = QString::fromUtf8(r.id);
    e.kind = r.kind;
    e.hidden = r.hidden;
    e.name = QString::fromUtf8(r.name);
    e.fullName = QString::fromUtf8(r.fullName);
    e.description = QString::fromUtf8(r.description);
    for (const EnglishLabel& label : kEnglishLabels) {
        // The loop runs on after a match, so if an id were listed twice, the later description
        // would replace the earlier one.
        if (qstrcmp(label.id, r.id) != 0) continue;
        // Without a name in the label nameEn stays as it was created, and a reader of the entry
        // has to fall back on name.
        if (label.name) e.nameEn = QString::fromUtf8(label.name);
        e.descriptionEn = QString::fromUtf8(label.description);
    }
    e.wer = r.wer;
    e.speed = r.speed;
    e.languages = r.languages;
    e.deviceProfiles = r.profiles;
    e.sizeGb = r.sizeGb;
    e.standardWhisper = r.standardWhisper;
    e.engineType = r.engine;
    e.whisperModelId = opt(r.whisperId);
    e.sortRank = r.sortRank;
    // Tests whether the values were passed, not the row's kind, so a language model added without
    // them would keep the defaults and show no memory needs.
    if (llm) {
        e.minVramMb = llm->minVramMb;
        e.minUnifiedMemoryMb = llm->minUnifiedMemoryMb;
        e.llmCategory = llm->category;
        e.alternativeNote = QString::fromUtf8(llm->note);
    }
    // Uses e.id for the addresses, so the id must already be set. The components keep the order of
    // the table.
    for (const FileSpec& f : r.files) e.components << file(f, e.id, r.standardWhisper, baseUrl);
    return e;
}

// Shared by the rows that cover Russian, English and further languages; "multi" stands for the
// rest instead of listing each one.
const QStringList kRuEnMulti{u"ru"_s, u"en"_s, u"multi"_s};
const QStringList kGigaamMulti{u"ru"_s, u"en"_s, u"kk"_s, u"ky"_s, u"uz"_s};

// The approximate size of a bundled file in the rows' unit (MiB / 1000).
double approxGb(qint64 bytes) { return std::round(double(bytes) / 1048576.0) / 1000.0; }

// Builds the complete catalogue for one base URL. The order of the add() calls is the order of the
// catalogue, which byId() and the filters preserve, so moving a row changes what callers see
// first. It runs under the lock of forBaseUrl().
QList<ModelCatalogEntry> buildRows(const QString& baseUrl) {
    constexpr auto stt = ModelKind::stt;
    constexpr auto llm = ModelKind::llm;
    // A short name that keeps the unset optional columns of the rows readable.
    const std::nullopt_t no = std::nullopt;
    QList<ModelCatalogEntry> rows;
    // Takes baseUrl along for each row, so that the tables need not repeat it. The second argument
    // is left out except for language models.
    auto add = [&](const RowSpec& r, std::optional<LlmSpec> l = std::nullopt) { rows << row(r, baseUrl, l); };

    // Three sets of files for one model. The fp32 set is the standard one; the int8 and MLX sets
    // are fetched on demand. The size covers the fp32 set alone: its four files add up to
    // 892410694 bytes, or 851 MiB, hence 0.85. The int8 set lists no vocabulary of its own.
    add({"gigaam-v3", stt, false, "GigaAM v3", "GigaAM v3 e2e", "RNNT + пунктуация", 0.03, SpeedClass::fast, {u"ru"_s},
         {DP::midRange, DP::highEnd}, 0.85, false, SE::gigaamRnnt, nullptr, no,
         {{"gigaam-rnnt-encoder", "v3_e2e_rnnt_encoder.onnx", "stt", "v3_e2e_rnnt_encoder.onnx", 885084534, MT::sttOnnx, none, "gigaam-rnnt-fp32", nullptr, 8},
          {"gigaam-rnnt-decoder", "v3_e2e_rnnt_decoder.onnx", "stt", "v3_e2e_rnnt_decoder.onnx", 4599910, MT::sttOnnx, none, "gigaam-rnnt-fp32", nullptr, 8},
          {"gigaam-rnnt-joint", "v3_e2e_rnnt_joint.onnx", "stt", "v3_e2e_rnnt_joint.onnx", 2712896, MT::sttOnnx, none, "gigaam-rnnt-fp32", nullptr, 8},
          {"gigaam-rnnt-vocab", "v3_e2e_rnnt_vocab.json", "stt", "v3_e2e_rnnt_vocab.txt", 13354, MT::vocab, C, "gigaam-rnnt-fp32", nullptr, 8},
          {"gigaam-rnnt-encoder-int8", "v3_e2e_rnnt_encoder.int8.onnx", "stt", "v3_e2e_rnnt_encoder.int8.onnx", 224570477, MT::sttOnnx, O, "gigaam-rnnt-int8", "int8", 8},
          {"gigaam-rnnt-decoder-int8", "v3_e2e_rnnt_decoder.int8.onnx", "stt", "v3_e2e_rnnt_decoder.int8.onnx", 1159170, MT::sttOnnx, O, "gigaam-rnnt-int8", "int8", 8},
          {"gigaam-rnnt-joint-int8", "v3_e2e_rnnt_joint.int8.onnx", "stt", "v3_e2e_rnnt_joint.int8.onnx", 687791, MT::sttOnnx, O, "gigaam-rnnt-int8", "int8", 8},
          {"gigaam-rnnt-mlx-weights", "v3_e2e_rnnt_mlx.safetensors", "stt", "model.safetensors", 445078482, MT::sttMlxWeights, O, "gigaam-rnnt-mlx", nullptr, 8, Runtime::mlx},
          {"gigaam-rnnt-mlx-vocab", "v3_e2e_rnnt_vocab.json", "stt", "v3_e2e_rnnt_vocab.txt", 13354, MT::vocab, O | C, "gigaam-rnnt-mlx", nullptr, 8, Runtime::mlx}}});
    // Not hidden, yet missing from the visible lists, because listedEngine() leaves its engine
    // out. Decoder and joint network are a single file here, unlike in the row above. The four
    // files total 670619706 bytes, hence 0.67.
    add({"parakeet-tdt-v3", stt, false, "Parakeet TDT v3", "Parakeet TDT v3 (NVIDIA)", "TDT + мультиязычный (25 языков)", no,
         SpeedClass::medium, kRuEnMulti, {DP::midRange, DP::highEnd}, 0.67, false, SE::parakeetTdtV3, nullptr, no,
         {{"parakeet-tdt-v3-encoder", "parakeet_tdt_v3_encoder.onnx", "stt", "encoder-model.int8.onnx", 652183999, MT::sttOnnx, none, "parakeet-tdt-v3-int8", "int8", 11},
          {"parakeet-tdt-v3-decoder-joint", "parakeet_tdt_v3_decoder_joint.onnx", "stt", "decoder_joint-model.int8.onnx", 18202004, MT::sttOnnx, none, "parakeet-tdt-v3-int8", "int8", 11},
          {"parakeet-tdt-v3-frontend", "parakeet_tdt_v3_frontend.onnx", "stt", "nemo128.onnx", 139764, MT::sttOnnx, none, "parakeet-tdt-v3-int8", nullptr, 11},
          {"parakeet-tdt-v3-vocab", "parakeet_tdt_v3_vocab.json", "stt", "vocab.txt", 93939, MT::vocab, C, "parakeet-tdt-v3-int8", nullptr, 11}}});
    // Has a folder of its own because names like encoder.int8.onnx are too general for the shared
    // stt folder. The vocabulary carries no C flag and so stays a text file, and the languages are
    // spelt out because Russian is not among them.
    add({"canary-180m-flash", stt, false, "Canary 180M Flash", "Canary 180M Flash (NVIDIA)", "AED + 4 языка (en/de/es/fr)", no,
         SpeedClass::medium, {u"en"_s, u"de"_s, u"es"_s, u"fr"_s}, {DP::midRange, DP::highEnd}, 0.193, false, SE::canary180mFlash, nullptr, no,
         {{"canary-180m-flash-encoder", "encoder.int8.onnx", "canary-180m-flash", "encoder.int8.onnx", 132678643, MT::sttOnnx, none, "canary-180m-flash-int8", "int8", 10},
          {"canary-180m-flash-decoder", "decoder.int8.onnx", "canary-180m-flash", "decoder.int8.onnx", 74437848, MT::sttOnnx, none, "canary-180m-flash-int8", "int8", 10},
          {"canary-180m-flash-vocab", "tokens.txt", "canary-180m-flash", "tokens.txt", 53555, MT::vocab, none, "canary-180m-flash-int8", nullptr, 10}}});
    // Its engine is also left out by listedEngine(), so byId() finds the row but the visible lists
    // do not show it. The vocabulary arrives as tokens.txt and is marked for conversion to JSON.
    add({"nemotron-v35", stt, false, "Nemotron 3.5 ASR", "Nemotron 3.5 ASR streaming 0.6B (NVIDIA)", "Cache-aware RNNT + мультиязычный (40 локалей)", no,
         SpeedClass::medium, kRuEnMulti, {DP::midRange, DP::highEnd}, 0.68, false, SE::nemotronV35, nullptr, no,
         {{"nemotron-v35-encoder", "nemotron_v35_encoder.onnx", "stt", "encoder.int8.onnx", 657601521, MT::sttOnnx, none, "nemotron-v35-int8", "int8", 9},
          {"nemotron-v35-decoder", "nemotron_v35_decoder.onnx", "stt", "decoder.int8.onnx", 14978075, MT::sttOnnx, none, "nemotron-v35-int8", "int8", 9},
          {"nemotron-v35-joint", "nemotron_v35_joint.onnx", "stt", "joiner.int8.onnx", 9504438, MT::sttOnnx, none, "nemotron-v35-int8", "int8", 9},
          {"nemotron-v35-vocab", "nemotron_v35_vocab.json", "stt", "tokens.txt", 131440, MT::vocab, C, "nemotron-v35-int8", nullptr, 9}}});
    // C | K is 4 | 8 = 12, so the vocabulary is marked both for conversion and for keeping its
    // blank. This compact model passes listedEngine(), while the larger one below does not.
    add({"gigaam-multilingual-compact", stt, false, "GigaAM Multilingual 220M", "GigaAM Multilingual 220M (Sber)", "CTC + мультиязычный (5 языков)", no,
         SpeedClass::medium, kGigaamMulti, {DP::midRange, DP::highEnd}, 0.225, false, SE::gigaamMultilingualCompact, nullptr, no,
         {{"gigaam-multilingual-compact-onnx", "multilingual_ctc.int8.onnx", "stt", "multilingual_ctc.int8.onnx", 224762204, MT::sttOnnx, none, "gigaam-multilingual-compact-int8", "int8", 8},
          {"gigaam-multilingual-compact-vocab", "multilingual_ctc_vocab.json", "stt", "multilingual_vocab.txt", 393, MT::vocab, C | K, "gigaam-multilingual-compact-int8", nullptr, 8}}});
    // The vocabulary has the same remote name and size as in the compact row but another local
    // name. Both rows store into the stt folder, so equal local names would make the two models
    // share one file.
    add({"gigaam-multilingual-flagship", stt, false, "GigaAM Multilingual 600M", "GigaAM Multilingual 600M (Sber)", "CTC + мультиязычный (5 языков), флагман", no,
         SpeedClass::medium, kGigaamMulti, {DP::highEnd}, 0.592, false, SE::gigaamMultilingualFlagship, nullptr, no,
         {{"gigaam-multilingual-flagship-onnx", "multilingual_large_ctc.int8.onnx", "stt", "multilingual_large_ctc.int8.onnx", 591644782, MT::sttOnnx, none, "gigaam-multilingual-flagship-int8", "int8", 8},
          {"gigaam-multilingual-flagship-vocab", "multilingual_large_ctc_vocab.json", "stt", "multilingual_vocab.txt", 393, MT::vocab, C | K, "gigaam-multilingual-flagship-int8", nullptr, 8}}});

    // The whisper models this build ships (staged under assets/models): run
    // live, never downloaded, with their sizes as staged.
    // Base q8_0 first: the first valid row is the default engine's model. On
    // 126 English utterances it reads as base f16 does (word error rate 8.68 %
    // against 8.61 %) and decodes a 3-4 s dictation 3-10 % faster, medians of
    // four runs of decode_phase_bench 0.905-0.972 (the decoder's steps read
    // half the weights; 4 threads, 10 s encoder window).
    add({"realtime-whisper-base-q8_0", stt, false, "Whisper Base Q8 (встроенная)", "Whisper Base Q8_0 (multilingual, quantized, bundled)",
         "Встроенная Base при ~2× меньшем размере — быстрее на CPU, без скачивания", no, SpeedClass::fast, kRuEnMulti, {DP::lowEnd},
         approxGb(bundledsizes::kWhisperBaseQ8), false, SE::realtimeWhisper, "base-q8_0", no,
         {{"bundled-whisper-base-q8_0", "ggml-base-q8_0.bin", "", "", bundledsizes::kWhisperBaseQ8, MT::sttWhisper, B, nullptr, "q8_0", 7}}});
    // Shares the file name ggml-base.bin and the whisper id "base" with the downloadable
    // whisper-base row. The row id, the component id and the engine are what tell the two apart.
    add({"realtime-whisper-base", stt, false, "Whisper Base (встроенная)", "Whisper Base (multilingual, bundled)",
         "Встроенная мультиязычная модель — работает на CPU без скачивания", no, SpeedClass::fast, kRuEnMulti, {DP::lowEnd},
         approxGb(bundledsizes::kWhisperBase), false, SE::realtimeWhisper, "base", no,
         {{"bundled-whisper-base", "ggml-base.bin", "", "", bundledsizes::kWhisperBase, MT::sttWhisper, B, nullptr, nullptr, 7}}});
    // Lists English as its only language, without "multi". The size column and the file's byte
    // count come from the same constant, as in the other shipped rows, so they change together.
    add({"realtime-whisper-tiny-en", stt, false, "Whisper Tiny.en (встроенная)", "Whisper Tiny.en (English, bundled)",
         "Встроенная английская модель — самая быстрая, без скачивания", no, SpeedClass::fast, {u"en"_s}, {DP::lowEnd},
         approxGb(bundledsizes::kWhisperTinyEn), false, SE::realtimeWhisper, "tiny.en", no,
         {{"bundled-whisper-tiny-en", "ggml-tiny.en.bin", "", "", bundledsizes::kWhisperTinyEn, MT::sttWhisper, B, nullptr, nullptr, 7}}});
    // The quantized form of the row above. The suffix q8_0 appears in the row id, the file name,
    // the whisper id and the quant column, and all four have to agree.
    add({"realtime-whisper-tiny-en-q8_0", stt, false, "Whisper Tiny.en Q8 (встроенная)", "Whisper Tiny.en Q8_0 (English, quantized, bundled)",
         "Встроенная английская Tiny при ~2× меньшем размере — для очень слабого железа", no, SpeedClass::fast, {u"en"_s}, {DP::lowEnd},
         approxGb(bundledsizes::kWhisperTinyEnQ8), false, SE::realtimeWhisper, "tiny.en-q8_0", no,
         {{"bundled-whisper-tiny-en-q8_0", "ggml-tiny.en-q8_0.bin", "", "", bundledsizes::kWhisperTinyEnQ8, MT::sttWhisper, B, nullptr, "q8_0", 7}}});

    // The first row with standardWhisper set, so its file receives an address as soon as a base
    // URL is configured. It is fetched on demand, in contrast to the shipped Base model.
    add({"whisper-base", stt, false, "Whisper Base", "Whisper Base (multilingual)", "Самая лёгкая альтернатива Small — для очень слабого железа",
         0.3, SpeedClass::fast, kRuEnMulti, {DP::lowEnd}, 0.141, true, SE::whisper, "base", 70,
         {{"whisper-base", "ggml-base.bin", "", "ggml-base.bin", 147951465, MT::sttWhisper, O, nullptr, nullptr, 7}}});
    // This build does not ship whisper-small, so it is not marked bundled;
    // it stays a required file.
    add({"whisper-small", stt, false, "Whisper Small", "Whisper Small (multilingual)", "Универсальная базовая модель — мультиязычная, быстрая на CPU и GPU",
         0.22, SpeedClass::fast, kRuEnMulti, {DP::lowEnd}, 0.466, true, SE::whisper, "small", 60,
         {{"whisper-small", "ggml-small.bin", "", "ggml-small.bin", 487601967, MT::sttWhisper, none, nullptr, nullptr, 7}}});
    // The sort rank, 50, places this model between whisper-large-v3 with 40 and whisper-small with
    // 60, although it stands elsewhere in the list.
    add({"whisper-medium", stt, false, "Whisper Medium", "Whisper Medium (multilingual)", "Средняя мультиязычная базовая модель — точнее Small, тяжелее",
         no, SpeedClass::medium, kRuEnMulti, {DP::midRange}, 1.43, true, SE::whisper, "medium", 50,
         {{"whisper-medium", "ggml-medium.bin", "", "ggml-medium.bin", 1533763059, MT::sttWhisper, O, nullptr, nullptr, 7}}});
    // Like whisper-small, its file has neither the bundled nor the on-demand flag; the other
    // standard whisper files are on demand.
    add({"whisper-large-v3-turbo", stt, false, "Whisper Large-v3 Turbo", "Whisper Large-v3 Turbo (multilingual)", "Лучшее качество для любых задач, оптимально на GPU",
         0.14, SpeedClass::medium, kRuEnMulti, {DP::midRange, DP::highEnd}, 1.6, true, SE::whisper, "large-v3-turbo", 20,
         {{"whisper-large-v3-turbo", "ggml-large-v3-turbo.bin", "", "ggml-large-v3-turbo.bin", 1624555275, MT::sttWhisper, none, nullptr, nullptr, 7}}});
    // The component id ends in q8, the row id in q8_0. Both are keys in their own right, so
    // neither should be derived from the other.
    add({"whisper-large-v3-turbo-q8_0", stt, false, "Whisper Large-v3 Turbo Q8", "Whisper Large-v3 Turbo Q8_0 (multilingual, quantized)", "Качество Turbo при ~2× меньшем размере — для среднего железа и CPU",
         no, SpeedClass::medium, kRuEnMulti, {DP::midRange, DP::lowEnd}, 0.81, true, SE::whisper, "large-v3-turbo-q8_0", 30,
         {{"whisper-large-v3-turbo-q8", "ggml-large-v3-turbo-q8_0.bin", "", "ggml-large-v3-turbo-q8_0.bin", 874188075, MT::sttWhisper, O, nullptr, "q8_0", 7}}});
    // At 3095033483 bytes the file is already beyond the signed 32-bit limit of 2147483647, so
    // code that adds up or compares sizes has to stay with qint64.
    add({"whisper-large-v3", stt, false, "Whisper Large-v3", "Whisper Large-v3 (multilingual, full)", "Максимальное мультиязычное качество — тяжёлая, для мощного железа",
         no, SpeedClass::slow, kRuEnMulti, {DP::highEnd}, 2.88, true, SE::whisper, "large-v3", 40,
         {{"whisper-large-v3", "ggml-large-v3.bin", "", "ggml-large-v3.bin", 3095033483, MT::sttWhisper, O, nullptr, nullptr, 7}}});
    // Hidden and without any files, so the component list is empty. byId() still returns the row,
    // and callers must not assume that a model has a first component.
    add({"whisper-zedoravu-turbo", stt, true, "Whisper Zedoravu Turbo", "Whisper Zedoravu Turbo (rivel04, RU fine-tune)", "RU fine-tune от large-v3-turbo — лучшее качество на русском",
         0.09, SpeedClass::medium, {u"ru"_s}, {DP::midRange}, 0.548, false, SE::whisper, "zedoravu-turbo", 10, {}});
    // Uses an engine type of its own instead of the plain whisper one and carries no sort rank.
    // The local file name drops the quantization suffix that the remote name has.
    add({"whisper-zedoravu-large-v3", stt, false, "Whisper Zedoravu Large-v3", "Whisper Zedoravu Large-v3 (rivel04, RU long-form)", "Длинные русские записи (лекции/интервью), максимум качества",
         0.1, SpeedClass::slow, {u"ru"_s}, {DP::highEnd}, 1.5, false, SE::whisperZedoravuLarge, "zedoravu-large-v3", no,
         {{"whisper-zedoravu-large-v3", "ggml-zedoravu-large-v3.bin", "", "ggml-zedoravu-large-v3-q8_0.bin", 1656538283, MT::sttWhisper, O, nullptr, nullptr, 6}}});
    // Shares its engine type with the row above, so the engine alone does not identify a model.
    // The component id also lacks the "v3" that the row id contains.
    add({"whisper-zedoravu-large-v3-q5", stt, false, "Whisper Zedoravu Large-v3 Q5", "Whisper Zedoravu Large-v3 Q5 (rivel04, RU long-form, лёгкая)", "Длинные русские записи, Q5_0 — легче, для слабого/среднего железа",
         0.11, SpeedClass::slow, {u"ru"_s}, {DP::lowEnd, DP::midRange}, 1.1, false, SE::whisperZedoravuLarge, "zedoravu-large-v3-q5", no,
         {{"whisper-zedoravu-large-q5", "ggml-zedoravu-large-v3-q5.bin", "", "ggml-zedoravu-large-v3-q5_0.bin", 1081140203, MT::sttWhisper, O, nullptr, "q5_0", 6}}});
    // The remote file is simply called ggml-model.bin, so it is given a distinctive local name.
    // The row is not marked as standard whisper and therefore gets no built-in address.
    add({"whisper-breeze-asr-25", stt, false, "Breeze-ASR-25", "Breeze-ASR-25 (MediaTek Research, zh/en code-switching)", "Мандаринский и английский вперемешку — без русского",
         no, SpeedClass::slow, {u"zh"_s, u"en"_s}, {DP::highEnd}, 2.88, false, SE::whisper, "breeze-asr-25", 80,
         {{"whisper-breeze-asr-25", "ggml-breeze-asr-25.bin", "", "ggml-model.bin", 3094623708, MT::sttWhisper, O, nullptr, nullptr, 5}}});

    // The memory limits are in MB and the note repeats them in GB: 10240 / 1024 = 10 and 24576 /
    // 1024 = 24. Whoever changes one has to change the other. The same holds for the next three
    // language models.
    add({"qwen3-8b-q8", llm, false, "Qwen3 8B Q8", "Qwen3 8B (Q8_0)", "Флагман LLM (Q8) — максимум качества для мощного железа", no,
         SpeedClass::slow, kRuEnMulti, {DP::highEnd}, 8.7, false, no, nullptr, no,
         {{"qwen3-8b-q8", "Qwen3-8B-Q8_0.gguf", "llm", "Qwen3-8B-Q8_0.gguf", 8709518112, MT::llm, O, nullptr, "q8_0", 4}}},
        LlmSpec{10240, 24576, LlmCategory::flagship, "Альтернатива: максимум качества (Q8), требует ≥10 GB VRAM или ≥24 GB unified memory"});
    // The smaller quantization of the same model lowers the limits to 6144 and 16384 MB, which the
    // note gives as 6 and 16 GB. The category stays flagship.
    add({"qwen3-8b-q4km", llm, false, "Qwen3 8B Q4", "Qwen3 8B (Q4_K_M)", "Флагман LLM (Q4) — качество 8B при меньшем размере", no,
         SpeedClass::slow, kRuEnMulti, {DP::highEnd}, 4.7, false, no, nullptr, no,
         {{"qwen3-8b-q4km", "Qwen3-8B-Q4_K_M.gguf", "llm", "Qwen3-8B-Q4_K_M.gguf", 5027783488, MT::llm, O, nullptr, "Q4_K_M", 4}}},
        LlmSpec{6144, 16384, LlmCategory::flagship, "Альтернатива: качество 8B при меньшем размере (Q4), минимум 6 GB VRAM или 16 GB unified"});
    // Needs 5120 MB of video memory, less than the 6144 MB of the Q4 model above, although it is
    // quantized less strongly, because the model itself is smaller.
    add({"qwen3-4b-q8", llm, false, "Qwen3 4B Q8", "Qwen3 4B (Q8_0)", "Балансная LLM (Q8) — выше качество при умеренной памяти", no,
         SpeedClass::medium, kRuEnMulti, {DP::midRange}, 4.3, false, no, nullptr, no,
         {{"qwen3-4b-q8", "Qwen3-4B-Q8_0.gguf", "llm", "Qwen3-4B-Q8_0.gguf", 4280404704, MT::llm, O, nullptr, "q8_0", 4}}},
        LlmSpec{5120, 12288, LlmCategory::balanced, "Альтернатива: 4B с лучшим качеством (Q8), минимум 5 GB VRAM или 12 GB unified"});
    // The only language model row offered for two device profiles, low-end and mid-range. Its
    // limits of 3072 and 8192 MB are the lowest that are not zero.
    add({"qwen3-4b-q4km", llm, false, "Qwen3 4B Q4", "Qwen3 4B (Q4_K_M)", "Балансная LLM (Q4) — дефолт для mid-range", no,
         SpeedClass::fast, kRuEnMulti, {DP::lowEnd, DP::midRange}, 2.4, false, no, nullptr, no,
         {{"qwen3-4b-q4km", "Qwen3-4B-Q4_K_M.gguf", "llm", "Qwen3-4B-Q4_K_M.gguf", 2497280256, MT::llm, O, nullptr, "Q4_K_M", 4}}},
        LlmSpec{3072, 8192, LlmCategory::balanced, "Альтернатива: компактнее Qwen3-8B, минимум 3 GB VRAM или 8 GB unified"});
    // Zero for both limits means that no minimum applies, since the model is meant for the CPU. A
    // check of the form "memory is at least the limit" passes without a special case.
    add({"gemma-3-4b", llm, false, "Gemma 3 4B", "Gemma 3 4B Instruct (Q4_K_M)", "Компактная LLM для CPU inference (low-end без dGPU)", no,
         SpeedClass::fast, kRuEnMulti, {DP::lowEnd}, 2.5, false, no, nullptr, no,
         {{"gemma-3-4b", "gemma-3-4b-it-q4_k_m.gguf", "llm", "gemma-3-4b-it-Q4_K_M.gguf", 2489894016, MT::llm, O, nullptr, "Q4_K_M", 3}}},
        LlmSpec{0, 0, LlmCategory::compact, "Альтернатива: компактная модель для CPU inference (без GPU)"});
    // Has no engine, so listedEngine() would let it through; the hidden flag is what keeps it out
    // of visibleEntries(). The two files come under different licences, numbers 2 and 1. Together
    // they have 34274077 bytes, or 32.7 MiB, rounded to 33 and written as 0.033.
    add({"diarization-pyannote-campplus", ModelKind::diarization, true, "Диаризация (Встреча)",
         "sherpa-onnx pyannote-segmentation-3.0 + 3D-Speaker CAM++", "Разметка спикеров системного канала в сценарии «Встреча»", no,
         SpeedClass::medium, {u"ru"_s, u"multi"_s}, {DP::midRange, DP::highEnd}, 0.033, false, no, nullptr, no,
         {{"diarization-segmentation", "segmentation.onnx", "diarization", "model.onnx", 5992913, MT::diarizationSegmentation, O, nullptr, nullptr, 2},
          {"diarization-embedding", "embedding.onnx", "diarization", "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx", 28281164, MT::diarizationEmbedding, O, nullptr, nullptr, 1}}});
    return rows;
}

}  // namespace

QList<ModelCatalogEntry> ModelCatalog::forBaseUrl(const QString& baseUrl) {
    // The rows are built once per base URL (in practice one) and shared.
    static QMutex mutex;
    // The key is the string as given, so a base URL with and without a trailing slash makes two
    // entries, even though their addresses are equal. Entries are never removed.
    static std::map<QString, QList<ModelCatalogEntry>> built;
    // Held during the lookup, the build and the copy for the caller. QMutex is not recursive by
    // default, so buildRows() must not call all() or forBaseUrl(), or the thread would wait for
    // itself.
    QMutexLocker lock(&mutex);
    auto it = built.find(baseUrl);
    if (it == built.end()) it = built.emplace(baseUrl, buildRows(baseUrl)).first;
    // Returns a QList by value, which shares its data until someone writes to it. Calls are
    // therefore cheap, and a caller that changes its list does not alter the stored rows.
    return it->second;
}

// Asks for the configured base URL on each call instead of remembering it here.
QList<ModelCatalogEntry> ModelCatalog::all() { return forBaseUrl(RuntimeEndpoints::configured().baseUrl); }

// Filled in by hand because this model is a ModelFileEntry outside the rows and does not pass
// through file(). Being bundled, it is given no address.
ModelFileEntry ModelCatalog::sileroVadEntry() {
    ModelFileEntry e;
    e.id = u"silero-vad-v5"_s;
    e.name = u"Silero VAD v5"_s;
    e.description = u"Voice Activity Detection"_s;
    e.type = ModelType::vad;
    e.fileName = u"silero-vad-v5.onnx"_s;
    e.folder = u"stt"_s;
    // Exactly 2 MiB, 2 * 1048576.
    e.sizeBytes = 2097152;
    e.bundled = true;
    e.license = L(12);
    return e;
}

// Picks the text by the position of the engine type, so a new type needs its pair at the same
// place in the table as in the enum.
QString ModelCatalog::engineDescription(SttEngineType type, bool russian) {
    struct Texts {
        const char* en;
        const char* ru;
    };
    // One pair per engine type, in the type's declared order.
    static const Texts texts[] = {
        {"The most accurate Russian speech recognition — with punctuation, capitalization, and sentence boundaries built in. Ideal for long-form dictation. NVIDIA GPU only.",
          "Самое точное распознавание русской речи — сразу с пунктуацией, заглавными и границами предложений. Идеально для диктовки длинных текстов. Работает только на NVIDIA GPU."},
        {"Multilingual recognition (99 languages) from OpenAI. Handles accents and technical vocabulary well. Runs on CPU and GPU.",
          "Мультиязычное распознавание (99 языков) от OpenAI. Хорошо справляется с акцентами и технической лексикой. Работает на CPU и GPU."},
        {"Whisper in live-stream mode (~1s latency). A versatile choice for calls and multilingual dictation.",
          "Whisper в режиме живого стрима (~1 сек задержка). Универсальный вариант для созвонов и многоязычной диктовки."},
        {"Two engines at once: GigaAM shows text instantly, Whisper refines the final result. Maximum speed and quality.",
          "Два движка одновременно: GigaAM показывает текст мгновенно, Whisper уточняет финальный результат. Максимум скорости и качества."},
        {"Maximum-quality Russian speech recognition. Ideal for lectures, interviews, and long recordings. Needs a ~1.5 GB model and more VRAM/RAM than regular Whisper.",
          "Максимальное качество распознавания русской речи. Идеально для лекций, интервью и длинных записей. Требует ~1.5 ГБ модели и больше VRAM/RAM чем обычный Whisper."},
        {"An experimental accelerated version of Whisper (CTranslate2). 2-4x faster than regular Whisper at the same quality. For testing.",
          "Экспериментальная ускоренная версия Whisper (CTranslate2). В 2–4 раза быстрее обычного Whisper при том же качестве. Для тестов."},
        {"Multilingual speech recognition (25 languages, including Russian and Ukrainian) from NVIDIA. A good alternative to Whisper for mixed-language speech. Batch processing only (no realtime).",
          "Мультиязычное распознавание (25 языков, включая русский и украинский) от NVIDIA. Хорошая альтернатива Whisper для смешанной речи. Только пакетная обработка (без реалтайма)."},
        {"Multilingual speech recognition (40 language locales, including Russian and Ukrainian) from NVIDIA with automatic language detection. Batch processing only (no realtime).",
          "Мультиязычное распознавание (40 языковых локалей, включая русский и украинский) от NVIDIA с автоопределением языка. Только пакетная обработка (без реалтайма)."},
        {"GigaAM v3 in live-stream mode — instant hypotheses while you speak, without a Whisper companion. Russian only.",
          "GigaAM v3 в режиме живого стрима — мгновенные гипотезы во время речи, без пары с Whisper. Только русский язык."},
        {"Whisper Zedoravu Large-v3 in live-stream mode. Top Russian recognition accuracy, a bit slower than regular Realtime Whisper, but still real-time.",
          "Whisper Zedoravu Large-v3 в режиме живого стрима. Максимальная точность распознавания русской речи, чуть медленнее обычного Realtime Whisper, но остаётся в реальном времени."},
        {"Multilingual speech recognition (Russian, English, Kazakh, Kyrgyz, Uzbek) from Sber. A compact model, similar in size to GigaAM v3. Batch processing only (no realtime).",
          "Мультиязычное распознавание (русский, английский, казахский, киргизский, узбекский) от Sber. Компактная модель, близкая по размеру к GigaAM v3. Только пакетная обработка (без реалтайма)."},
        {"Multilingual speech recognition (Russian, English, Kazakh, Kyrgyz, Uzbek) from Sber — the flagship size, more accurate than the compact variant. Batch processing only (no realtime).",
          "Мультиязычное распознавание (русский, английский, казахский, киргизский, узбекский) от Sber — флагманский размер, точнее компактного варианта. Только пакетная обработка (без реалтайма)."},
        {"Encoder-decoder speech recognition (NVIDIA) in 4 languages — English, German, Spanish, French — plus pairwise translation between them. No Russian. Batch processing only (no realtime).",
          "Распознавание кодером-декодером (NVIDIA) на 4 языках — английский, немецкий, испанский, французский — плюс попарный перевод между ними. Без русского. Только пакетная обработка (без реалтайма)."},
    };
    // Guards only the number of pairs. Two pairs in the wrong order still compile and would
    // describe the wrong engines.
    static_assert(std::size(texts) == 13);
    const Texts& t = texts[enumIndex(type)];
    return QString::fromUtf8(russian ? t.ru : t.en);
}

}  // namespace varnel
