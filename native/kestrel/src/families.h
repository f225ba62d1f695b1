// Model family detection from the files beside a model name, the family's
// session loading, dimension detection and its decoder object.
#pragma once

#include "context.h"

#include <string>
#include <vector>

namespace kestrel {

// 0, or -1 when the family's sessions cannot be loaded (logged).
int loadModelFamily(wrapper_stt_ctx* ctx, const char* prefix);

bool file_exists(const std::string& path);
int tdt_load_sessions(wrapper_stt_ctx* ctx, const std::string& prefix);
void tdt_detect_dimensions(wrapper_stt_ctx* ctx);
int rnnt_load_sessions(wrapper_stt_ctx* ctx, const std::string& prefix);
void rnnt_detect_dimensions(wrapper_stt_ctx* ctx);
int nem_detect_dimensions(wrapper_stt_ctx* ctx);
std::vector<std::string> session_io_names(wrapper_stt_ctx* ctx, const OrtSession* session, bool inputs);

// "CTC", "RNNT", "TDT" or "Nemotron".
const char* familyName(int32_t mode);

}  // namespace kestrel
