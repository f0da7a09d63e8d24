// The chip's content file (--flash) and the sample firmware file
// (--sample-firmware): read whole, saved whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ide_drive.h"
#include "sim/model_options.h"

namespace sim {

struct PartSpec;

// The content of path, which must hold exactly size bytes (else throws);
// exists false, and nothing read, when there is no such file.
std::vector<uint8_t> ReadContentFile(const std::string& path, uint32_t size, bool& exists);

// The file the content is saved to: an existing file with its links
// followed, so that the save replaces the file a link points to and the
// link stays; the path as given when no file is there yet.
std::string SaveTarget(const std::string& path);

// Throws when the content file (path, saved to target) could not be saved
// at the end: a read-only file, or a folder that is missing or takes no new
// file.
void CheckContentFileWritable(const std::string& path, const std::string& target);

// Writes bytes to path through a new file renamed over it; false with the
// reason in error.
bool SaveWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// Flushes to the disk a file just renamed into path, then its folder: on FAT
// the new directory entry gets the file's size and first cluster only when
// the file itself is written back.
void FlushRenamedFile(const std::string& path);

// The sample firmware of the part for a drive that names itself as
// identity does (the drive's default names when it answers with none).
std::vector<uint8_t> SampleFirmwareFor(const PartSpec& part, const DriveIdentity& identity);

// --sample-firmware: the sample firmware of --chip with the names of
// --identity (default the drive's) written whole into its file; false with
// the reason in error.
bool WriteSampleFirmwareFile(const ModelOptions& options, std::string& error);

}  // namespace sim
