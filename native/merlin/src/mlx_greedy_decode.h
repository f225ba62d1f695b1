// Greedy transducer decoding over encoder frames, with the decoder state
// carried in and out (a stream keeps it from push to push).
#pragma once

#include "mlx_rnnt_decoder_joint.h"
#include "vocab.h"

#include <string>

namespace merlin_detail {

// At most three symbols per frame; ties go to the lowest class. On failure
// `ok` is false and the text decoded so far is returned.
std::string rnnt_greedy_decode(GigaamMlxDecoderJointWeights_ weights, mlx_array encoder_output, int32_t frames,
                               const ctc_vocab* vocab, int32_t blank_id, mlx_stream stream, Arr& h, Arr& c,
                               bool& has_state, int32_t& last_token, bool& ok);

}  // namespace merlin_detail
