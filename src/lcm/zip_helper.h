#pragma once

#include <filesystem>
#include <list>
#include <string>

/// Packs and unpacks zip archives, a piece at a time. The cause of every failure is logged.
namespace zip_helper {

/// Packs `files`, which are relative to `base`, with their times but without permissions. A failure leaves no archive.
bool create(const std::string& archive, const std::list<std::filesystem::path>& files,
            const std::filesystem::path& base);

/// Unpacks into `target` and never outside it. Every file gets its entry's time and becomes executable for its owner.
/// After a failure, what was unpacked so far stays. Throws if permissions cannot be set.
bool extract(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace zip_helper
