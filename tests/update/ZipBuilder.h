#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::test {

// Writes zip archives byte by byte, with every field the updater checks under the test's control:
// stored (uncompressed) entries, local and central names, attributes, flags, and whatever the test
// wants between the records.
struct ZipBuilder {
    struct Entry {
        std::string name;
        QByteArray data;
        // File type and permissions in the upper 16 bits, as Unix zip tools write them.
        std::uint32_t externalAttributes = 0100644u << 16;
        std::uint16_t flags = 0;
        // Local header name when it should differ from the central one.
        std::optional<std::string> localName;
        std::uint16_t diskNumberStart = 0;
        // Extra fields of the local and the central header.
        QByteArray localExtra;
        QByteArray centralExtra;
    };

    std::vector<Entry> entries;
    QByteArray comment;
    // Bytes placed between the last central header and the end record.
    QByteArray beforeEnd;
    // Overrides of the end record's fields.
    std::optional<std::uint16_t> entriesOnDisk;
    std::optional<std::uint16_t> totalEntries;
    std::optional<std::uint16_t> commentLengthField;
    // Moves every local header's recorded data size by this much (to overlap the directory).
    std::uint32_t extraCompressedSize = 0;

    Entry& add(std::string name, QByteArray data = "data", std::uint32_t mode = 0100644)
    {
        entries.push_back(Entry{std::move(name), std::move(data), mode << 16, 0, std::nullopt, 0, {}, {}});
        return entries.back();
    }

    // The two files every update archive must hold.
    ZipBuilder& minimalBundle()
    {
        add("VexaSubtitle.app/Contents/Info.plist", "<plist/>");
        add("VexaSubtitle.app/Contents/MacOS/VexaSubtitle", "#!/bin/sh\n", 0100755);
        return *this;
    }

    static std::uint32_t crc32(const QByteArray& data)
    {
        static const std::array<std::uint32_t, 256> table = [] {
            std::array<std::uint32_t, 256> t{};
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int k = 0; k < 8; ++k) {
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                }
                t[i] = c;
            }
            return t;
        }();
        std::uint32_t crc = 0xFFFFFFFFu;
        for (char byte : data) {
            crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
        }
        return crc ^ 0xFFFFFFFFu;
    }

    // An Info-ZIP Unicode path extra field (0x7075) giving `unicodeName` to an entry whose header names
    // it `headerName`; the CRC-32 of the header name is what unpackers check before they use it.
    static QByteArray unicodePath(const std::string& headerName, const std::string& unicodeName)
    {
        QByteArray field;
        u16(field, 0x7075);
        u16(field, static_cast<std::uint16_t>(5 + unicodeName.size()));
        field.append('\x01');
        u32(field, crc32(QByteArray::fromStdString(headerName)));
        field.append(unicodeName.data(), static_cast<qsizetype>(unicodeName.size()));
        return field;
    }

    QByteArray build() const
    {
        QByteArray out;
        QByteArray directory;
        for (const Entry& entry : entries) {
            const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
            const std::string& localName = entry.localName ? *entry.localName : entry.name;
            const std::uint32_t crc = crc32(entry.data);
            const auto size = static_cast<std::uint32_t>(entry.data.size());
            u32(out, 0x04034b50);
            u16(out, 20);
            u16(out, entry.flags);
            u16(out, 0); // stored
            u16(out, 0);
            u16(out, 0);
            u32(out, crc);
            u32(out, size);
            u32(out, size);
            u16(out, static_cast<std::uint16_t>(localName.size()));
            u16(out, static_cast<std::uint16_t>(entry.localExtra.size()));
            out.append(localName.data(), static_cast<qsizetype>(localName.size()));
            out.append(entry.localExtra);
            out.append(entry.data);

            u32(directory, 0x02014b50);
            u16(directory, 0x031e); // made by Unix
            u16(directory, 20);
            u16(directory, entry.flags);
            u16(directory, 0);
            u16(directory, 0);
            u16(directory, 0);
            u32(directory, crc);
            u32(directory, size + extraCompressedSize);
            u32(directory, size);
            u16(directory, static_cast<std::uint16_t>(entry.name.size()));
            u16(directory, static_cast<std::uint16_t>(entry.centralExtra.size()));
            u16(directory, 0);
            u16(directory, entry.diskNumberStart);
            u16(directory, 0);
            u32(directory, entry.externalAttributes);
            u32(directory, offset);
            directory.append(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
            directory.append(entry.centralExtra);
        }
        const auto directoryOffset = static_cast<std::uint32_t>(out.size());
        out.append(directory);
        out.append(beforeEnd);
        const auto count = static_cast<std::uint16_t>(entries.size());
        u32(out, 0x06054b50);
        u16(out, 0);
        u16(out, 0);
        u16(out, entriesOnDisk.value_or(count));
        u16(out, totalEntries.value_or(count));
        u32(out, static_cast<std::uint32_t>(directory.size()));
        u32(out, directoryOffset);
        u16(out, commentLengthField.value_or(static_cast<std::uint16_t>(comment.size())));
        out.append(comment);
        return out;
    }

private:
    static void u16(QByteArray& out, std::uint16_t value)
    {
        out.append(static_cast<char>(value & 0xFF));
        out.append(static_cast<char>(value >> 8));
    }
    static void u32(QByteArray& out, std::uint32_t value)
    {
        u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
        u16(out, static_cast<std::uint16_t>(value >> 16));
    }
};

} // namespace vexa::test
