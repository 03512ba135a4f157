#pragma once

#include <string>

/// The versions that programs and peers are told.
namespace drovan::version {

inline constexpr const char* sdk_name = "Sylvan";
inline constexpr const char* broker_name = "Corvel";

inline constexpr const char* protocol = "1.1.2";
inline constexpr const char* sdk = "1.0.15";
inline constexpr const char* broker = "1.1.2";
inline constexpr const char* build = "62e4a0a";

/// A version followed by the build.
inline std::string full(const char* version) { return std::string(version) + '.' + build; }

}  // namespace drovan::version
