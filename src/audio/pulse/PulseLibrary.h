/*
 * Declares a table of the sound server client functions that the audio code calls, bound from the
 * installed library at run time instead of at link time. One macro list of function names drives
 * both the member declarations here and the binding in PulseLibrary.cpp. `get` yields the table
 * once and none when it cannot be bound. `pa` is the short path for code that runs only after a
 * `PulseContext` exists. All calls elsewhere go through it, as `pa().pa_stream_new(...)`.
 */
#pragma once

#include "support/LateBoundLibrary.h"

#include <pulse/pulseaudio.h>

namespace vexa::pulse {

// The sound server's client library, bound on first use rather than at program start. It brings a
// dozen more libraries with it (sound file codecs among them) whose loading and relocation would
// otherwise delay every start, although a window shows long before anything is recorded or listed.
// The members are the library's functions of the same names.
struct PulseLibrary {
    // The bound library; none when it is not installed or lacks a function. Thread-safe; loads once.
    static const PulseLibrary* get();

// Every function the audio code calls through `pa()` must be named here, because both the members
// below and the binding in PulseLibrary.cpp expand this one list. Per `get`, a single listed
// function missing from the installed library makes the whole table unavailable. A newly added
// name that some installed versions lack therefore turns off sound server support on those
// systems, not just the one call.
#define VEXA_PULSE_FUNCTIONS(F)                                                                                        \
    F(pa_context_connect)                                                                                              \
    F(pa_context_disconnect)                                                                                           \
    F(pa_context_errno)                                                                                                \
    F(pa_context_get_server_info)                                                                                      \
    F(pa_context_get_sink_info_by_name)                                                                                \
    F(pa_context_get_sink_info_list)                                                                                   \
    F(pa_context_get_source_info_by_name)                                                                              \
    F(pa_context_get_source_info_list)                                                                                 \
    F(pa_context_get_state)                                                                                            \
    F(pa_context_move_source_output_by_name)                                                                           \
    F(pa_context_new)                                                                                                  \
    F(pa_context_rttime_new)                                                                                           \
    F(pa_context_set_state_callback)                                                                                   \
    F(pa_context_set_subscribe_callback)                                                                               \
    F(pa_context_subscribe)                                                                                            \
    F(pa_context_unref)                                                                                                \
    F(pa_operation_cancel)                                                                                             \
    F(pa_operation_get_state)                                                                                          \
    F(pa_operation_set_state_callback)                                                                                 \
    F(pa_operation_unref)                                                                                              \
    F(pa_rtclock_now)                                                                                                  \
    F(pa_stream_connect_record)                                                                                        \
    F(pa_stream_disconnect)                                                                                            \
    F(pa_stream_drop)                                                                                                  \
    F(pa_stream_get_device_name)                                                                                       \
    F(pa_stream_get_index)                                                                                             \
    F(pa_stream_get_state)                                                                                             \
    F(pa_stream_get_timing_info)                                                                                       \
    F(pa_stream_new)                                                                                                   \
    F(pa_stream_peek)                                                                                                  \
    F(pa_stream_readable_size)                                                                                         \
    F(pa_stream_set_latency_update_callback)                                                                           \
    F(pa_stream_set_read_callback)                                                                                     \
    F(pa_stream_set_state_callback)                                                                                    \
    F(pa_stream_unref)                                                                                                 \
    F(pa_threaded_mainloop_free)                                                                                       \
    F(pa_threaded_mainloop_get_api)                                                                                    \
    F(pa_threaded_mainloop_lock)                                                                                       \
    F(pa_threaded_mainloop_new)                                                                                        \
    F(pa_threaded_mainloop_signal)                                                                                     \
    F(pa_threaded_mainloop_start)                                                                                      \
    F(pa_threaded_mainloop_stop)                                                                                       \
    F(pa_threaded_mainloop_unlock)                                                                                     \
    F(pa_threaded_mainloop_wait)                                                                                       \
    F(pa_usec_to_bytes)

    // One member per listed name, carrying the library function's own name, so that calls read
    // like the plain C interface with `pa().` in front.
    VEXA_PULSE_FUNCTIONS(VEXA_LATE_BOUND_MEMBER)
};

// The bound library where it is known to be there: once a `PulseContext` was constructed.
inline const PulseLibrary& pa()
{
    // Nothing is checked here. The precondition above, that a `PulseContext` was constructed and
    // so the library bound, is what lets `get()` be dereferenced without a test.
    return *PulseLibrary::get();
}

} // namespace vexa::pulse
