// The song stream's sequencer and the render thread. Events are stored per
// record as byte planes (three time planes, a value plane, a velocity plane
// for note-ons) and delivered at the start of each sequencer tick; between
// ticks the thread only pulls the root node once per frame.
#include <cstring>

#include "engine/engine.h"

namespace dvz {
namespace {

// Plays the song's event records into the patch graph and renders stereo frames. For each tick,
// advanceChannel walks the records in order from eventCursor 0 and delivers every event whose
// sample position has come: controller events go into controllerSlots, note events go through
// dispatchNote. The root node is then evaluated once per frame of the tick. channelCursor and
// nextEventTime keep each record's progress between ticks, and notLoaded marks a record whose next
// event time has not been computed yet.
constexpr uint32_t notLoaded = 0xFFFFFFFFu;

const uint8_t* eventArea(const Engine& engine) { return engine.song + songHeaderBytes; }

// The event's sample position is its tick times the tick length: tick 3 with a tick length of 100
// comes due at position 300.
void loadEventTime(Engine& engine, uint32_t recordIndex, const uint8_t* planes, uint32_t count, uint32_t event) {
  uint32_t tick = recordEventTick(planes, count, event);
  engine.nextEventTime[recordIndex] = tick * engine.tickLength;
}

// Each channel has 128 controller slots, stored at channel * 128 + slot.
void setController(Engine& engine, uint32_t channel, uint8_t value, uint32_t slot) {
  // Slot 0 (pitch bend) is centred on 64.
  double v = slot == 0 ? static_cast<double>(value) - 64.0 : static_cast<double>(value);
  engine.controllerSlots[channel * 128 + slot] = splat(v) / K[12];
}

}  // namespace

// A note-off arrives with velocity 0. The channel's output node is woken before any manager is
// searched, and a note that no manager accepts is dropped.
void dispatchNote(Engine& engine, uint32_t channel, uint8_t note, uint8_t velocity, bool isNoteOn) {
  if (Node* output = engine.nodeTable[channelOutputWord(channel)]) wakeChannelOutput(*output);

  Node* channelNode = engine.nodeTable[channelNodeWord(engine.patch, channel)];
  if (!channelNode) return;

  // The last manager whose key range holds the note takes it.
  for (int k = static_cast<int>(channelNode->inputCount) - 1; k >= 0; --k)
    if (queueNoteEvent(engine, *channelNode->input(k), note, velocity, isNoteOn)) return;
}

bool advanceChannel(Engine& engine, uint32_t position, uint32_t recordIndex) {
  const uint8_t* record = eventArea(engine) + engine.eventCursor;
  uint32_t header;
  std::memcpy(&header, record, 4);
  engine.eventCursor += 4;
  // The end marker stops the record walk in renderThread; the cursor has already moved past it.
  if (header == songEndMarker) return false;

  uint32_t count = recordEventCount(header);
  uint32_t slot = recordSlot(header);
  uint32_t kind = recordKind(header);
  uint32_t channel = recordChannel(header);
  const uint8_t* planes = record + 4;
  const uint8_t* values = planes + 3 * count;
  const uint8_t* velocities = planes + 4 * count;

  // channelCursor holds the index of the record's next undelivered event, so each event is
  // delivered once across all ticks.
  uint32_t event = engine.channelCursor[recordIndex];
  if (event < count) {
    if (engine.nextEventTime[recordIndex] == notLoaded) loadEventTime(engine, recordIndex, planes, count, event);
    // Every event due by this tick is delivered in order. The break at count keeps the loop from
    // reading a time beyond the planes.
    while (engine.nextEventTime[recordIndex] <= position) {
      if (kind == controllerRecord)
        setController(engine, channel, values[event], slot);
      else
        dispatchNote(engine, channel, values[event], kind == noteOnRecord ? velocities[event] : 0,
                     kind == noteOnRecord);
      engine.channelCursor[recordIndex] = ++event;
      if (event == count) break;
      loadEventTime(engine, recordIndex, planes, count, event);
    }
  }
  // The cursor steps over the planes whether or not any event was due, so the next record's header
  // is found.
  engine.eventCursor += recordPlaneBytes(kind, count);
  return true;
}

void renderThread(Engine& engine, float* outputBuffer) {
  const SongHeader header = readSongHeader({engine.song, songHeaderBytes});
  renderThread(engine, outputBuffer, renderedFrameCount(header), nullptr);
}

void renderThread(Engine& engine, float* buffer, uint64_t bufferFrames, const TakeFrames& takeFrames) {
  engine.renderDone.store(0, std::memory_order_relaxed);
  RenderFpMode fpMode;

  SongHeader header = readSongHeader({engine.song, songHeaderBytes});
  engine.songTempo = splat(static_cast<double>(header.tempo));
  engine.tickLength = header.tickLength;
  std::fill(engine.channelCursor.begin(), engine.channelCursor.end(), 0u);
  // Each render starts from the first event of every record.
  std::fill(engine.nextEventTime.begin(), engine.nextEventTime.end(), notLoaded);

  Node* root = engine.nodeTable[0];
  float* frame = buffer;
  float* const bufferEnd = buffer + bufferFrames * 2;
  bool taken = true;
  for (int64_t position = 0; position < header.songLength; position += header.tickLength) {
    if (engine.stopRequested.load(std::memory_order_relaxed)) break;
    // A full buffer is handed on before the next tick is rendered, and a refusal ends the render.
    // The equality test matches only when bufferFrames is a whole number of ticks.
    if (frame == bufferEnd) {
      if (takeFrames) taken = takeFrames(buffer, bufferFrames);
      if (!taken) break;
      frame = buffer;
    }
    engine.eventCursor = 0;
    // Records are walked from the first one on every tick. advanceChannel does all the work and
    // returns false at the end marker.
    for (uint32_t recordIndex = 0; advanceChannel(engine, static_cast<uint32_t>(position), recordIndex); ++recordIndex) {
    }
    for (uint32_t i = 0; i < header.tickLength; ++i) {
      evaluate(engine, *root);
      // The conversions truncate: the thread rounds toward zero.
      frame[0] = static_cast<float>(root->out[0]);
      frame[1] = static_cast<float>(root->out[1]);
      frame += 2;
      ++engine.sampleCounter;
    }
    engine.framesRendered.store(static_cast<uint64_t>(position) + header.tickLength, std::memory_order_relaxed);
  }
  // A partly filled buffer is handed on at the end, unless the consumer has already refused one.
  if (taken && takeFrames && frame != buffer) takeFrames(buffer, static_cast<uint64_t>(frame - buffer) / 2);
  // The release store makes the frames written before it visible to a thread that reads renderDone
  // with acquire.
  engine.renderDone.store(1, std::memory_order_release);
}

}  // namespace dvz
