/* Any other native library: one export naming what it stands for. */
#define EXPORT __attribute__((visibility("default")))
EXPORT const char* stub_identity(void) { return STUB_NAME; }
