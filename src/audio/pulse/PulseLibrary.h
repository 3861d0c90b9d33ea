#pragma once

#include <pulse/pulseaudio.h>

namespace vexa::pulse {

// The sound server's client library, bound on first use rather than at program start. It brings a
// dozen more libraries with it (sound file codecs among them) whose loading and relocation would
// otherwise delay every start, although a window shows long before anything is recorded or listed.
// The members are the library's functions of the same names.
struct PulseLibrary {
    // The bound library; none when it is not installed or lacks a function. Thread-safe; loads once.
    static const PulseLibrary* get();

#define VEXA_PULSE_FUNCTIONS(F)                                                                                        \
    F(context_connect)                                                                                                 \
    F(context_disconnect)                                                                                              \
    F(context_errno)                                                                                                   \
    F(context_get_server_info)                                                                                         \
    F(context_get_sink_info_by_name)                                                                                   \
    F(context_get_sink_info_list)                                                                                      \
    F(context_get_source_info_by_name)                                                                                 \
    F(context_get_source_info_list)                                                                                    \
    F(context_get_state)                                                                                               \
    F(context_move_source_output_by_name)                                                                              \
    F(context_new)                                                                                                     \
    F(context_rttime_new)                                                                                              \
    F(context_set_state_callback)                                                                                      \
    F(context_set_subscribe_callback)                                                                                  \
    F(context_subscribe)                                                                                               \
    F(context_unref)                                                                                                   \
    F(operation_cancel)                                                                                                \
    F(operation_get_state)                                                                                             \
    F(operation_set_state_callback)                                                                                    \
    F(operation_unref)                                                                                                 \
    F(rtclock_now)                                                                                                     \
    F(stream_connect_record)                                                                                           \
    F(stream_disconnect)                                                                                               \
    F(stream_drop)                                                                                                     \
    F(stream_get_device_name)                                                                                          \
    F(stream_get_index)                                                                                                \
    F(stream_get_state)                                                                                                \
    F(stream_new)                                                                                                      \
    F(stream_peek)                                                                                                     \
    F(stream_readable_size)                                                                                            \
    F(stream_set_read_callback)                                                                                        \
    F(stream_set_state_callback)                                                                                       \
    F(stream_unref)                                                                                                    \
    F(threaded_mainloop_free)                                                                                          \
    F(threaded_mainloop_get_api)                                                                                       \
    F(threaded_mainloop_lock)                                                                                          \
    F(threaded_mainloop_new)                                                                                           \
    F(threaded_mainloop_signal)                                                                                        \
    F(threaded_mainloop_start)                                                                                         \
    F(threaded_mainloop_stop)                                                                                          \
    F(threaded_mainloop_unlock)                                                                                        \
    F(threaded_mainloop_wait)                                                                                          \
    F(usec_to_bytes)

#define VEXA_PULSE_MEMBER(name) decltype(&::pa_##name) pa_##name = nullptr;
    VEXA_PULSE_FUNCTIONS(VEXA_PULSE_MEMBER)
#undef VEXA_PULSE_MEMBER
};

// The bound library where it is known to be there: once a `PulseContext` was constructed.
inline const PulseLibrary& pa()
{
    return *PulseLibrary::get();
}

} // namespace vexa::pulse
