// Small helpers over the ONNX Runtime API table: tensors over caller memory,
// element counts and shapes of values and of session inputs and outputs, and
// a holder that releases a step's values on every path.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kestrel {

// The API table our libraries are written against.
constexpr uint32_t kOrtApiVersion = 20;

// The version-20 API table, or NULL. Call it before creating an environment.
// The runtime's first environment in the process starts its telemetry
// uploader unless ORT_DISABLE_TELEMETRY is set by then: an event store and a
// device id under the home folder, uploads to a collector on the network,
// and a worker thread that no ReleaseEnv stops. That thread runs on into the
// static destructors at exit; when its upload cycle comes round there, it
// copies a string the destructors have already freed (valgrind: invalid
// reads in a std::thread of libonnxruntime). Every environment is created
// after this call, so the variable is set before the first.
inline const OrtApi* ortApi() {
    static const bool telemetryOff = [] {
        const char* v = std::getenv("ORT_DISABLE_TELEMETRY");
        return (v && std::strcmp(v, "1") == 0) || ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;
    }();
    (void)telemetryOff;
    const OrtApiBase* base = OrtGetApiBase();
    return base ? base->GetApi(kOrtApiVersion) : nullptr;
}

// A session's intra-op thread count: `usual`, or KESTREL_THREADS (1 to 64)
// when it is set. The valgrind runs of the tests set 1: valgrind runs one
// thread at a time, so a pool's threads spinning between a run's steps take
// the time of the run itself, and the thread count is not what they check.
inline int intraOpThreads(int usual) {
    if (const char* env = std::getenv("KESTREL_THREADS"); env != nullptr) {
        const long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= 64) return static_cast<int>(n);
    }
    return usual;
}

// Owns the values put into it; releases every non-null one when it goes.
class OrtValues {
public:
    OrtValues(const OrtApi* api, size_t n) : api_(api), values_(n, nullptr) {}
    ~OrtValues() { clear(); }
    OrtValues(const OrtValues&) = delete;
    OrtValues& operator=(const OrtValues&) = delete;
    OrtValue** data() { return values_.data(); }
    const OrtValue* const* cdata() const { return values_.data(); }
    OrtValue*& operator[](size_t i) { return values_[i]; }
    size_t size() const { return values_.size(); }
    void clear() {
        for (OrtValue*& v : values_) {
            if (v) api_->ReleaseValue(v);
            v = nullptr;
        }
    }

private:
    const OrtApi* api_;
    std::vector<OrtValue*> values_;
};

// A tensor over `data` (not copied); NULL when it cannot be made (the status
// is released).
inline OrtValue* wrapTensor(const OrtApi* api, const OrtMemoryInfo* memory, void* data, size_t bytes,
                            const int64_t* shape, size_t rank, ONNXTensorElementDataType type) {
    OrtValue* value = nullptr;
    if (OrtStatus* st = api->CreateTensorWithDataAsOrtValue(memory, data, bytes, shape, rank, type, &value)) {
        api->ReleaseStatus(st);
        return nullptr;
    }
    return value;
}

inline OrtValue* wrapFloats(const OrtApi* api, const OrtMemoryInfo* memory, float* data, size_t count,
                            std::initializer_list<int64_t> shape) {
    return wrapTensor(api, memory, data, count * sizeof(float), shape.begin(), shape.size(),
                      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

// Shape of a tensor value; empty when it is none.
inline std::vector<int64_t> valueShape(const OrtApi* api, const OrtValue* value) {
    std::vector<int64_t> shape;
    if (!value) return shape;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* st = api->GetTensorTypeAndShape(value, &info)) {
        api->ReleaseStatus(st);
        return shape;
    }
    size_t rank = 0;
    if (OrtStatus* st = api->GetDimensionsCount(info, &rank)) {
        api->ReleaseStatus(st);
    } else {
        shape.resize(rank);
        if (OrtStatus* st2 = api->GetDimensions(info, shape.data(), rank)) {
            api->ReleaseStatus(st2);
            shape.clear();
        }
    }
    api->ReleaseTensorTypeAndShapeInfo(info);
    return shape;
}

// Element count of a tensor value of the given element type; 0 otherwise.
inline size_t elementCount(const OrtApi* api, const OrtValue* value, ONNXTensorElementDataType want) {
    if (!value) return 0;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* st = api->GetTensorTypeAndShape(value, &info)) {
        api->ReleaseStatus(st);
        return 0;
    }
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t count = 0;
    OrtStatus* st = api->GetTensorElementType(info, &type);
    if (!st) st = api->GetTensorShapeElementCount(info, &count);
    if (st) {
        api->ReleaseStatus(st);
        count = 0;
    }
    api->ReleaseTensorTypeAndShapeInfo(info);
    return type == want ? count : 0;
}

inline size_t floatCount(const OrtApi* api, const OrtValue* value) {
    return elementCount(api, value, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

// The value's data, NULL when it has none.
inline void* tensorData(const OrtApi* api, OrtValue* value) {
    if (!value) return nullptr;
    void* data = nullptr;
    if (OrtStatus* st = api->GetTensorMutableData(value, &data)) {
        api->ReleaseStatus(st);
        return nullptr;
    }
    return data;
}

// Declared shape of a session input (or output); empty when it cannot be
// read. Dynamic axes read as -1.
inline std::vector<int64_t> declaredShape(const OrtApi* api, const OrtSession* session, size_t index, bool input) {
    std::vector<int64_t> shape;
    OrtTypeInfo* typeInfo = nullptr;
    OrtStatus* st = input ? api->SessionGetInputTypeInfo(session, index, &typeInfo)
                          : api->SessionGetOutputTypeInfo(session, index, &typeInfo);
    if (st) {
        api->ReleaseStatus(st);
        return shape;
    }
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* s2 = api->CastTypeInfoToTensorInfo(typeInfo, &info)) {
        api->ReleaseStatus(s2);
        info = nullptr;
    }
    if (info) {
        size_t rank = 0;
        if (OrtStatus* s3 = api->GetDimensionsCount(info, &rank)) {
            api->ReleaseStatus(s3);
        } else {
            shape.resize(rank);
            if (OrtStatus* s4 = api->GetDimensions(info, shape.data(), rank)) {
                api->ReleaseStatus(s4);
                shape.clear();
            }
        }
    }
    api->ReleaseTypeInfo(typeInfo);
    return shape;
}

// The names of a session's inputs (or outputs), in order; on a failure the
// names read before it.
inline std::vector<std::string> sessionIoNames(const OrtApi* api, const OrtSession* session, bool inputs) {
    std::vector<std::string> names;
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&allocator)) {
        api->ReleaseStatus(st);
        return names;
    }
    size_t count = 0;
    if (OrtStatus* st = inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count)) {
        api->ReleaseStatus(st);
        return names;
    }
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        OrtStatus* st = inputs ? api->SessionGetInputName(session, i, allocator, &name)
                               : api->SessionGetOutputName(session, i, allocator, &name);
        if (st) {
            api->ReleaseStatus(st);
            return names;
        }
        names.emplace_back(name ? name : "");
        if (name) {
            if (OrtStatus* s2 = api->AllocatorFree(allocator, name)) api->ReleaseStatus(s2);
        }
    }
    return names;
}

// Index of the largest value; on equal values the lowest index wins. 0 for
// fewer than two values.
inline int argmaxFirst(const float* v, size_t n) {
    size_t best = 0;
    for (size_t i = 1; i < n; ++i) {
        if (v[i] > v[best]) best = i;
    }
    return static_cast<int>(best);
}

}  // namespace kestrel
