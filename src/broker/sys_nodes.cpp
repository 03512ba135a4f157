/*
 * Fills "/sys" with facts that are fixed when the nodes are built, with rates that are measured on
 * demand, and with two actions. One builder collects them all and is handed over in a single call,
 * whose outcome goes to the caller's callback. A rate node gets no value here: subscribing to it
 * or leaving it is passed on to the statistics actor. The log level travels as a word, and the
 * list that checks it also feeds the editor of the action's parameter.
 */
#include "broker/sys_nodes.h"

#include <ranges>

#include "broker/links/link_registry.h"
#include "core/logging.h"
#include "core/string_utils.h"
#include "core/time_helper.h"
#include "core/version.h"
#include "link/statistics_actor.h"
#include "node/node_service.h"

namespace drovan {
namespace {

constexpr std::pair<const char*, KPI::Indicator> rates[] = {
    {"dataOutPerSecond", KPI::Indicator::data_out_per_second},
    {"dataInPerSecond", KPI::Indicator::data_in_per_second},
    {"messagesInPerSecond", KPI::Indicator::messages_in_per_second},
    {"messagesOutPerSecond", KPI::Indicator::messages_out_per_second}};

constexpr const char* level_words = "fatal,error,warning,info,debug";

// One word stands for the pair of level and debug level, so both go into it.
std::string log_level_word() {
  return orn_log_level_to_string(to_orn_sdk_log_level(get_log_level(), get_debug_level()));
}

bool is_level_word(const std::string& word) {
  const std::string lower = string_utils::to_lower(word);
  // Whole parts are compared, whatever the case of `word`: "Info" passes, while "inf" and an empty
  // word match no part.
  for (const auto part : std::string_view(level_words) | std::views::split(',')) {
    if (std::string_view(part.begin(), part.end()) == lower) return true;
  }
  return false;
}

void on_set_log_level(const Invocation& call) {
  const std::string& word = call.text("Level");
  if (!is_level_word(word)) return call.reply.fail("Level must be one of " + std::string(level_words));
  if (word == log_level_word()) {
    SYLVAN_DEBUG(l1, "Broker", "No new log level was chosen. Log level is still: " + word);
  } else {
    // Logged before the switch, so that the old level still applies to this message.
    SYLVAN_LOG(info, broker_error::log_level_changed, word);
    const LoggingOptions chosen = orn_log_level_to_log_options(word);
    set_log_level(chosen.level);
    set_debug_level(chosen.debug_level);
  }
  call.reply.succeed();
}

void clear_conns(LinkRegistry& links, const Invocation& call) {
  SYLVAN_DEBUG(l1, "Broker", "Clear conns invoked");
  // The callback holds its own copy of the reply, and success is reported only when the registry
  // calls it.
  links.clear_conns([reply = call.reply] { reply.succeed(); });
}

void build_sys_info_nodes(orn_sdk::NodeBuilder& builder, const std::shared_ptr<StatisticsActor>& statistics) {
  describe_text(builder, "broker version", std::string(version::broker_name) + " Broker Version", version::broker);
  describe_text(builder, "build_number", "Server Build", version::build);
  describe_text(builder, "sdk version", std::string(version::sdk_name) + " SDK Version", version::sdk);
  describe_text(builder, "startTime", "Start Time", time_helper::make_timestamp(std::chrono::system_clock::now()));
  describe_text(builder, "version", "DSA Version", version::protocol);
  for (const auto& [name, indicator] : rates) {
    // The handler shares ownership of the actor, so the actor lives as long as a node can still
    // post to it.
    builder.make_node(name).type(ValueType::number).on_subscribe([statistics, indicator = indicator](bool subscribed) {
      post_call(statistics, subscribed ? &StatisticsActor::subscribe : &StatisticsActor::unsubscribe, indicator);
    });
  }
  describe_text(builder, "dist", "Distribution ", version::broker_name);
}

void build_set_log_level_action(orn_sdk::NodeBuilder& builder) {
  // The current level is read once, while the node is being built.
  const ActionParameter level =
      parameter("Level", ValueType::string, "Set logging level", log_level_word()).editor(editor::Enum(level_words));
  describe_actions(builder, {{"set_log_level", "Set log level", PermissionLevel::write, on_set_log_level, {level}}});
}

}  // namespace

void add_sys_nodes(ISystem& system, LinkRegistry& links, Callback done) {
  const auto statistics = std::make_shared<StatisticsActor>(system);
  system.add_actor({statistics});
  // The actor is added and initialized before the nodes exist whose handlers post to it.
  statistics->initialize();

  orn_sdk::NodeBuilder builder("/sys");
  describe_actions(builder, {{"clear_conns", "Clear Conns", PermissionLevel::config,
                              std::bind_front(clear_conns, std::ref(links))}});
  build_sys_info_nodes(builder, statistics);
  build_set_log_level_action(builder);
  add_nodes(system, std::move(builder), std::move(done));
}

}  // namespace drovan
