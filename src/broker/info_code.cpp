/*
 * Gives the `broker_info` codes their texts, so that plain events of the broker can be logged as
 * `std::error_code` values: each pairs the number of its code with the one category object kept
 * here.
 */
#include "broker/info_code.h"

namespace drovan {

const std::error_category& broker_info_category() {
  using enum broker_info;
  static constexpr ErrorText texts[] = {
      {starting_broker_version, "Starting broker version"},
      {broker_pid, "Broker pid"},
      {listening_on_port, "Started listening on port"},
      {link_connected, "Link connected"},
      {link_disconnected, "Link disconnected"},
      {upstream_connected, "Upstream broker connected"},
      {upstream_disconnected, "Upstream broker disconnected"},
      {link_forgotten, "Forgot a link without a token that had been away too long, to make room"},
  };
  static const TableErrorCategory category("broker info", texts, "<Unknown error>");
  return category;
}

}  // namespace drovan
