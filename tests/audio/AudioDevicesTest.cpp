/*
 * Tests device listing and resolution against a PulseAudio daemon: sorting choices by name,
 * listing sources as inputs and sinks as outputs, resolving stored ids only in the direction asked
 * for, giving up on a server that never answers, and the compact JSON printed by the listing mode.
 * Each test creates the devices it needs (null sources or a private server), calls the device
 * functions and compares the lists, descriptions or the Failure thrown. Two helpers turn results
 * into comparable values: a list of display names, and the Failure a call throws, if any.
 */
#include "audio/AudioDevices.h"

#include "PulseTestSupport.h"
#include "vexa/BuildSettings.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexa {
namespace {

using Failure = AudioCaptureTypes::Failure;
using test::nullSource;
using test::PrivatePulseServer;

// Keeps only the display names, so an order check ignores the ids.
QStringList namesOf(const QList<AudioDeviceChoice>& choices)
{
    QStringList names;
    for (const AudioDeviceChoice& choice : choices) {
        names << choice.name;
    }
    return names;
}

// Returns the Failure that call throws, or nullopt if it returns normally; exceptions of any other
// type leave the test uncaught.
template <typename Call> std::optional<Failure> failureOf(Call call)
{
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(AudioDevices, SortsNamesTheWayAFileBrowserDoes)
{
    // "Mic 9" before "Mic 10" before "Mic 100" shows that digit runs compare as numbers (char by
    // char "Mic 10" would precede "Mic 9"); "alpha" before "Beta" shows that case is ignored.
    QList<AudioDeviceChoice> choices{
        {QStringLiteral("1"), QStringLiteral("Mic 10")}, {QStringLiteral("2"), QStringLiteral("Beta")},
        {QStringLiteral("3"), QStringLiteral("Mic 9")},  {QStringLiteral("4"), QStringLiteral("alpha")},
        {QStringLiteral("5"), QStringLiteral("beta")},   {QStringLiteral("6"), QStringLiteral("Mic 100")}};
    AudioDevices::sortByName(choices);
    EXPECT_EQ(namesOf(choices),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("beta"),
                           QStringLiteral("Mic 9"), QStringLiteral("Mic 10"), QStringLiteral("Mic 100")}));
    // Equal names (ignoring case) keep their order.
    EXPECT_EQ(choices[1].id, QStringLiteral("2"));
    // "Beta" (id 2) and "beta" (id 5) compare equal ignoring case, so the sort must be stable to
    // leave 2 ahead of 5.
    EXPECT_EQ(choices[2].id, QStringLiteral("5"));
}

// Every test below talks to the test environment's PulseAudio daemon: "speakers" (default sink),
// "mic" (default source) fed by "mic-feed", "mic9" ("Mic 9") and "mic10" ("Mic 10").
TEST(AudioDevices, ListsSourcesAsInputsAndSinksAsOutputsSortedByName)
{
    // Held in named locals for the whole test, so these sources exist while the lists below are
    // taken.
    const auto alpha = nullSource(QStringLiteral("alpha"), QStringLiteral("alpha"));
    const auto beta = nullSource(QStringLiteral("beta-source"), QStringLiteral("Beta"));
    // A device that capture itself might create is never offered, whatever it is.
    const auto privateDevice = nullSource(QString::fromUtf8(build::appIdentifier) + QStringLiteral(".capture.1234"),
                                          QStringLiteral("Private capture"));

    // Sorted by description, not id: "alpha", "Beta", "Mic 9", "Mic 10", "Microphone". The private
    // capture device is absent, and so is every sink monitor such as speakers.monitor.
    const QList<AudioDeviceChoice> inputs = AudioDevices::devices(true);
    EXPECT_EQ(inputs, (QList<AudioDeviceChoice>{{QStringLiteral("alpha"), QStringLiteral("alpha")},
                                                {QStringLiteral("beta-source"), QStringLiteral("Beta")},
                                                {QStringLiteral("mic9"), QStringLiteral("Mic 9")},
                                                {QStringLiteral("mic10"), QStringLiteral("Mic 10")},
                                                {QStringLiteral("mic"), QStringLiteral("Microphone")}}));
    // Sink monitors record what is played; they are no microphones.
    const QList<AudioDeviceChoice> outputs = AudioDevices::devices(false);
    // Outputs are sinks, sorted the same way; "Speakers" sorts after every "Mic…" and
    // "Microphone…" name.
    EXPECT_EQ(outputs, (QList<AudioDeviceChoice>{{QStringLiteral("mic9-feed"), QStringLiteral("Mic 9 feed")},
                                                 {QStringLiteral("mic10-feed"), QStringLiteral("Mic 10 feed")},
                                                 {QStringLiteral("mic-feed"), QStringLiteral("Microphone feed")},
                                                 {QStringLiteral("speakers"), QStringLiteral("Speakers")}}));
}

