// The same head on both engines: libkestrel's RNNT graphs of the parity set
// give frame classes by mel frame index; libmerlin's greedy decoding runs over
// one-hot encoder frames of the same classes. Their texts must agree frame
// count by frame count: the same vocabulary loader, blank, three-symbol limit
// and ties.
#include "MerlinTestSupport.h"
#include "kestrel.h"
#include "mlx_greedy_decode.h"
#include "mlx_mel_frontend.h"
#include "mlx_rnnt_decoder_joint.h"
#include "vocab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace merlin_detail;
using merlin_test::modelPath;

// make_merlin_models.py PARITY_FRAMES (class 0 beyond them).
const std::vector<int> kParityFrames = {1, 3, 3, 0, 0, 2, 1, 0};

TEST(MerlinParity, KestrelAndMerlinGiveTheSameTextForTheSameFrames) {
    wrapper_stt_ctx* onnx = nullptr;
    ASSERT_EQ(wrapper_stt_init(&onnx, nullptr, modelPath("parity_rnnt").c_str(), nullptr,
                               modelPath("vocab.json").c_str(), 0),
              0);
    const mlx_stream stream = mlx_default_cpu_stream_new();
    mlx_map_string_to_array map = mlx_map_string_to_array_new();
    mlx_map_string_to_string meta = mlx_map_string_to_string_new();
    ASSERT_EQ(mlx_load_safetensors(&map, &meta, modelPath("model.safetensors").c_str(), stream), 0);
    GigaamMlxDecoderJointWeights_ head{nullptr};
    ASSERT_EQ(gigaam_mlx_rnnt_decoder_joint_load_weights(map, stream, &head), 0);
    ctc_vocab* vocab = kestrel::ctc_vocab_load(modelPath("vocab.json").c_str());
    ASSERT_NE(vocab, nullptr);

    const std::vector<float> audio(16000, 0.1f);
    std::vector<std::string> texts;
    for (int frames = 1; frames <= 20; ++frames) {
        const int samples = 400 + 160 * (frames - 1);
        ASSERT_EQ(mlx_mel::frame_count(samples), frames);
        char* kestrelText = wrapper_stt_decode_greedy(onnx, const_cast<float*>(audio.data()), samples);
        ASSERT_NE(kestrelText, nullptr) << frames;
        std::vector<float> enc(static_cast<size_t>(768) * frames, 0.0f);
        for (int t = 0; t < frames; ++t) {
            const int cls = t < static_cast<int>(kParityFrames.size()) ? kParityFrames[t] : 0;
            enc[static_cast<size_t>(cls) * frames + t] = 1.0f;
        }
        const int shape[3] = {1, 768, frames};
        Arr encoded(mlx_array_new_data(enc.data(), shape, 3, MLX_FLOAT32));
        Arr h, c;
        bool has_state = false, ok = false;
        int32_t last = 0;
        const std::string merlinText =
            rnnt_greedy_decode(head, encoded, frames, vocab, vocab->count, stream, h, c, has_state, last, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(merlinText, kestrelText) << frames << " frames";
        texts.push_back(merlinText);
        wrapper_stt_free_text(kestrelText);
    }
    // The frames reach the rules that matter: a blank first frame, the tie
    // (р), the class above the vocabulary, the three-symbol limit and the walk.
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(texts[1], "\xD1\x80");                                          // "р"
    EXPECT_EQ(texts[2], "\xD1\x80");
    EXPECT_EQ(texts[3], "\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5");                  // "риве"
    EXPECT_EQ(texts[19], "\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");       // "ривет"
    kestrel::ctc_vocab_free(vocab);
    gigaam_mlx_rnnt_decoder_joint_free_weights(head);
    mlx_map_string_to_array_free(map);
    mlx_map_string_to_string_free(meta);
    mlx_stream_free(stream);
    wrapper_stt_free(onnx);
}

}  // namespace
