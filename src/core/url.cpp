/*
 * Splits a URL into protocol, host, port and target, and a query into its parameters, by cutting
 * views at their delimiters. parse_url takes the protocol off the front, ends the authority at the
 * first slash, then takes the port off its end, so that read_host sees the host alone.
 */
#include "core/url.h"

#include <algorithm>

#include <boost/numeric/conversion/cast.hpp>

#include "core/error.h"
#include "core/string_utils.h"

namespace drovan::url_helper {
namespace {

constexpr std::size_t npos = std::string_view::npos;

[[noreturn]] void fail(const std::string& detail) { throw exception(broker_error::url_parse_error, detail); }

std::string read_protocol(std::string_view text) {
  if (text.empty()) fail("Invalid protocol specified");
  std::string protocol = string_utils::to_lower(text);
  if (protocol != "http" && protocol != "https") fail("Unsupported protocol specified");
  return protocol;
}

std::uint16_t read_port(std::string_view text) {
  try {
    // A range error of numeric_cast, as for 65536, is no drovan exception and passes the handler
    // below unchanged.
    return boost::numeric_cast<std::uint16_t>(string_utils::strict_stoi(text));
  } catch (const exception& error) {
    fail(error.what() + std::string(" - port"));
  }
}

std::string read_host(std::string_view host) {
  constexpr std::string_view white_space = " \t\n\v\f\r";
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789:") != npos) fail("Invalid host specified");
  } else if (host.find_first_of("[]") != npos) {
    fail("Invalid IPv6 address");
  }
  // Comes after the brackets are gone, so "[]" fails here too, and before front() and back(),
  // which need a character.
  if (host.empty()) fail("No host found");
  if (white_space.find(host.front()) != npos || white_space.find(host.back()) != npos) fail("Invalid host specified");
  return std::string(host);
}

}  // namespace

UrlInfo parse_url(std::string_view url, bool allow_default_port) {
  constexpr std::string_view protocol_end = "://";
  const std::size_t protocol_length = url.find(protocol_end);
  if (protocol_length == npos) fail("No protocol found");

  UrlInfo info;
  info.protocol = read_protocol(url.substr(0, protocol_length));
  const std::string_view rest = url.substr(protocol_length + protocol_end.size());
  std::string_view authority = rest.substr(0, rest.find('/'));
  info.target = rest.substr(authority.size());

  // A colon before the closing bracket belongs to the IPv6 address.
  if (const std::size_t last = authority.find_last_of(":]"); last != npos && authority[last] == ':') {
    // In "[::1]:8080" the last match is the colon before 8080; in "[::1]" it is the bracket, so no
    // port is read.
    info.port = read_port(authority.substr(last + 1));
    authority = authority.substr(0, last);
  } else if (allow_default_port) {
    info.port = info.protocol == "https" ? 443 : 80;
  } else {
    fail("No port found");
  }
  info.host = read_host(authority);
  return info;
}

std::map<std::string, std::string> split_query(std::string_view query) {
  std::map<std::string, std::string> parameters;
  for (;;) {
    const std::string_view part = query.substr(0, query.find('&'));
    const std::size_t equals = part.find('=');
    parameters.emplace(part.substr(0, equals), equals == npos ? part : part.substr(equals + 1));
    // The last part is all that is left. Returning here keeps remove_prefix from stepping past the
    // end; an empty query gives one pair of empty strings.
    if (part.size() == query.size()) return parameters;
    query.remove_prefix(part.size() + 1);
  }
}

}  // namespace drovan::url_helper