TEST(AudioDevices, ResolvesStoredUidsInTheirOwnDirectionOnly)
{
    // One context serves every resolve call below.
    pulse::PulseContext context;
    EXPECT_EQ(AudioDevices::resolve(context, QStringLiteral("mic9"), true).description, QStringLiteral("Mic 9"));
    EXPECT_EQ(AudioDevices::resolve(context, QStringLiteral("speakers"), false).name, QStringLiteral("speakers"));
    // An empty uid falls back to the server's default: source "mic" as input, sink "speakers" as
    // output.
    EXPECT_EQ(AudioDevices::resolve(context, QString(), true).name, QStringLiteral("mic"));
    EXPECT_EQ(AudioDevices::resolve(context, QString(), false).name, QStringLiteral("speakers"));

    // Each pair is a uid and whether it is asked for as input; every one must throw
    // deviceUnavailable rather than resolve in the other direction.
    const std::pair<QString, bool> unavailable[] = {
        {QStringLiteral("speakers"), true},         // an output as a microphone
        {QStringLiteral("mic"), false},             // a microphone as an output
        {QStringLiteral("speakers.monitor"), true}, // a sink monitor is no microphone
        {QStringLiteral("no-such-device"), true},
        {QStringLiteral("no-such-device"), false},
    };
    for (const auto& [uid, input] : unavailable) {
        // The resolved device is discarded; only the thrown failure is compared.
        EXPECT_EQ(failureOf([&] { AudioDevices::resolve(context, uid, input); }), Failure::deviceUnavailable())
            << uid.toStdString() << (input ? " as input" : " as output");
    }
}

TEST(AudioDevices, AServerThatDoesNotAnswerFailsWithinTheTimeOut)
{
    // A stopped server accepts the connection but never answers: the listing gives up with a time-out
    // instead of waiting for libpulse's half a minute, and answers again once the server runs.
    PrivatePulseServer server;
    // While suspended the server still accepts connections but sends no reply, so the time-out
    // alone ends the listing.
    server.suspend();
    // 300 ms replaces the default time-out, so the test waits only that long.
    const auto stopped = AudioDevices::lists(server.server(), std::chrono::milliseconds(300));
    server.resume();
    ASSERT_TRUE(stopped.failure);
    // The failure is a hardware one carrying the context's time-out reason, and no microphone list
    // comes back alongside it.
    EXPECT_EQ(*stopped.failure, Failure::hardware(pulse::PulseContext::timedOut));
    EXPECT_FALSE(stopped.microphones);
    // Same server after resume, with the default time-out; its one output shows the listing
    // recovers once the server answers.
    const auto running = AudioDevices::lists(server.server());
    EXPECT_FALSE(running.failure);
    ASSERT_TRUE(running.outputs);
    EXPECT_EQ(running.outputs->size(), 1);
}

