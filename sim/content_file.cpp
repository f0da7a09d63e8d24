// The chip's content file (--flash): read whole at the start, saved whole or
// not at all at the end, and the sample firmware that --sample-firmware
// writes in its place.
#include "sim/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sim/catalogue.h"
#include "sim/model_options.h"
#include "sim/sample_firmware.h"

namespace sim {
namespace {

// The content file is saved through a new file beside it that is renamed
// over it once it is whole: the old content stays until the new one is
// complete, so the file is never cut short.
constexpr const char* kSaveSuffix = ".kavordex-sim-XXXXXX";
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;  // before the umask, as fopen creates files
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string ErrnoText() { return std::strerror(errno); }

// A file beside path, open for writing; -1 with errno set when the folder
// takes no new file.
int CreateBeside(const std::string& path, std::string& tempPath) {
  tempPath = path + kSaveSuffix;
  return mkstemp(tempPath.data());
}

// The mode a saved file gets: the old file's, or what a new file gets.
mode_t SavedFileMode(const std::string& path) {
  struct stat old {};
  if (stat(path.c_str(), &old) == 0) return old.st_mode & kPermissionBits;
  const mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ReadContentFile(const std::string& path, uint32_t size, bool& exists) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  exists = file != nullptr;
  if (file == nullptr) return bytes;
  // One byte more than the part holds tells a file that is too long.
  bytes.resize(size + 1);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  if (bytes.size() != size) {
    throw std::invalid_argument("--flash " + path + ": the file must hold exactly " +
                                std::to_string(size) + " bytes, the part's size");
  }
  return bytes;
}

std::string SaveTarget(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

void CheckContentFileWritable(const std::string& path, const std::string& target) {
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 && ((old.st_mode & kWriteBits) == 0 || access(path.c_str(), W_OK) != 0)) {
    throw std::invalid_argument("--flash " + path + ": the file is read-only, so the chip's content could not be saved");
  }
  std::string tempPath;
  const int fd = CreateBeside(target, tempPath);
  if (fd < 0) {
    throw std::invalid_argument("--flash " + path + ": cannot create a file beside it (" + ErrnoText() +
                                "), so the chip's content could not be saved");
  }
  close(fd);
  unlink(tempPath.c_str());
}

bool SaveWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::string tempPath;
  const int fd = CreateBeside(path, tempPath);
  if (fd < 0) {
    error = ErrnoText();
    return false;
  }
  bool saved = fchmod(fd, SavedFileMode(path)) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  if (!saved) error = ErrnoText();
  if (close(fd) != 0 && saved) {
    saved = false;
    error = ErrnoText();
  }
  if (saved && rename(tempPath.c_str(), path.c_str()) != 0) {
    saved = false;
    error = ErrnoText();
  }
  if (!saved) unlink(tempPath.c_str());
  return saved;
}

void FlushRenamedFile(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (const std::string& name : {path, folder.empty() ? std::string(".") : folder}) {
    const int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
}

std::vector<uint8_t> SampleFirmwareFor(const PartSpec& part, const DriveIdentity& identity) {
  const DriveIdentity names = identity.answers ? identity : DriveIdentity();
  return SampleFirmware(part.size, names.model, names.firmware);
}

bool WriteSampleFirmwareFile(const ModelOptions& options, std::string& error) {
  try {
    const PartSpec& part = ChosenPart(options.chip);
    if (SaveWhole(options.sampleFile, SampleFirmwareFor(part, options.identity), error)) return true;
    error = "--sample-firmware " + options.sampleFile + ": " + error;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace sim
