#pragma once

#include <string>

/// What the broker tells its users and peers about itself.
namespace drovan::version {

inline const std::string broker_name = "Corvel";
inline const std::string sdk_name = "Sylvan";

inline const std::string broker = "1.1.2";
inline const std::string sdk = "1.0.15";
inline const std::string protocol = "1.1.2";
inline const std::string build = "62e4a0a";

}  // namespace drovan::version
