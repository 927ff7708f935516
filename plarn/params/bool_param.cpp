/*
 * Checks a switch's default while the object is built, then keeps it as the byte that value() and
 * set() share. NaN equals neither 0.0 nor 1.0, so it throws too.
 */
#include "plarn/params/bool_param.hpp"

#include "plarn/params/fatal.hpp"
#include "plarn/params/number_text.hpp"

namespace plarn {
namespace {

std::uint8_t checked_default(const ParamInfo& info) {
    const double d = info.default_plain;
    if (d != 0.0 && d != 1.0) {
        throw Fatal("BoolParam '" + info.name + "' default " + display_number(d) +
                    " must be exactly 0.0 (false) or 1.0 (true) - bool params have no halfway value");
    }
    return d == 1.0 ? 1 : 0;
}

}  // namespace

// info_ is declared before value_, so checked_default reads a descriptor already moved in.
BoolParam::BoolParam(ParamInfo info, ParamGeneration* generation)
    : info_(std::move(info)),
      generation_(generation != nullptr ? generation : &ParamGeneration::unowned()),
      value_(checked_default(info_)) {}

}  // namespace plarn
