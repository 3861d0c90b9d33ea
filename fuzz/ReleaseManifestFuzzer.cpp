// The release manifest as the release host may serve it, and the version comparison that decides
// whether it is newer. Input: the first line is the language of the notes, the second the running
// version, the rest the manifest.
#include "FuzzSupport.h"

#include "update/AppUpdater.h"
#include "update/AppVersion.h"
#include "update/UpdateFailure.h"

#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

namespace {

using namespace vexa;

// Only UpdateFailure means "not a version"; any other exception escapes and is reported by the
// fuzzer as a crash.
std::optional<AppVersion> version(const QString& text)
{
    try {
        return AppVersion(text);
    } catch (const UpdateFailure&) {
        return std::nullopt;
    }
}

void checkOrder(const AppVersion& a, const AppVersion& b)
{
    // The sum of three bools must be 1: exactly one of less, equal or greater holds for any pair.
    VEXA_FUZZ_CHECK((a < b) == (b > a));
    VEXA_FUZZ_CHECK((a == b) == (a.description() == b.description()));
    VEXA_FUZZ_CHECK((a < b) + (a == b) + (a > b) == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<QByteArray> lines = fuzz::lines(data, size);
    const QString language = QString::fromUtf8(lines[0]);
    // A missing second line is parsed as an empty version text, so an input with no line feed
    // still exercises the manifest parse.
    const std::optional<AppVersion> current = version(QString::fromUtf8(lines.size() > 1 ? lines[1] : QByteArray()));
    if (current) {
        // A version is its own description.
        VEXA_FUZZ_CHECK(version(current->description()) == current);
        VEXA_FUZZ_CHECK(current->parts().size() == 3);
    }
    QByteArray manifest;
    // Lines from the third on are rejoined, each with a line feed, so "en\n1.2.3\n{}" gives the
    // manifest "{}\n".
    for (std::size_t i = 2; i < lines.size(); ++i) {
        manifest += lines[i] + '\n';
    }

    // The host given here is what the release URL's host is compared against below.
    const ReleaseServer server{QStringLiteral("releases.example.test"), 443, {}};
    std::optional<AppRelease> release;
    try {
        release = AppUpdater::parse(manifest, language, server);
    } catch (const UpdateFailure& failure) {
        VEXA_FUZZ_CHECK(failure.kind() == UpdateFailure::Kind::invalid);
    } catch (const nlohmann::json::exception&) {
    }
    if (release) {
        VEXA_FUZZ_CHECK(release->url.scheme() == QStringLiteral("https") && release->url.host() == server.host);
        VEXA_FUZZ_CHECK(release->url.path().startsWith(QStringLiteral("/downloads/")) &&
                        release->url.path().endsWith(QStringLiteral(".zip")));
        VEXA_FUZZ_CHECK(release->size >= AppUpdater::minimumArchiveSize &&
                        release->size <= AppUpdater::maximumArchiveSize);
        VEXA_FUZZ_CHECK(release->sha256.size() == 64);
        // Notes are measured in grapheme clusters, so "e" followed by a combining accent counts as
        // one; toNextBoundary gives -1 past the end, ending the loop.
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, release->notes);
        qsizetype notesLength = 0;
        while (clusters.toNextBoundary() > 0) {
            ++notesLength;
        }
        VEXA_FUZZ_CHECK(notesLength <= AppUpdater::maximumNotesLength);
        VEXA_FUZZ_CHECK(version(release->version.description()) == release->version);
        if (current) {
            checkOrder(*current, release->version);
        }
    }
    return 0;
}
