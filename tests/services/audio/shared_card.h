#pragma once
// A machine without a sound server, for a private HOME's .asoundrc: two sound cards whose
// capture inputs take one open at a time (the `sharedcard` PCM type of shared_card_plugin.cpp),
// and names of the first card as ALSA offers them, each a way into the same input.

#include <string>

namespace zyq::testing {

// The .asoundrc text: the lock files standing for the cards go into `folder`; every open of a
// card takes `open_ms` milliseconds. snd_device_name_hint shows four names, in this order:
//   cardhw    the first card's input, as hw: names it
//   cardplug  the same input through a `plug` (as plughw: is)
//   usbmic    a second card, free whatever the first one does
//   default   the same input as cardhw, through a `plug` (as a default without a sound server)
// cardhw, cardplug and default exclude each other: while one is open, the others' opens fail
// with "Device or resource busy", in this process or any other.
inline std::string shared_card_asoundrc(const std::string& folder, int open_ms) {
    const std::string card = "type sharedcard; open_ms " + std::to_string(open_ms) + "; lock \"" + folder;
    return "defaults.namehint.!basic off\n"
           "pcm_type.sharedcard { lib \"" ZYQ_SHARED_CARD_PLUGIN "\" }\n"
           "pcm.cardhw { " + card + "/card0.lock\"\n"
           "  hint { show on; description \"Card capture\" } }\n"
           "pcm.cardplug { type plug; slave.pcm \"cardhw\"\n"
           "  hint { show on; description \"Card capture, converted\" } }\n"
           "pcm.usbmic { " + card + "/card1.lock\"\n"
           "  hint { show on; description \"USB microphone\" } }\n"
           "pcm.!default { type plug; slave.pcm \"cardhw\"\n"
           "  hint { show on; description \"Default\" } }\n";
}

}  // namespace zyq::testing
