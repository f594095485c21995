// The loader's file access: open, size, seek, read, close and directory searches through the
// guarded file operations (retries and recovery prompts there). Every call reports failure
// as false, and the loader reports it with its own message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/codec/package_layout.h"
#include "platform/vpc/dos_files.h"

namespace kvx {

struct Run;

// Any attribute but the volume label, for the loader's directory searches.
inline constexpr uint8_t kLoadSearchAttributes = vpc::kAttrReadOnly | vpc::kAttrHidden |
                                                 vpc::kAttrSystem | vpc::kAttrDirectory |
                                                 vpc::kAttrArchive;

std::optional<vpc::DosHandle> LoadOpen(Run& run, std::string_view path);
bool LoadClose(Run& run, vpc::DosHandle handle);
// The file's size; the position is left at the start.
std::optional<uint32_t> LoadFileSize(Run& run, vpc::DosHandle handle);
bool LoadSeek(Run& run, vpc::DosHandle handle, uint32_t position);
// Reads up to out.size() bytes at the current position; the count read, or nothing on a
// DOS error.
std::optional<uint32_t> LoadRead(Run& run, vpc::DosHandle handle, std::span<uint8_t> out);
// Reads from the current position to the end of the file.
std::optional<std::vector<uint8_t>> LoadReadRest(Run& run, vpc::DosHandle handle);
// The first and the next name matching a pattern; nothing when there is none.
std::optional<std::string> LoadFindFirst(Run& run, std::string_view pattern,
                                         vpc::FindRecord& record);
std::optional<std::string> LoadFindNext(Run& run, vpc::FindRecord& record);
bool LoadFileExists(Run& run, std::string_view path);

// A random-access view of an open file for the catalogue reader; close() closes it.
codec::ByteSource LoadByteSource(Run& run, vpc::DosHandle handle, uint32_t size_bytes);

}  // namespace kvx
