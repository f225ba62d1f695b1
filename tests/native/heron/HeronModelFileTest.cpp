// wrapper_init on files that are not whisper models: every one gives NULL
// and its lines, and the process survives (whisper.cpp alone would abort on
// several of them).
#include "HeronTestAudio.h"
#include "heron.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

using Bytes = std::string;

// A file that cannot be opened gives an empty string, since the iterator of a failed stream equals
// the end iterator at once.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string& headerPath() {
    static const std::string p = std::string(HERON_WHISPER_DIR) + "/models/for-tests-ggml-tiny.en.bin";
    return p;
}

// The real tiny.en model's first bytes: its header and the first tensors.
const Bytes& modelHead() {
    // The lambda runs on the first call only, so the cases that need the head share one read of up
    // to 6 << 20 = 6291456 bytes. They take copies through substr or withInt32 and leave this one
    // unchanged.
    static const Bytes head = [] {
        std::ifstream in(heron::test::modelPath("ggml-tiny.en.bin"), std::ios::binary);
        Bytes b(6 << 20, '\0');
        in.read(b.data(), static_cast<std::streamsize>(b.size()));
        // Cutting to the count really read keeps a shorter model from ending in zero bytes that
        // were never in the file.
        b.resize(static_cast<size_t>(in.gcount()));
        return b;
    }();
    return head;
}

// Doubles as the offset of the first tensor in the real model. That holds because the test file
// stops where the tensors would begin and its header and vocabulary are as long as the real ones.
size_t headerSize() { return readAll(headerPath()).size(); }

// Where the first tensor's data begins.
size_t firstTensorDataOffset() {
    // A tensor record starts with three int32 (number of dimensions, name length, type), then one
    // int32 for each dimension, then the name. With one dimension and a five-letter name the data
    // begins 12 + 4 + 5 = 21 bytes into the record.
    const Bytes& m = modelHead();
    const size_t at = headerSize();
    int32_t head[3];
    // Copied rather than read through a cast pointer, as the offset need not be aligned for int32.
    std::memcpy(head, m.data() + at, sizeof head);
    return at + 12 + 4 * static_cast<size_t>(head[0]) + static_cast<size_t>(head[1]);
}

// The first tensor record, whole.
Bytes firstTensorRecord() {
    const Bytes& m = modelHead();
    const size_t at = headerSize();
    int32_t head[3];
    std::memcpy(head, m.data() + at, sizeof head);
    int64_t count = 1;
    for (int i = 0; i < head[0]; ++i) {
        int32_t ne = 0;
        std::memcpy(&ne, m.data() + at + 12 + 4 * i, 4);
        count *= ne;
    }
    // Type 0 takes four bytes an element and every other type is counted as two, so this fits f32
    // and f16 but not block-quantised tensors. An f16 tensor of 1000 elements gives 2000 bytes.
    const size_t bytes = static_cast<size_t>(count) * (head[2] == 0 ? 4 : 2);
    // substr stops silently at the end of the string, so the record is whole only while it fits in
    // the bytes modelHead keeps.
    return m.substr(at, firstTensorDataOffset() - at + bytes);
}

// Takes its own copy, so the shared head stays intact. The four bytes from offset on must already
// exist, because nothing here grows the string.
Bytes withInt32(Bytes b, size_t offset, int32_t v) {
    std::memcpy(b.data() + offset, &v, 4);
    return b;
}

// The contents are made by a function so that the model files are read when a case runs, not when
// the table is registered at program start. The name serves as both the test's name and the
// file's, so it keeps to letters, digits and underscores.
struct BadModel {
    const char* name;
    std::function<Bytes()> bytes;  // nullptr: no file is written
    const char* reason;            // part of the "не модель whisper" line; nullptr: whisper.cpp's own refusal
};

class BadModelFile : public ::testing::TestWithParam<BadModel> {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/heron-model-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The file goes first, because rmdir removes only an empty directory. In the "missing"
        // case there is no file and remove just fails.
        std::remove(path().c_str());
        rmdir(dir_.c_str());
    }
    std::string path() const { return dir_ + "/" + GetParam().name + ".bin"; }
    std::string dir_;
};

