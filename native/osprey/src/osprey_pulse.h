/* Connections to the sound server shared by the system-audio capture and the
 * device list and volume functions. Internal to libosprey. */
#ifndef OSPREY_PULSE_H
#define OSPREY_PULSE_H

#include <pulse/pulseaudio.h>

/* Connects a context on a started threaded loop (3 s deadline); 0 on
 * success, the loop left unlocked. */
int osprey_pulse_connect(pa_threaded_mainloop** loop, pa_context** context);
/* Disconnects and frees both; the loop must not be locked by the caller. */
void osprey_pulse_disconnect(pa_threaded_mainloop* loop, pa_context* context);
/* Runs an operation to its end with the loop locked; 0 when it completed. */
int osprey_pulse_wait(pa_threaded_mainloop* loop, pa_context* context, pa_operation* op);

#endif
