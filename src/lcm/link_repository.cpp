#include "lcm/link_repository.h"

#include <algorithm>

#include <boost/algorithm/string/join.hpp>

#include "lcm/downloads.h"
#include "lcm/json_helper.h"

namespace DSManager {
namespace {

std::mutex s_linkListMutex;
rapidjson::Document s_linkList;

/// Calls `visit` with each entry that has a string as `member`, and with that string.
template <class Visit>
void forEachEntry(const std::string& member, Visit visit) {
  const std::lock_guard lock(s_linkListMutex);
  if (!s_linkList.IsArray()) return;
  for (const rapidjson::Value& entry : s_linkList.GetArray()) {
    if (entry.IsObject() && DSUtil::MemberOf(entry, member).IsString()) visit(entry, DSUtil::TextOf(entry, member));
  }
}

}  // namespace

void FetchLinkList(const DSUtil::Configuration& settings) {
  rapidjson::Document list = DSUtil::FetchJsonFromUrl(settings.GetLinkRepositoryUrl(), settings);
  const std::lock_guard lock(s_linkListMutex);
  s_linkList.Swap(list);
}

std::string buildEnumLinkList(const DSUtil::Configuration& settings) {
  if (!settings.UsesRepository()) return {};
  FetchLinkList(settings);
  std::vector<std::string> names;
  forEachEntry("displayName", [&](const auto&, std::string name) { names.push_back(std::move(name)); });
  std::ranges::sort(names);
  return boost::algorithm::join(names, ",");
}

bool isThereLinkInList(const std::string& name) {
  bool found = false;
  forEachEntry("name", [&](const auto&, const std::string& listed) { found = found || listed == name; });
  return found;
}

std::string getLinkUrl(const std::string& member, const std::string& value) {
  std::string url;
  forEachEntry(member, [&](const rapidjson::Value& entry, const std::string& listed) {
    if (listed == value) url = DSUtil::TextOf(entry, "zip");
  });
  return url;
}

}  // namespace DSManager
