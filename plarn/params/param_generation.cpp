/*
 * Defines the fallback counter, constant-initialised so that static parameter objects can use it.
 */
#include "plarn/params/param_generation.hpp"

namespace plarn {

namespace {
constinit ParamGeneration unowned_generation;
}  // namespace

ParamGeneration& ParamGeneration::unowned() noexcept { return unowned_generation; }

}  // namespace plarn
