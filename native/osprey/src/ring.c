/* The system-audio ring: the newest OSPREY_TAP_RING samples, read oldest first. */
#include <string.h>

#include "osprey_internal.h"

/* Keeps a fixed-size circular sample buffer that one thread can fill while another drains it, each
   under the ring's mutex. A push stores at write_index and, once the buffer is full, gives up the
   oldest sample and counts the loss. Reads take from the oldest end by lowering count alone, so
   write_index belongs to the pushing side. Init must come before any other call and destroy after
   the last one. */
void osprey_ring_init(osprey_ring* ring) {
    pthread_mutex_init(&ring->mutex, NULL);
    ring->write_index = 0;
    ring->count = 0;
    ring->overwritten = 0;
}

void osprey_ring_destroy(osprey_ring* ring) { pthread_mutex_destroy(&ring->mutex); }

void osprey_ring_reset(osprey_ring* ring) {
    pthread_mutex_lock(&ring->mutex);
    ring->write_index = 0;
    ring->count = 0;
    ring->overwritten = 0;
    pthread_mutex_unlock(&ring->mutex);
}

void osprey_ring_push(osprey_ring* ring, const float* samples, int32_t n) {
    if (!samples || n < 1) return;
    pthread_mutex_lock(&ring->mutex);
    for (int32_t i = 0; i < n; ++i) {
        ring->samples[ring->write_index] = samples[i];
        /* Once full, the oldest sample has just been overwritten. */
        if (ring->count < OSPREY_TAP_RING)
            ring->count++;
        else
            ring->overwritten++;
        ring->write_index = (ring->write_index + 1) % OSPREY_TAP_RING;
    }
    pthread_mutex_unlock(&ring->mutex);
}

int32_t osprey_ring_read(osprey_ring* ring, float* out, int32_t max) {
    return osprey_ring_read_multiple(ring, out, max, 1, NULL);
}

int32_t osprey_ring_count(osprey_ring* ring) {
    pthread_mutex_lock(&ring->mutex);
    int32_t n = ring->count;
    pthread_mutex_unlock(&ring->mutex);
    return n;
}

int32_t osprey_ring_read_multiple(osprey_ring* ring, float* out, int32_t max, int32_t multiple, int64_t* overwritten) {
    if (!out || max < 1) return 0;
    if (multiple < 1) multiple = 1;
    pthread_mutex_lock(&ring->mutex);
    int32_t k = ring->count < max ? ring->count : max;
    /* Only whole groups leave the ring: with 1000 samples held, max 512 and multiple 480, k drops
       from 512 to 480 and the rest waits. */
    k -= k % multiple;
    /* The loss is added to the caller's total and cleared, even when k is 0; with NULL it stays
       for a later call. */
    if (overwritten) {
        *overwritten += ring->overwritten;
        ring->overwritten = 0;
    }
    if (k > 0) {
        /* The oldest sample lies count places behind write_index; adding the size keeps the
           remainder from going negative. With write_index 10 and count 30, start is 20 before the
           end, so a full read copies 20 samples, then 10 from the front. */
        int32_t start = (ring->write_index - ring->count + OSPREY_TAP_RING) % OSPREY_TAP_RING;
        int32_t first = OSPREY_TAP_RING - start;
        if (first > k) first = k;
        memcpy(out, ring->samples + start, (size_t)first * sizeof(float));
        if (k > first) memcpy(out + first, ring->samples, (size_t)(k - first) * sizeof(float));
    }
    ring->count -= k;
    pthread_mutex_unlock(&ring->mutex);
    return k;
}