TEST_P(BadModelFile, GivesNullAndItsLines) {
    const BadModel& c = GetParam();
    if (c.bytes) {
        // The stream closes at the end of this block, which puts the bytes on disk before
        // wrapper_init opens the file.
        std::ofstream out(path(), std::ios::binary);
        const Bytes b = c.bytes();
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    testing::internal::CaptureStderr();
    whisper_context* ctx = wrapper_init(path().c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx, nullptr);
    // In a passing case this frees NULL. It comes after the capture ended, so nothing it prints
    // can get into err.
    wrapper_free(ctx);
    EXPECT_NE(err.find("[heron] Загрузка модели: " + path() + "\n"), std::string::npos) << err;
    if (c.reason) {
        // The parenthesis stays open, so a row may give just the start of a reason and leave out
        // the numbers that follow, as "словарь на" does.
        const std::string line = std::string("[heron] ОШИБКА: не модель whisper (") + c.reason;
        const size_t at = err.find(line);
        ASSERT_NE(at, std::string::npos) << err;
        const size_t end = err.find('\n', at);
        // The last path().size() + 3 bytes before the line break must be the closing "): " and the
        // path, whatever stands between the reason and them.
        EXPECT_EQ(err.substr(end - path().size() - 3, path().size() + 3), "): " + path()) << err;
    } else {
        EXPECT_EQ(err.find("не модель whisper"), std::string::npos) << err;
    }
    const std::string failed = "[heron] ОШИБКА: не удалось загрузить модель\n";
    // Without this check a shorter err would wrap the unsigned subtraction below into a huge
    // offset. The failure line has to be the very last output.
    ASSERT_GE(err.size(), failed.size());
    EXPECT_EQ(err.substr(err.size() - failed.size()), failed) << err;
    EXPECT_EQ(err.find("Модель загружена"), std::string::npos);
}

// The patched offsets follow the header: 4 bytes of signature and eleven int32 put the weight type
// at 44 and the mel block's two sizes at 48 and 52. Its 80 * 201 floats begin at 56, so the
// vocabulary size lies at 56 + 64320 = 64376. The cuts are as exact: headerSize() + 6 leaves half
// of a tensor's 12-byte head.
INSTANTIATE_TEST_SUITE_P(
    Heron, BadModelFile,
    ::testing::Values(
        BadModel{"missing", nullptr, "файл не открывается"},
        BadModel{"empty", [] { return Bytes(); }, "пустой файл"},
        BadModel{"text", [] { return Bytes("this is a text file, not a model\n"); }, "нет сигнатуры ggml"},
        BadModel{"magic_only", [] { return modelHead().substr(0, 4); }, "гиперпараметры обрезаны"},
        BadModel{"type_field_99", [] { return withInt32(modelHead(), 44, 99); }, "тип весов 99"},
        BadModel{"garbage_vocabulary_size", [] { return withInt32(modelHead(), 56 + 80 * 201 * 4, 1 << 30); },
                 "словарь на"},
        BadModel{"garbage_mel_block", [] { return withInt32(modelHead(), 48, 1 << 28); }, "блок мел-фильтров"},
        BadModel{"cut_in_vocabulary", [] { return modelHead().substr(0, headerSize() - 1000); }, "словарь обрезан"},
        BadModel{"cut_tensor_header", [] { return modelHead().substr(0, headerSize() + 6); },
                 "заголовок тензора обрезан"},
        BadModel{"cut_tensor_data", [] { return modelHead().substr(0, firstTensorDataOffset() + 10); },
                 "данные тензора обрезаны"},
        BadModel{"tensor_with_five_dims", [] { return withInt32(modelHead(), headerSize(), 5); },
                 "число измерений 5"},
        BadModel{"for_tests_header", [] { return readAll(headerPath()); }, "нет ни одного тензора"},
        // Well-formed files that whisper.cpp itself would refuse only after
        // allocating (and then losing) the whole weight buffer.
        BadModel{"unknown_tensor",
                 [] {
                     Bytes b = readAll(headerPath());
                     // One dimension, a name of five bytes, type 0 and an extent of 4: the 16 zero
                     // bytes appended below are exactly its four floats, so only the name is
                     // wrong.
                     const int32_t head[4] = {1, 5, 0, 4};
                     b.append(reinterpret_cast<const char*>(head), sizeof head);
                     b += "bogus";
                     b.append(16, '\0');
                     return b;
                 },
                 "лишний тензор bogus"},
        BadModel{"only_the_first_tensor", [] { return readAll(headerPath()) + firstTensorRecord(); }, "нет тензора"},
        BadModel{"a_tensor_twice",
                 [] { return readAll(headerPath()) + firstTensorRecord() + firstTensorRecord(); }, "тензор encoder.conv1.weight записан дважды"},
        BadModel{"a_matrix_of_another_type",
                 [] {
                     // Header type field q8_0: the f16 matrices are of the wrong type.
                     Bytes b = withInt32(readAll(headerPath()), 44, 2007);
                     // Header type 2007 calls for matrices of type 8, while these records hold
                     // type 1. The first tensor is accepted all the same, and the refusal names a
                     // later one, which must come before the point where modelHead ends.
                     return b + firstTensorRecord() + modelHead().substr(headerSize() + firstTensorRecord().size());
                 },
                 "тензор encoder.blocks.0.attn.query.weight типа 1 вместо 8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeronInit, NullPathLogsItsLineOnly) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(wrapper_init(nullptr), nullptr);
    // Compared whole, so neither the loading line nor the general failure line may appear for a
    // null path.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[heron] ОШИБКА: model_path == NULL\n");
}

TEST(HeronInit, ConvertedModelsLoadWithoutAWarning) {
    for (const char* name : {"ggml-tiny.en.bin", "ggml-tiny.en-q8_0.bin", "ggml-base.bin", "ggml-base-q8_0.bin"}) {
        const std::string path = heron::test::modelPath(name);
        testing::internal::CaptureStderr();
        whisper_context* ctx = wrapper_init(path.c_str());
        // Freed while the capture still runs, because the expected text includes the line about
        // freeing. Afterwards ctx is only compared with null.
        wrapper_free(ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(ctx, nullptr) << name << ": " << err;
        // Only libheron's own lines: whisper.cpp said nothing at warning level.
        EXPECT_EQ(err, "[heron] Загрузка модели: " + path + "\n[heron] Модель загружена\n[heron] Освобождение контекста\n")
            << name;
    }
}

}  // namespace
