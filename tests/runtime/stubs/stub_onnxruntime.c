/* Stands in for ONNX Runtime: the engine stubs need one of its symbols. */
__attribute__((visibility("default"))) int ort_stub_version(void) { return 31; }
