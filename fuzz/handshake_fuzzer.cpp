// The input is a request target, a line break and a body. Each side of the handshake reads what it would of them.

#include "core/base64.h"
#include "core/secrets.h"
#include "core/string_utils.h"
#include "core/url.h"
#include "fuzzer.h"
#include "protocol/key.h"
#include "protocol/token_hash.h"
#include "transport/handshake.h"

namespace drovan::fuzz {

void run(std::string_view input) {
  static const auto key = Key::create_key();
  std::string_view target = take_until(input, '\n');
  secrets::mask_target(target);
  attempt([&] { url_helper::parse_url(target, true); });

  take_until(target, '?');
  auto query = url_helper::split_query(target);
  attempt([&] {
    const DsId dsid = DsId::parse(string_utils::string_unescape(query["dsId"]));
    TokenHash::verify(query["token"], std::string(48, 'a'), dsid);
  });
  attempt([&] { key->auth(Base64Helper::url_decode_base64(HandshakePayload(input).public_key), "salt"); });
  attempt([&] {
    WSConnectPayload answer{DsId("link", key->get_public_key_hash()), "", std::string(input)};
    answer.parse();
    answer.connection_string(key);
  });
}

}  // namespace drovan::fuzz
