#pragma once

#include <string>

namespace drovan {

class ISystem;

/// A secret as it is kept in a file: encrypted with the System's own key.
std::string encrypt_secret(ISystem& system, const std::string& secret);
/// Throws for a text that was not encrypted with that key.
std::string decrypt_secret(ISystem& system, const std::string& stored);

}  // namespace drovan
