/* A stand-in for the NVIDIA management library with one GPU at the PCI
 * address 0000:01:00.0 holding 12 GiB, for the GPU probe's tests. */
#include <string.h>

typedef struct {
    unsigned long long total, free, used;
} StubMemory;

static int initialised;
static int device_token;

int nvmlInit_v2(void) {
    initialised = 1;
    return 0;
}

int nvmlShutdown(void) {
    initialised = 0;
    return 0;
}

int nvmlDeviceGetHandleByPciBusId_v2(const char* bus_id, void** device) {
    if (!initialised || !bus_id || !device) return 1;
    /* NVML takes the domain with four or eight digits. */
    if (strcmp(bus_id, "0000:01:00.0") != 0 && strcmp(bus_id, "00000000:01:00.0") != 0) return 6; /* not found */
    *device = &device_token;
    return 0;
}

int nvmlDeviceGetMemoryInfo(void* device, StubMemory* memory) {
    if (!initialised || device != &device_token || !memory) return 1;
    memory->total = 12ULL * 1024 * 1024 * 1024;
    memory->used = 1ULL * 1024 * 1024 * 1024;
    memory->free = memory->total - memory->used;
    return 0;
}
