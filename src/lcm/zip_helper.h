#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>

/// Packs and unpacks zip archives, a piece at a time. The cause of every failure is logged.
namespace zip_helper {

/// Packs `files`, which are relative to `base`, with their times but without permissions. A failure leaves no archive.
bool create(const std::string& archive, const std::list<std::filesystem::path>& files,
            const std::filesystem::path& base);

/// What an archive may unpack to. They are counted as the data is written: an archive's own sizes can lie.
struct Limits {
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  std::uint64_t max_entries = 100'000;
};

/// Unpacks into `target` and never outside it. Every file gets its entry's time, and of its stored mode at most the
/// owner's read and write and the group's read.
/// An archive that would unpack beyond `limits` fails. After a failure, what was unpacked so far stays.
/// Throws if permissions cannot be set.
bool extract(const std::filesystem::path& archive, const std::filesystem::path& target, const Limits& limits = {});

}  // namespace zip_helper
