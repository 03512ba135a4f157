#include "core/actor.h"

#include "core/system.h"

namespace drovan {

Actor::Actor(ISystem& system) : Actor(system, system.make_mailbox()) {}

Actor::~Actor() = default;

}  // namespace drovan
