/*
 * Converts between the one response type used on the wire and the shapes that a requester's
 * callbacks get. Each conversion consumes its argument and moves the variants out of it. The two
 * mode enums differ by one, since only the wire's has `none`, so the casts here shift by 1; the
 * assertion checks that shift at the last enumerator.
 */
#include "protocol/message.h"

namespace drovan {

// The public modes are those of the wire without `none`.
using PublicMode = ActionStreamMetaData::Mode;
static_assert(static_cast<int>(PublicMode::stream) + 1 == static_cast<int>(StreamingMode::stream));

veltra::orn_sdk::ListResponse to_list_response(Response&& response) {
  return {response.stream, std::move(response.updates), std::move(response.error)};
}

InvokeResponse to_invoke_response(Response&& response) {
  InvokeResponse result{
      response.stream, std::move(response.columns), std::move(response.updates), {}, std::move(response.error)};
  const StreamMeta& wire = response.meta;
  // Indices alone do not count: without a mode or a modifier they are dropped and `meta` stays
  // unset.
  if (wire.mode == StreamingMode::none && wire.modifier == StreamModifier::none) return result;

  ActionStreamMetaData meta;
  if (wire.modifier != StreamModifier::none) meta = {{}, wire.modifier, wire.start_index, wire.end_index};
  // Wire `append` is 2 and becomes the public `append`, 1. `none` has to be kept out, as 0 - 1
  // names no mode.
  if (wire.mode != StreamingMode::none) meta.mode = static_cast<PublicMode>(static_cast<int>(wire.mode) - 1);
  result.meta = meta;
  return result;
}

Response to_response(std::uint32_t rid, InvokeResponse&& response) {
  StreamMeta wire;
  if (response.meta) {
    const ActionStreamMetaData& meta = response.meta.value();
    wire = {StreamingMode::none, meta.modifier, meta.start_index, meta.end_index};
    if (meta.mode) wire.mode = static_cast<StreamingMode>(static_cast<int>(meta.mode.value()) + 1);
  }
  return {
      rid, response.stream, wire, std::move(response.columns), std::move(response.updates), std::move(response.error)};
}

}  // namespace drovan
