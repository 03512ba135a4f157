#pragma once

#include <memory>

namespace drovan {

template <auto Free>
struct OpenSslDeleter {
  void operator()(auto* object) const { Free(object); }
};

/// Sole ownership of an OpenSSL object that `Free` releases.
template <class T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<Free>>;

}  // namespace drovan
