// libplover through its four exports, on the generated models of
// make_plover_models.py (their expected texts come with them in texts.tsv).
#include "KestrelTestSupport.h"
#include "plover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrel::test::StderrCapture;
using kestrel::test::TempDir;

// Feeds synthetic tones to libplover and compares the text it returns, since the generated models
// tie each text to a tone's frequency, the language and the punctuation setting. openPlover makes
// a handle, ploverTone the samples, and recognise runs one call and turns its result or error code
// into a string that a single EXPECT_EQ can check. The tests own their handles and give them back
// through wrapper_canary_free. Besides the texts they cover refused arguments, failed inits,
// parallel handles and memory growth.
const std::string kModels = PLOVER_MODEL_DIR;

std::string modelFile(const std::string& name) { return kModels + "/" + name; }

// One tab-separated row of texts.tsv, with the fields in column order. cls only labels a failure;
// the other fields choose the handle, the tone and the expected text.
struct PloverCase {
    std::string language;
    int cls = 0;
    int punctuation = 1;
    double hz = 0;
    std::string text;
};

// A file that cannot be opened gives an empty table, which the caller's size check reports. A row
// whose number columns do not parse makes std::stoi or std::stod throw.
std::vector<PloverCase> ploverTable() {
    std::ifstream in(modelFile("texts.tsv"));
    std::vector<PloverCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        PloverCase c;
        std::string cls, pnc, hz;
        std::getline(fields, c.language, '\t');
        std::getline(fields, cls, '\t');
        std::getline(fields, pnc, '\t');
        std::getline(fields, hz, '\t');
        std::getline(fields, c.text);
        c.cls = std::stoi(cls);
        c.punctuation = std::stoi(pnc);
        c.hz = std::stod(hz);
        cases.push_back(c);
    }
    return cases;
}

