/*
 * Decodes one row of a peer's subscription values, given as an array or as a map. The row is taken
 * by value so that its items can be moved out of it. The two readers report a bad row by throwing,
 * and the entry point turns that into an error code and a reason.
 */
#include "protocol/responses.h"

#include <boost/numeric/conversion/cast.hpp>

#include "core/logging.h"

namespace veltra::orn_sdk {
namespace {

/// Moves an item out of a row; throws when the row has no such item.
template <class Key>
Variant take(Variant& row, Key key) {
  // The cast lets the item be moved even where `row[key]` gives a const reference, from which a
  // move would silently copy.
  return std::move(const_cast<Variant&>(row[key]));
}

void read_array_row(Variant& row, SubscriptionUpdate& update) {
  const std::int64_t sid = row[0].as_int();
  update.value = take(row, 1);
  update.ts = take(row, 2);
  // Checked after the value and timestamp are stored: a sid of -1 throws here, and the result
  // keeps both while its `sid` stays at the default.
  update.sid = boost::numeric_cast<std::uint32_t>(sid);
  // A peer that does not send ids may send other items: they mean nothing here.
  const auto is_id = [](const Variant& item) {
    // An id of 0 or less is ignored, not refused: a fourth item of -5 leaves `source_id` at 0 and
    // the row valid.
    return item.get_type() == VariantType::uint ? item.as_uint() != 0 : item.is_integer() && item.as_int() > 0;
  };
  if (row.size() > 3 && is_id(row[3])) {
    update.source_id = row[3].as_uint();
    update.again = row.size() > 4 && row[4].is_bool() && row[4].as_bool();
  }
}

void read_map_row(Variant& row, SubscriptionUpdate& update) {
  const std::int64_t sid = row["sid"].as_int();
  // `value` wins when a row has both keys. A row with neither is still accepted, but one without
  // "ts" is not.
  if (Variant* value = row.get("value")) {
    update.value = std::move(*value);
  } else if (Variant* status = row.get("status")) {
    update.status = std::move(*status);
  }
  update.ts = take(row, "ts");
  update.sid = boost::numeric_cast<std::uint32_t>(sid);
}

}  // namespace

SubscriptionUpdate SubscriptionUpdate::make_subscription_update(Variant update, std::error_code& ec, std::string& why) {
  const auto refuse = [&ec, &why](std::string_view reason, std::string_view detail = {}) {
    ec = drovan::dsa_protocol_error::malformed_subscription_update;
    why = detail.empty() ? std::string(reason) : std::string(reason) + ", " + std::string(detail);
  };
  // Declared outside the `try`, so that what was read before an exception is still returned.
  SubscriptionUpdate result;
  try {
    if (update.is_array()) {
      read_array_row(update, result);
    } else if (!update.is_map()) {
      refuse("update is neither an array nor a map");
    } else if (!update.get("sid")) {
      refuse("no sid found");
    } else {
      read_map_row(update, result);
    }
  } catch (const std::exception& error) {
    refuse("cannot convert update", error.what());
  }
  return result;
}

}  // namespace veltra::orn_sdk
