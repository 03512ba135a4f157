#pragma once

// What the whole link manager shares, and how it keeps the collection in step with the store and the processes.

#include "lcm/asynchronous_actions.h"
#include "lcm/dsconfig.h"
#include "lcm/global.h"
#include "lcm/link_collection.h"

namespace DSManagerLink {

extern DSUtil::Configuration s_config;
// `init_link_system` sets these before any node or job can use them.
extern std::unique_ptr<DSManager::LinkCollection> s_linkCollection;
extern std::string s_brokerUrl;

/// Queues an operation of the manager actor.
template <class Member, class... Args>
void call_manager(Member member, Args&&... args) {
  s_system->call_actor(LCMActor::s_node_path, member, std::forward<Args>(args)...);
}

/// Makes the folders, the collection and the manager actor, and has the installed links loaded and started.
/// `done` is called when their nodes exist; it is not called if this throws.
void init_link_system(drovan::ISystem& system, drovan::Callback done);

/// Ends the manager's work and then every link's process. For when the System has stopped.
void deinit();

/// Forgets the processes that have ended, a second from now and every second after that.
void start_process_control();

// The rest is for the manager's jobs. Failures are logged, not thrown.

/// Adds the links in the store that the collection lacks, and calls `done` when their nodes exist. If there were any,
/// it then drops the links whose folders have gone and, with `start_links`, starts the new ones that are enabled.
void load_links_from_dir(bool start_links, drovan::Callback done);

/// Stops the link's process and strikes it from ".pids".
void stop_process(DSManager::DSLink& link, bool update_state);

/// Stops and forgets a link whose folder has gone.
void drop_link(const LinkPtr& link);

}  // namespace DSManagerLink
