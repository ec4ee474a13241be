#pragma once

#include "logging/log.h"

namespace zyq::log {

// A stage of the pipeline that receives every admitted event, on the emitting thread.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Event& event) = 0;
};

}  // namespace zyq::log
