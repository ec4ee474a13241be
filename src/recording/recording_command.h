#pragma once
// Start and stop commands from the window to the recording worker.

#include <cstdint>
#include <utility>

#include "concurrency/channel.h"

namespace zyq::app {

enum class RecordingCommand : uint8_t { Start = 0, Stop = 1 };

using CommandSender = Sender<RecordingCommand>;
using CommandReceiver = Receiver<RecordingCommand>;

// Unbounded: sending never waits and fails only once the worker has ended.
inline std::pair<CommandSender, CommandReceiver> recording_command_channel() {
    return channel<RecordingCommand>();
}

}  // namespace zyq::app
