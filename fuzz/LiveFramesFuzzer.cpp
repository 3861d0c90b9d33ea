// The service's WebSocket frames as the live socket reads them. The first byte seeds how the rest of
// the input is cut into reads (as TCP may cut it anywhere); the same stream read at once and read in
// pieces must give the same events.
#include "FuzzSupport.h"

#include "session/WebSocketFrameReader.h"

namespace {

using vexa::WebSocketFrameReader;
using Event = WebSocketFrameReader::Event;

// Small, so that over-long messages are common; the live socket's own limit works the same way.
constexpr qsizetype limit = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned cutSeed = data[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    WebSocketFrameReader whole(limit);
    const std::vector<Event> expected = whole.read(stream);

    WebSocketFrameReader pieces(limit);
    std::vector<Event> events;
    qsizetype offset = 0;
    unsigned step = cutSeed;
    while (offset < stream.size()) {
        step = step * 1103515245u + 12345u;
        const qsizetype length = qMin<qsizetype>(stream.size() - offset, 1 + (step >> 16) % 97);
        for (Event& event : pieces.read(stream.sliced(offset, length))) {
            events.push_back(std::move(event));
        }
        offset += length;
    }
    VEXA_FUZZ_CHECK(events == expected);
    VEXA_FUZZ_CHECK(pieces.ended() == whole.ended());

    const auto ends = [](const Event& event) {
        return event.kind == Event::Kind::close || event.kind == Event::Kind::violation ||
               event.kind == Event::Kind::tooLarge;
    };
    // The reading ends with exactly the last event, if that one ends it.
    VEXA_FUZZ_CHECK(whole.ended() == (!expected.empty() && ends(expected.back())));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Event& event = expected[i];
        VEXA_FUZZ_CHECK(event.payload.size() <= limit);
        VEXA_FUZZ_CHECK(!ends(event) || i + 1 == expected.size());
        if (event.kind == Event::Kind::ping) {
            VEXA_FUZZ_CHECK(event.payload.size() <= 125);
        }
    }
    if (whole.ended()) {
        VEXA_FUZZ_CHECK(whole.read("\x81\x01x").empty());
    }
    return 0;
}
