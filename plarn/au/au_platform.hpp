#pragma once
// The Audio Unit, CoreMIDI and CoreFoundation declarations the component layer uses:
// the system's own headers on Apple platforms, our stand-in's everywhere else, so the
// component code builds unchanged on both. Code that uses anything of namespace
// platform:: (test hosts, the event sink) is Linux-only by nature.
#if defined(__APPLE__)
#include <AudioToolbox/AudioToolbox.h>
#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreMIDI/CoreMIDI.h>
#else
#include "platform/audio_unit.hpp"
#include "platform/core_foundation.hpp"
#include "platform/core_midi.hpp"
#endif
