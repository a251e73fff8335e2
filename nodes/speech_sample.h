// SpeechSample: a sample source whose frames are speech made from the text
// attached to the node. No inputs, no parameter words; the node's flag,
// sampleLength, sampleData and buffer are its whole state.
#pragma once

#include "engine/node.h"
#include "nodes/samples.h"

namespace dvz {

void tickSpeechSample(Engine&, Node&);

}  // namespace dvz
