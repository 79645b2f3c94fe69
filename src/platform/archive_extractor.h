#pragma once

#include <QString>
#include <atomic>
#include <optional>

// Why an archive was not unpacked. Domain "Murmelot.ArchiveExtractor".
struct ArchiveExtractionError {
    enum Code {
        openFailed = 1,     // the archive cannot be opened or is not a readable archive
        readFailed = 2,     // the archive is damaged or truncated
        unsafeEntry = 3,    // a link, device, absolute path, "..", or a path outside the top folder
        limitExceeded = 4,  // too many entries, or too many bytes
        writeFailed = 5,    // the destination refused a folder or file
        cancelled = 6,
    };
    static constexpr const char* kDomain = "Murmelot.ArchiveExtractor";

    Code code = readFailed;
    QString description;
};

// Caps that keep a hostile archive from filling the disk, sized to the model archives
// (the largest is about 650 MB, its files well under 2 GiB each). Every file's declared
// size counts against them before a byte of it is written. The total is further held to
// the destination's free space less `keepFreeBytes`.
struct ArchiveExtractionLimits {
    qint64 maxEntries = 100000;
    qint64 maxEntryBytes = qint64(2) << 30;
    qint64 maxTotalBytes = qint64(4) << 30;
    qint64 keepFreeBytes = qint64(1) << 30;
};

// Unpacks a downloaded archive (tar, plain or compressed with bzip2, gzip or xz, all
// decoded inside libarchive: no outside program is ever run) into a folder the caller
// has just made for it, accepting only what a model archive holds: regular files and
// folders below one expected top folder. Anything else (hard or symbolic links, devices,
// FIFOs, absolute paths, "..", entries beside the top folder, other compressions) fails
// the whole extraction before it is written. Owners, modes, times and extended
// attributes are never restored: folders are made 0755 and files 0644 for the current
// user. A file comes out at its full declared size (the holes of a sparse entry as
// zeros). Files are opened without following links, so nothing is ever written outside
// the destination even for a hostile archive. A failed extraction may leave a partial
// tree inside the destination; the caller removes the destination (a staging folder).
//
// Thread rules: extract() blocks; any thread except the main thread. Stateless.
class ArchiveExtractor {
public:
    // Unpacks `archivePath` into the existing folder `destination`. Every entry must lie
    // in `topFolder` (one path component; a leading "./" is ignored). Polls `cancel`
    // between blocks when given. Returns nullopt on success.
    static std::optional<ArchiveExtractionError> extract(const QString& archivePath,
                                                         const QString& destination,
                                                         const QString& topFolder,
                                                         const ArchiveExtractionLimits& limits = {},
                                                         const std::atomic<bool>* cancel = nullptr);
};