// A sine of amplitude 0.5 with 10 ms fades, as the generator's WAVs.
std::vector<float> ploverTone(double hz, double seconds) {
    const int n = static_cast<int>(std::lround(16000 * seconds));
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double v = 0.5 * std::sin(2 * M_PI * hz * i / 16000.0);
        // Half the length caps the fade, so the two fades of a short tone do not overlap. With 160
        // the factor runs from 0 at i = 0 to 159/159 = 1 at i = 159, and the end mirrors it down
        // to 0 on the last sample.
        const int ramp = std::min(160, n / 2);
        if (i < ramp) v *= static_cast<double>(i) / (ramp - 1);
        if (i >= n - ramp) v *= static_cast<double>(n - 1 - i) / (ramp - 1);
        x[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

void* openPlover(const std::string& language = "en", int punctuation = 1, const std::string& dir = kModels,
                 int threads = 2) {
    // The language serves as both source and target. The joined paths are temporaries that live
    // until the call returns. A failed init gives null, so callers check the handle before using
    // it.
    return wrapper_canary_init((dir + "/encoder.int8.onnx").c_str(), (dir + "/decoder.int8.onnx").c_str(),
                               (dir + "/tokens.txt").c_str(), threads, language.c_str(), language.c_str(),
                               punctuation, -1, -1, -1, nullptr);
}

// 0 and the text, or the code and "<rc N>".
std::string recognise(void* handle, std::vector<float> samples, int rate = 16000) {
    // Starts as null so that the failure branch can tell whether a refused call handed out a
    // string; that branch has nothing to free.
    char* text = nullptr;
    const int rc = wrapper_canary_process(handle, samples.data(), static_cast<int32_t>(samples.size()), rate, &text);
    if (rc != 0) {
        EXPECT_EQ(text, nullptr);
        return "<rc " + std::to_string(rc) + ">";
    }
    EXPECT_NE(text, nullptr);
    // The text is copied before the library's string is freed. A null despite code 0 becomes
    // "<null>", because building a std::string from a null pointer is undefined.
    std::string out = text ? text : "<null>";
    wrapper_canary_free_string(text);
    return out;
}

long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of statm counts resident pages, so it is scaled by the page size in KB:
    // with 4096-byte pages, 2560 pages give 10240.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(PloverText, EveryRowOfTheTableGivesItsText) {
    const auto cases = ploverTable();
    ASSERT_EQ(cases.size(), 32u) << "texts.tsv of " << kModels;
    // Language and punctuation are fixed at init, so rows that share both reuse one handle instead
    // of loading the models again.
    std::map<std::pair<std::string, int>, void*> handles;
    for (const PloverCase& c : cases) {
        // A new key starts as a null pointer, and the reference writes the opened handle back into
        // the map, where the final loop finds it to free.
        void*& h = handles[{c.language, c.punctuation}];
        if (!h) h = openPlover(c.language, c.punctuation);
        ASSERT_NE(h, nullptr) << c.language;
        EXPECT_EQ(recognise(h, ploverTone(c.hz, 1.5)), c.text)
            << c.language << " class " << c.cls << " punctuation " << c.punctuation;
    }
    for (auto& [key, h] : handles) wrapper_canary_free(h);
}

TEST(PloverText, SilenceShortAndNoAudio) {
    void* h = openPlover();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(recognise(h, std::vector<float>(16000, 0.0f)), "");
    // An empty vector may pass a null data pointer, so a null with count 0 has to succeed, unlike
    // the null with count 5 refused in the argument test.
    EXPECT_EQ(recognise(h, {}), "");
    EXPECT_EQ(recognise(h, {0.25f}), "");
    // Silence around the tone does not change the text.
    std::vector<float> padded(8000, 0.0f);
    const auto tone = ploverTone(375, 0.5);
    padded.insert(padded.end(), tone.begin(), tone.end());
    padded.insert(padded.end(), 24000, 0.0f);
    EXPECT_EQ(recognise(h, padded), "Hello world.");
    // Repeated calls on one handle keep no state between them.
    EXPECT_EQ(recognise(h, ploverTone(2480, 1.0)), "Thank you very much!");
    EXPECT_EQ(recognise(h, ploverTone(375, 1.0)), "Hello world.");
    wrapper_canary_free(h);
}

TEST(PloverProcess, RefusesOtherRatesAndBadArguments) {
    void* h = openPlover();
    ASSERT_NE(h, nullptr);
    StderrCapture err;
    // The samples are still made for 16000 Hz; only the stated rate differs, so the refusal comes
    // from that argument and not from the audio.
    EXPECT_EQ(recognise(h, ploverTone(375, 1.0), 8000), "<rc 2>");
    EXPECT_EQ(recognise(h, ploverTone(375, 1.0), 44100), "<rc 2>");
    EXPECT_TRUE(err.has("[plover] process: sample rate 8000 is not 16000")) << err.text();
    // A junk non-null value, never dereferenced, shows that a refused call still sets the output
    // to null.
    char* text = reinterpret_cast<char*>(0x1);
    float one = 0;
    EXPECT_EQ(wrapper_canary_process(nullptr, &one, 1, 16000, &text), PLOVER_ERR_ARGUMENT);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(wrapper_canary_process(h, &one, 1, 16000, nullptr), PLOVER_ERR_ARGUMENT);
    EXPECT_EQ(wrapper_canary_process(h, nullptr, 5, 16000, &text), PLOVER_ERR_ARGUMENT);
    EXPECT_EQ(wrapper_canary_process(h, &one, -1, 16000, &text), PLOVER_ERR_ARGUMENT);
    wrapper_canary_free(h);
    wrapper_canary_free(nullptr);
    wrapper_canary_free_string(nullptr);
}

// Every bad input gives NULL and a line that says what is wrong.
TEST(PloverInit, BadInputsGiveNullWithTheirLine) {
    TempDir dir;
    namespace fs = std::filesystem;
    // These copies serve the successful init at the end. The rows use the original models and
    // replace one thing each, so a failure points to a single cause.
    for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "tokens.txt"}) fs::copy_file(modelFile(f), dir.file(f));
    const std::string enc = modelFile("encoder.int8.onnx"), dec = modelFile("decoder.int8.onnx"),
                      tok = modelFile("tokens.txt");
    // A decoder cut in half.
    const std::string truncated = dir.file("decoder-cut.onnx");
    {
        std::ifstream in(dec, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before init opens it.
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const std::string noControl = dir.file("no-control.txt");
    // Both lines are well formed and have distinct ids, so the parser accepts them and the check
    // for control pieces is the one that fails.
    kestrel::test::writeText(noControl, "<|en|> 0\n\xE2\x96\x81hello 1\n");
    const std::string malformed = dir.file("malformed.txt");
    kestrel::test::writeText(malformed, "<|startoftranscript|> 0\nnoid\n");
    const std::string repeated = dir.file("repeated.txt");
    kestrel::test::writeText(repeated, "<|startoftranscript|> 0\n<|endoftext|> 0\n");

    // The rows are filled by position, and threads, punctuation and maxTokens are neighbouring
    // ints: swapping two would still compile. line is a fragment that must appear on stderr.
    struct Row {
        const char* what;
        std::string encoder, decoder, tokens, source, target;
        int threads, punctuation, maxTokens;
        const char* options;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"missing encoder", dir.file("none.onnx"), dec, tok, "en", "en", 2, 1, -1, nullptr, "the encoder model"},
        {"truncated decoder", enc, truncated, tok, "en", "en", 2, 1, -1, nullptr, "the decoder model"},
        {"encoder as decoder", enc, enc, tok, "en", "en", 2, 1, -1, nullptr, "the decoder model has no input \"tokens\""},
        {"missing tokens", enc, dec, dir.file("none.txt"), "en", "en", 2, 1, -1, nullptr, "tokens: cannot open"},
        {"tokens without control pieces", enc, dec, noControl, "en", "en", 2, 1, -1, nullptr, "lacks a control piece"},
        {"malformed tokens", enc, dec, malformed, "en", "en", 2, 1, -1, nullptr, "is not \"piece id\""},
        {"repeated id", enc, dec, repeated, "en", "en", 2, 1, -1, nullptr, "repeats an id"},
        {"unknown language", enc, dec, tok, "xx", "xx", 2, 1, -1, nullptr, "no language \"xx\""},
        {"unknown target language", enc, dec, tok, "en", "ru", 2, 1, -1, nullptr, "no language \"ru\""},
        {"no threads", enc, dec, tok, "en", "en", 0, 1, -1, nullptr, "intra-op threads 0 is out of range"},
        {"punctuation 2", enc, dec, tok, "en", "en", 2, 2, -1, nullptr, "punctuation 2 is out of range"},
        {"token limit 0", enc, dec, tok, "en", "en", 2, 1, 0, nullptr, "token limit 0 is out of range"},
        {"options", enc, dec, tok, "en", "en", 2, 1, -1, "beam=4", "unknown options \"beam=4\""},
    };
    for (const Row& r : rows) {
        // A new capture for each row, so a message from an earlier row cannot satisfy this one.
        StderrCapture err;
        void* h = wrapper_canary_init(r.encoder.c_str(), r.decoder.c_str(), r.tokens.c_str(), r.threads,
                                      r.source.c_str(), r.target.c_str(), r.punctuation, r.maxTokens, -1, -1, r.options);
        EXPECT_EQ(h, nullptr) << r.what;
        // Does nothing for the expected null, but releases the handle if init wrongly succeeded,
        // as the EXPECT above lets the loop go on.
        wrapper_canary_free(h);
        EXPECT_TRUE(err.has("[plover] ")) << r.what;
        EXPECT_TRUE(err.has(r.line)) << r.what << ": " << err.text();
    }
    {
        StderrCapture err;
        EXPECT_EQ(wrapper_canary_init(nullptr, dec.c_str(), tok.c_str(), 2, "en", "en", 1, -1, -1, -1, nullptr), nullptr);
        EXPECT_TRUE(err.has("[plover] init: a path or a language is NULL"));
    }
    // The copies themselves are sound, and an empty options text is none.
    void* h = wrapper_canary_init(dir.file("encoder.int8.onnx").c_str(), dir.file("decoder.int8.onnx").c_str(),
                                  dir.file("tokens.txt").c_str(), 2, "de", "de", 1, -1, -1, -1, "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(recognise(h, ploverTone(375, 1.0)), "Hallo Welt.");
    wrapper_canary_free(h);
}

TEST(PloverInit, TheTokenLimitCutsTheText) {
    void* h = wrapper_canary_init(modelFile("encoder.int8.onnx").c_str(), modelFile("decoder.int8.onnx").c_str(),
                                  modelFile("tokens.txt").c_str(), 1, "en", "en", 1, 2, 1, 0, nullptr);
    ASSERT_NE(h, nullptr);
    // With maxTokens at 2 the text stops early, yet the call still returns code 0; an error would
    // show here as "<rc N>".
    EXPECT_EQ(recognise(h, ploverTone(1150, 1.0)), "Good morning");
    wrapper_canary_free(h);
}

// Four threads on four handles give what the same calls give one by one.
TEST(PloverThreads, FourHandlesOnFourThreadsGiveTheSerialTexts) {
    const double tones[] = {375, 1150, 2480, 5390};
    const char* languages[] = {"en", "de", "es", "fr"};
    std::vector<std::vector<std::string>> serial(4), parallel(4);
    std::vector<void*> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(openPlover(languages[i]));
        ASSERT_NE(handles.back(), nullptr);
    }
    // The offset i + k gives each handle its own order of tones: handle 1 hears 1150, 2480, 5390,
    // then 375. The serial texts are complete before any thread starts.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) serial[i].push_back(recognise(handles[i], ploverTone(tones[(i + k) % 4], 0.8)));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop changes it while threads run. Each thread
        // appends only to its own parallel[i] and uses only its own handle, so no lock is needed
        // here.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round)
                for (int k = 0; k < 4; ++k) parallel[i].push_back(recognise(handles[i], ploverTone(tones[(i + k) % 4], 0.8)));
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(parallel[i].size(), 20u);
        // Each of the 5 rounds repeats the same four tones, so call 6 is compared with serial text
        // 6 % 4 = 2.
        for (int j = 0; j < 20; ++j) EXPECT_EQ(parallel[i][j], serial[i][j % 4]) << "handle " << i << " call " << j;
        wrapper_canary_free(handles[i]);
    }
    // Ties the comparison to a known text: handle 1 is German and its first tone is 1150. Without
    // this, equal but wrong texts would pass.
    EXPECT_EQ(serial[1][0], "Guten Morgen, alle.");
}

