#pragma once

// The entry points of the link manager, for the broker's extension hooks. A process has one link manager, which keeps
// its files in the working directory.

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

namespace drovan {
class ISystem;
}

extern "C" {

/// Starts the link manager in a System whose "/sys" exists. The addresses and ports are those of the broker's
/// listeners, with port 0 for one that is off.
///
/// Returns 0 and calls `done` later, on a worker, when the installed links have been loaded or start-up has failed.
/// Returns -1 for a failure at once; `done` has then been given the error, unless both ports are 0.
int init_ds_extension(drovan::ISystem& system, const std::string& http_address, std::uint16_t http_port,
                      const std::string& https_address, std::uint16_t https_port,
                      std::function<void(const std::error_code&)> done);

/// Stops every link's process, which can take five seconds each, and returns 0.
/// Call it when the System's threads have ended and before the System is destroyed, also after a failed start.
int deinit_ds_extension();
}

namespace orn::lcm {

int init_extension(drovan::ISystem& system, const std::string& http_address, std::uint16_t http_port,
                   const std::string& https_address, std::uint16_t https_port,
                   std::function<void(const std::error_code&)> done);
int deinit_extension();

}  // namespace orn::lcm
