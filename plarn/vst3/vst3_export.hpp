#pragma once
// What a product tells the VST3 runtime about itself, beyond its PluginLogic64
// type. Specialise Vst3Export<P> with
//   static constexpr std::string_view type_name;  // in every panic and refusal line
//   static PluginIdentity identity();
//   static constexpr Uid class_id;                // the audio module's 16 bytes
//   static constexpr std::string_view url;        // the vendor's web address
// The class id is the one a host stores in its projects: it must never change.
#include <concepts>
#include <string_view>

#include "plarn/plugin/plugin_identity.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

template <class P>
struct Vst3Export;

template <class P>
concept Vst3Product = PluginLogic64<P> && requires {
    { Vst3Export<P>::type_name } -> std::convertible_to<std::string_view>;
    { Vst3Export<P>::identity() } -> std::same_as<PluginIdentity>;
    { Vst3Export<P>::class_id } -> std::convertible_to<Uid>;
    { Vst3Export<P>::url } -> std::convertible_to<std::string_view>;
};

}  // namespace plarn::vst3