TEST(AudioDevices, ListingPrintsCompactSortedJsonWithoutNewline)
{
    const auto alpha = nullSource(QStringLiteral("alpha"), QStringLiteral("alpha"));
    const auto beta = nullSource(QStringLiteral("beta-source"), QStringLiteral("Beta"));
    std::ostringstream out;
    // Returns 0 on success. Keys come in alphabetical order with no spaces and no trailing
    // newline, and both lists use the same order as devices().
    EXPECT_EQ(AudioDevices::runListingMode(out), 0);
    EXPECT_EQ(out.str(), R"({"defaultMicrophoneUID":"mic","defaultOutputUID":"speakers","microphones":[)"
                         R"({"id":"alpha","name":"alpha"},{"id":"beta-source","name":"Beta"},)"
                         R"({"id":"mic9","name":"Mic 9"},{"id":"mic10","name":"Mic 10"},)"
                         R"({"id":"mic","name":"Microphone"}],"outputs":[)"
                         R"({"id":"mic9-feed","name":"Mic 9 feed"},{"id":"mic10-feed","name":"Mic 10 feed"},)"
                         R"({"id":"mic-feed","name":"Microphone feed"},{"id":"speakers","name":"Speakers"}]})");
}

TEST(AudioDevices, ASinkMonitorAsTheDefaultSourceKeepsTheListing)
{
    // Every microphone and every output are still listed; the default microphone is that monitor.
    test::ServerDefaultsGuard defaults;
    // With a sink monitor as default source, the monitor is reported only as defaultMicrophoneUID;
    // the microphones list still leaves it out. alpha and beta are absent because this test
    // creates no null sources.
    test::pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")});
    std::ostringstream out;
    EXPECT_EQ(AudioDevices::runListingMode(out), 0);
    EXPECT_EQ(out.str(), R"({"defaultMicrophoneUID":"speakers.monitor","defaultOutputUID":"speakers","microphones":[)"
                         R"({"id":"mic9","name":"Mic 9"},{"id":"mic10","name":"Mic 10"},)"
                         R"({"id":"mic","name":"Microphone"}],"outputs":[)"
                         R"({"id":"mic9-feed","name":"Mic 9 feed"},{"id":"mic10-feed","name":"Mic 10 feed"},)"
                         R"({"id":"mic-feed","name":"Microphone feed"},{"id":"speakers","name":"Speakers"}]})");
}

TEST(AudioDevices, ListingFailsSilentlyWithoutServerOrDefaultMicrophone)
{
    // No server at all.
    std::ostringstream noServer;
    // An unreachable server makes the listing return 1 and print nothing, while devices() throws a
    // hardware failure instead.
    EXPECT_EQ(AudioDevices::runListingMode(noServer, QStringLiteral("unix:/nonexistent/vexa-test-native")), 1);
    EXPECT_EQ(noServer.str(), "");
    EXPECT_EQ(
        failureOf([] { AudioDevices::devices(true, QStringLiteral("unix:/nonexistent/vexa-test-native")); })->kind(),
        Failure::Kind::hardware);

    // A server without any device has no default microphone.
    PrivatePulseServer server{QStringList()};
    // The empty module list starts a server with no sinks and no sources at all.
    pulse::PulseContext context(server.server());
    EXPECT_TRUE(AudioDevices::devices(context, true).isEmpty());
    EXPECT_TRUE(AudioDevices::devices(context, false).isEmpty());
    // With no default source, an empty uid as input has nothing to resolve to: deviceUnavailable.
    EXPECT_EQ(failureOf([&] { AudioDevices::resolve(context, QString(), true); }), Failure::deviceUnavailable());
    std::ostringstream noMicrophone;
    // The server answers, yet without a default microphone the listing still returns 1 and prints
    // nothing.
    EXPECT_EQ(AudioDevices::runListingMode(noMicrophone, server.server()), 1);
    EXPECT_EQ(noMicrophone.str(), "");
}

} // namespace
} // namespace vexa
