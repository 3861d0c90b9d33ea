// A bundle's sealed resources record ("Contents/_CodeSignature/CodeResources"), read once the
// signature over its bytes has been verified. Input: the record's bytes. Anything but a complete,
// well-formed record is a signature failure; a record read is written back to a record that reads
// the same, with every mode a set of permission bits.
#include "FuzzSupport.h"

#include "update/CodeResources.h"
#include "update/UpdateFailure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vexa::CodeResources;
    std::optional<CodeResources> resources;
    try {
        resources = CodeResources::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const vexa::UpdateFailure& failure) {
        VEXA_FUZZ_CHECK(failure.kind() == vexa::UpdateFailure::Kind::signature);
        return 0;
    }
    for (const auto& [path, file] : resources->files) {
        VEXA_FUZZ_CHECK(file.mode >= 0 && file.mode <= 07777);
    }
    const QByteArray serialized = resources->serialize();
    const CodeResources again = CodeResources::parse(serialized);
    VEXA_FUZZ_CHECK(again == *resources);
    VEXA_FUZZ_CHECK(again.serialize() == serialized);
    return 0;
}
