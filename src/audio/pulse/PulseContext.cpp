/*
 * Wraps one connection to the sound server. The constructor creates a threaded mainloop and a
 * context, connects, and waits until the context is ready; close tears both down. Each query takes
 * the mainloop lock and starts an asynchronous operation whose C callback fills a result on the
 * caller's stack. It then blocks in await, which sleeps on the mainloop until the operation ends,
 * the connection goes bad, or a timer set by waitUntil fires. The callbacks run on the mainloop
 * thread and wake waiters through pa_threaded_mainloop_signal. State and subscription callbacks
 * forward to the event handler.
 */
#include "audio/pulse/PulseContext.h"

#include <unistd.h>

#include "vexa/BuildSettings.h"

#include "audio/pulse/PulseLibrary.h"

namespace vexa::pulse {

// These are defined here because the header only forward-declares the client library's types;
// callers can compare failure codes without including its headers.
const std::int32_t PulseContext::accessDenied = PA_ERR_ACCESS;
const std::int32_t PulseContext::connectionTerminated = PA_ERR_CONNECTIONTERMINATED;
const std::int32_t PulseContext::timedOut = PA_ERR_TIMEOUT;

// The C callbacks of the context; they run on the mainloop thread with the lock held.
struct PulseContextCallbacks {
    static void stateChanged(pa_context* context, void* userdata)
    {
        auto* self = static_cast<PulseContext*>(userdata);
        // State changes are delivered on the mainloop thread, so this stores that thread's kernel
        // id. mainloopThreadId reads it without the lock, which is why the field is atomic.
        self->mainloopThread_ = static_cast<int>(::gettid());
        // Wakes every thread waiting for the connection, a stream or an operation: each re-checks
        // whether the connection is still good.
        pa().pa_threaded_mainloop_signal(self->mainloop_, 0);
        const pa_context_state_t state = pa().pa_context_get_state(context);
        // A failure while close() disconnects on purpose is not reported as a lost connection.
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !self->disconnecting_) {
            self->notify(PulseEvent::connectionLost);
        }
    }

    static void subscriptionEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata)
    {
        auto* self = static_cast<PulseContext*>(userdata);
        // Only the facility bits are checked, so new, changed and removed objects all give the
        // same event; other facilities, such as streams, are ignored.
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            self->notify(PulseEvent::sourceChanged);
            break;
        case PA_SUBSCRIPTION_EVENT_SINK:
            self->notify(PulseEvent::sinkChanged);
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            self->notify(PulseEvent::serverChanged);
            break;
        default:
            break;
        }
    }

    // userdata is the mainloop itself, as passed by await. Any state change of the operation wakes
    // the waiter, which then re-checks its predicate.
    static void operationChanged(pa_operation*, void* userdata)
    {
        pa().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
    }

    // Deadline lives on waitUntil's stack. The timer callback writes passed and the waiter reads
    // it, both with the mainloop lock held.
    struct Deadline {
        pa_threaded_mainloop* mainloop;
        bool passed = false;
    };

    static void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        auto* deadline = static_cast<Deadline*>(userdata);
        deadline->passed = true;
        pa().pa_threaded_mainloop_signal(deadline->mainloop, 0);
    }
};

namespace {

// The list and by-name callbacks fill this; error takes the context's errno when the server ends
// the reply with an error.
struct DeviceQuery {
    std::vector<PulseDevice> devices;
    int error = 0;
};

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

void collectSource(pa_context* context, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<DeviceQuery*>(userdata);
    // The callback runs once per device with eol 0, then once more with eol above 0 at the end of
    // the list, or with eol below 0 on an error.
    if (eol < 0) {
        query->error = pa().pa_context_errno(context);
        return;
    }
    if (eol > 0 || !info) {
        return;
    }
    PulseDevice device;
    device.index = info->index;
    device.name = text(info->name);
    device.description = text(info->description);
    device.channels = info->sample_spec.channels;
    device.rate = info->sample_spec.rate;
    // monitor_of_sink is the index of the sink this source records, or PA_INVALID_INDEX for a
    // capture device.
    device.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    query->devices.push_back(std::move(device));
}

void collectSink(pa_context* context, const pa_sink_info* info, int eol, void* userdata)
{
    auto* query = static_cast<DeviceQuery*>(userdata);
    if (eol < 0) {
        query->error = pa().pa_context_errno(context);
        return;
    }
    if (eol > 0 || !info) {
        return;
    }
    PulseDevice device;
    device.sink = true;
    device.index = info->index;
    device.name = text(info->name);
    device.description = text(info->description);
    device.channels = info->sample_spec.channels;
    device.rate = info->sample_spec.rate;
    device.monitorSource = text(info->monitor_source_name);
    query->devices.push_back(std::move(device));
}

// The answer of a look-up by name: none when the server does not know the name.
std::optional<PulseDevice> namedDevice(const DeviceQuery& query)
{
    // The server answers an unknown name with PA_ERR_NOENTITY, and a reply with neither an error
    // nor a device counts the same way; any other error throws.
    if (query.error == PA_ERR_NOENTITY || (query.error == 0 && query.devices.empty())) {
        return std::nullopt;
    }
    if (query.error != 0) {
        throw AudioCaptureTypes::Failure::hardware(query.error);
    }
    return query.devices.front();
}

// If the server sends no info, both names stay empty, which callers read as no default.
void collectServer(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* result = static_cast<PulseServerInfo*>(userdata);
    if (info) {
        result->defaultSink = text(info->default_sink_name);
        result->defaultSource = text(info->default_source_name);
    }
}

// The subscribe call needs a completion callback, but await already checks everything the reply
// carries, so this one does nothing.
void subscribed(pa_context*, int, void*) {}

} // namespace

