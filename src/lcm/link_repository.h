#pragma once

#include <string>

// The repository's list of installable links, as it was last fetched. Any thread may use it.

namespace DSUtil {
class Configuration;
}

namespace DSManager {

/// Blocks for the download. A failure leaves the list empty.
void FetchLinkList(const DSUtil::Configuration& settings);

/// Fetches the list unless the manager is offline or has no repository set, and returns its display names, sorted and
/// comma-separated.
std::string buildEnumLinkList(const DSUtil::Configuration& settings);

bool isThereLinkInList(const std::string& name);

/// The archive's URL in the last entry whose `member` is `value`; empty if there is none.
std::string getLinkUrl(const std::string& member, const std::string& value);

}  // namespace DSManager