TEST(PloverCycles, HundredInitFreeCyclesStayFlat) {
    const int cycles = std::getenv("PLOVER_TEST_CYCLES") ? std::atoi(std::getenv("PLOVER_TEST_CYCLES")) : 100;
    // The sanitizer builds compile out the check that reads this, hence the attribute.
    [[maybe_unused]] long after20 = 0;
    for (int i = 0; i < cycles; ++i) {
        void* h = openPlover(i % 2 ? "fr" : "en");
        ASSERT_NE(h, nullptr) << "cycle " << i;
        EXPECT_FALSE(recognise(h, ploverTone(5390, 0.3)).empty());
        wrapper_canary_free(h);
        // The baseline is taken after the 20th free, so one-time allocations of the first cycles
        // do not count as growth.
        if (i == 19) after20 = residentKb();
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizer builds check leaks themselves; their allocators' own
    // quarantine makes the resident size meaningless there.
    if (cycles >= 100) {
        // 8 * 1024 KB over the default run's remaining 80 cycles allows about 102 KB each. The
        // limit does not scale with PLOVER_TEST_CYCLES, so a longer run is stricter per cycle.
        EXPECT_LT(residentKb() - after20, 8 * 1024) << "resident size grew over 80 cycles";
    }
#endif
}

}  // namespace