PulseContext::Lock::Lock(const PulseContext& owner) : mainloop_(owner.mainloop_)
{
    pa().pa_threaded_mainloop_lock(mainloop_);
}

PulseContext::Lock::~Lock()
{
    pa().pa_threaded_mainloop_unlock(mainloop_);
}

PulseContext::PulseContext(const QString& server, std::chrono::milliseconds replyTimeout) : replyTimeout_(replyTimeout)
{
    if (!PulseLibrary::get()) {
        // No client library: to the user the same as a sound server that cannot be used.
        throw Failure::hardware(PA_ERR_NOTSUPPORTED);
    }
    mainloop_ = pa().pa_threaded_mainloop_new();
    if (!mainloop_) {
        throw Failure::hardware(PA_ERR_INTERNAL);
    }
    context_ = pa().pa_context_new(pa().pa_threaded_mainloop_get_api(mainloop_), build::appIdentifier);
    if (!context_ || pa().pa_threaded_mainloop_start(mainloop_) < 0) {
        // The destructor does not run when a constructor throws, so close is called here; it
        // checks each handle before freeing it, which lets it handle a partly built object.
        close();
        throw Failure::hardware(PA_ERR_INTERNAL);
    }
    // The callback is set before connecting, so the first state change already records the
    // mainloop thread and wakes the wait below.
    pa().pa_context_set_state_callback(context_, &PulseContextCallbacks::stateChanged, this);

    int error = 0;
    {
        Lock lock(*this);
        const QByteArray address = server.toUtf8();
        // Never spawn a server of our own: no server is an answer the caller must see.
        if (pa().pa_context_connect(context_, server.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN,
                                    nullptr) < 0) {
            error = pa().pa_context_errno(context_);
        } else if (!waitUntil([this] { return pa().pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
            error = PA_ERR_TIMEOUT;
        } else if (pa().pa_context_get_state(context_) != PA_CONTEXT_READY) {
            error = pa().pa_context_errno(context_);
        }
    }
    // isConnected takes the lock itself, which is why it is called after the block above has
    // released it; a context that is not ready with no error recorded is reported as refused.
    if (error != 0 || !isConnected()) {
        close();
        throw Failure::hardware(error != 0 ? error : PA_ERR_CONNECTIONREFUSED);
    }
}

PulseContext::~PulseContext()
{
    close();
}

void PulseContext::close()
{
    // The callbacks are cleared and the context is released under the lock, so no callback reaches
    // this object during teardown. The mainloop is stopped only after the lock is released,
    // because stopping it joins its thread.
    if (context_) {
        {
            Lock lock(*this);
            disconnecting_ = true;
            eventHandler_ = nullptr;
            pa().pa_context_set_state_callback(context_, nullptr, nullptr);
            pa().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa().pa_context_disconnect(context_);
            pa().pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    if (mainloop_) {
        pa().pa_threaded_mainloop_stop(mainloop_);
        pa().pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
}

bool PulseContext::isConnected() const
{
    Lock lock(*this);
    return pa().pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseContext::notify(PulseEvent event)
{
    if (eventHandler_) {
        eventHandler_(event);
    }
}

PulseContext::Failure PulseContext::lastFailure() const
{
    // Falls back to connection-terminated when the context has no error recorded, so the returned
    // failure never carries code 0.
    const int error = pa().pa_context_errno(context_);
    return Failure::hardware(error != 0 ? error : PA_ERR_CONNECTIONTERMINATED);
}

// A one-shot timer on the mainloop marks the deadline, so the wait needs no clock of its own.
// Waiters share the mainloop's signal, so each wake re-checks done, the context state and the
// deadline.
bool PulseContext::waitUntil(const std::function<bool()>& done)
{
    PulseContextCallbacks::Deadline deadline{mainloop_};
    // The timeout is converted to microseconds on the mainloop's real-time clock: the default 5000
    // ms becomes now plus 5000000 µs.
    const auto timeout = static_cast<pa_usec_t>(std::chrono::microseconds(replyTimeout_).count());
    pa_time_event* timer = pa().pa_context_rttime_new(context_, pa().pa_rtclock_now() + timeout,
                                                      &PulseContextCallbacks::deadlinePassed, &deadline);
    while (!done() && PA_CONTEXT_IS_GOOD(pa().pa_context_get_state(context_)) && !deadline.passed) {
        pa().pa_threaded_mainloop_wait(mainloop_);
    }
    // The timer must be freed before returning, because its userdata points at deadline on this
    // stack frame.
    if (timer) {
        pa().pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    }
    // Returns false only when the deadline passed while done was still false; a connection failure
    // before the deadline returns true, and the caller inspects the state.
    return done() || !deadline.passed;
}

void PulseContext::await(pa_operation* operation)
{
    // A null operation means the request could not be issued; the context's error explains why.
    if (!operation) {
        throw lastFailure();
    }
    // This callback is what wakes the wait: the result callbacks never signal the mainloop, so
    // without it the reply would go unnoticed until the deadline.
    pa().pa_operation_set_state_callback(operation, &PulseContextCallbacks::operationChanged, mainloop_);
    const bool answered =
        waitUntil([operation] { return pa().pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const pa_operation_state_t state = pa().pa_operation_get_state(operation);
    if (state == PA_OPERATION_RUNNING) {
        // The connection failed or the server did not answer in time: the reply will never come (or
        // comes too late), and its callback must not run later into a result that no longer exists.
        pa().pa_operation_cancel(operation);
    }
    pa().pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa().pa_operation_unref(operation);
    // The time-out is reported first, so a hung server throws the time-out code rather than the
    // context's last error.
    if (!answered) {
        throw Failure::hardware(PA_ERR_TIMEOUT);
    }
    // A cancelled operation means the connection failed, and lastFailure reads its error.
    if (state != PA_OPERATION_DONE) {
        throw lastFailure();
    }
}

PulseServerInfo PulseContext::serverInfo()
{
    PulseServerInfo info;
    Lock lock(*this);
    // info lives on this frame. await returns only once the operation is done or cancelled, so
    // collectServer cannot write to it afterwards.
    await(pa().pa_context_get_server_info(context_, collectServer, &info));
    return info;
}

std::vector<PulseDevice> PulseContext::sources()
{
    DeviceQuery query;
    Lock lock(*this);
    await(pa().pa_context_get_source_info_list(context_, collectSource, &query));
    // Even when the operation completes, the list itself may end with an error (eol below 0); that
    // error is thrown here.
    if (query.error != 0) {
        throw Failure::hardware(query.error);
    }
    return std::move(query.devices);
}

std::vector<PulseDevice> PulseContext::sinks()
{
    DeviceQuery query;
    Lock lock(*this);
    await(pa().pa_context_get_sink_info_list(context_, collectSink, &query));
    if (query.error != 0) {
        throw Failure::hardware(query.error);
    }
    return std::move(query.devices);
}

std::optional<PulseDevice> PulseContext::source(const QString& name)
{
    DeviceQuery query;
    // The UTF-8 copy is made before taking the lock and stays alive across the call that is given
    // its pointer.
    const QByteArray utf8 = name.toUtf8();
    Lock lock(*this);
    await(pa().pa_context_get_source_info_by_name(context_, utf8.constData(), collectSource, &query));
    return namedDevice(query);
}

std::optional<PulseDevice> PulseContext::sink(const QString& name)
{
    DeviceQuery query;
    const QByteArray utf8 = name.toUtf8();
    Lock lock(*this);
    await(pa().pa_context_get_sink_info_by_name(context_, utf8.constData(), collectSink, &query));
    return namedDevice(query);
}

void PulseContext::setEventHandler(EventHandler handler)
{
    Lock lock(*this);
    eventHandler_ = std::move(handler);
    // The handler is replaced under the mainloop lock, which every callback holds, so the previous
    // handler cannot run after this returns. The server subscription is made only once; later
    // handlers, including an empty one, only replace eventHandler_, which notify checks on each
    // event.
    if (eventHandler_ && !subscribed_) {
        pa().pa_context_set_subscribe_callback(context_, &PulseContextCallbacks::subscriptionEvent, this);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        // subscribed_ is set only after the server confirms; if await throws, the next call with a
        // handler subscribes again.
        await(pa().pa_context_subscribe(context_, mask, subscribed, nullptr));
        subscribed_ = true;
    }
}

} // namespace vexa::pulse
