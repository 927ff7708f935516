#pragma once
// Every VST3 declaration of plarn::vst3 (see vst3_base.hpp for the form of an
// interface and the conventions of every table).
#include "plarn/vst3/vst3_base.hpp"
#include "plarn/vst3/vst3_component.hpp"
#include "plarn/vst3/vst3_controller.hpp"
#include "plarn/vst3/vst3_events.hpp"
#include "plarn/vst3/vst3_factory.hpp"
#include "plarn/vst3/vst3_host.hpp"
#include "plarn/vst3/vst3_view.hpp"
