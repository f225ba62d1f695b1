#include "stt/SttEngine.h"

namespace varnel {

SttEngine::~SttEngine() = default;

}  // namespace varnel
