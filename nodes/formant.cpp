// The formant filter: five two-pole resonators in parallel, tuned to the
// formants of one sung vowel (soprano to bass, a e i o u) and weighted by
// their relative levels. The first tick builds the coefficients of all 25
// vowels into the node's buffer; each resonator has unity gain at DC before
// its weight.
#include "nodes/formant.h"

#include "engine/engine.h"

namespace dvz {

namespace {

// Per row: attenuations A1-A5 (6 per halving), bandwidths B1-B5 and centre
// frequencies F1-F5 in Hz.
constexpr int16_t formantTable[formant::rowCount][15] = {
    {0, 6, 32, 20, 50, 80, 90, 120, 130, 140, 800, 1150, 2900, 3900, 4950},     // soprano a
    {0, 20, 15, 40, 56, 60, 100, 120, 150, 200, 350, 2000, 2800, 3600, 4950},   // soprano e
    {0, 12, 26, 26, 44, 60, 90, 100, 120, 120, 270, 2140, 2950, 3900, 4950},    // soprano i
    {0, 11, 22, 22, 50, 70, 80, 100, 130, 135, 450, 800, 2830, 3800, 4950},     // soprano o
    {0, 16, 35, 40, 60, 50, 60, 170, 180, 200, 325, 700, 2700, 3800, 4950},     // soprano u
    {0, 4, 20, 36, 60, 80, 90, 120, 130, 140, 800, 1150, 2800, 3500, 4950},     // alto a
    {0, 24, 30, 35, 60, 60, 80, 120, 150, 200, 400, 1600, 2700, 3300, 4950},    // alto e
    {0, 20, 30, 36, 60, 50, 100, 120, 150, 200, 350, 1700, 2700, 3700, 4950},   // alto i
    {0, 9, 16, 28, 55, 70, 80, 100, 130, 135, 450, 800, 2830, 3500, 4950},      // alto o
    {0, 12, 30, 40, 64, 50, 60, 170, 180, 200, 325, 700, 2530, 3500, 4950},     // alto u
    {0, 6, 23, 24, 38, 80, 90, 120, 130, 140, 660, 1120, 2750, 3000, 3350},     // countertenor a
    {0, 14, 18, 20, 20, 70, 80, 100, 120, 120, 440, 1800, 2700, 3000, 3300},    // countertenor e
    {0, 24, 24, 36, 36, 40, 90, 100, 120, 120, 270, 1850, 2900, 3350, 3590},    // countertenor i
    {0, 10, 26, 22, 34, 40, 80, 100, 120, 120, 430, 820, 2700, 3000, 3300},     // countertenor o
    {0, 20, 23, 30, 34, 40, 60, 100, 120, 120, 370, 630, 2750, 3000, 3400},     // countertenor u
    {0, 6, 7, 8, 22, 80, 90, 120, 130, 140, 650, 1080, 2650, 2900, 3250},       // tenor a
    {0, 14, 12, 14, 20, 70, 80, 100, 120, 120, 400, 1700, 2600, 3200, 3850},    // tenor e
    {0, 15, 18, 20, 30, 40, 90, 100, 120, 120, 290, 1870, 2800, 3250, 3540},    // tenor i
    {0, 10, 12, 12, 26, 40, 80, 100, 120, 120, 400, 800, 2600, 2800, 3000},     // tenor o
    {0, 20, 17, 14, 26, 40, 60, 100, 120, 120, 350, 600, 2700, 2900, 3300},     // tenor u
    {0, 7, 9, 9, 20, 60, 70, 110, 120, 130, 600, 1040, 2250, 2450, 2750},       // bass a
    {0, 12, 9, 12, 18, 40, 80, 100, 120, 120, 400, 1620, 2400, 2800, 3100},     // bass e
    {0, 30, 16, 22, 28, 60, 90, 100, 120, 120, 250, 1750, 2600, 3050, 3340},    // bass i
    {0, 11, 21, 20, 40, 40, 80, 100, 120, 120, 400, 750, 2400, 2600, 2900},     // bass o
    {0, 20, 32, 28, 36, 40, 80, 100, 120, 120, 350, 600, 2400, 2675, 2950},     // bass u
};
constexpr int attenuationAt = 0, bandwidthAt = 5, frequencyAt = 10;

struct FormantRecord {
  StereoPair c0;      // input coefficient: 2^(-A/6) (1 - c1 - c2)
  StereoPair c1, c2;  // feedback: 2 R cos(2 pi F / 44100), -R^2
  StereoPair y1, y2;  // the resonator's last two outputs
};
static_assert(sizeof(FormantRecord) * formant::rowCount * formant::formantsPerRow == formant::bufferBytes);

void buildFormants(FormantRecord* records) {
  for (uint32_t r = 0; r < formant::rowCount; ++r) {
    for (uint32_t k = 0; k < formant::formantsPerRow; ++k) {
      const StereoPair A = splat(formantTable[r][attenuationAt + k]);
      const StereoPair B = splat(formantTable[r][bandwidthAt + k]);
      const StereoPair F = splat(formantTable[r][frequencyAt + k]);
      FormantRecord& f = records[r * formant::formantsPerRow + k];
      const StereoPair radius = fastExp2(-(B * K[73] / K[24]) * K[58]);  // e^(-pi B / 44100)
      f.c2 = -(radius * radius);
      const StereoPair cosine = fastSin(F * K[74] / K[24] + K[75]);
      f.c1 = radius * K[8] * cosine;
      f.c0 = fastExp2(-A / K[14]) * (K[7] - f.c1 - f.c2);
    }
  }
}

}  // namespace

std::string checkFormantParams(const uint16_t* params, size_t, ConstantInputs) {
  return params[0] >= formant::rowCount ? "Formant row is not 0-24" : "";
}

size_t formantBlockBytes(ConstantInputs) { return formant::bufferBytes; }

void tickFormant(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, formant::inputCount);

  if (allBitsZero(node.flag)) {
    node.flag = K[7];
    node.buffer = static_cast<StereoPair*>(allocBlock(engine, formant::bufferBytes));
    buildFormants(reinterpret_cast<FormantRecord*>(node.buffer));
  }

  const uint32_t row = fieldOf(node.params[0], formant::row);
  FormantRecord* records = reinterpret_cast<FormantRecord*>(node.buffer) + row * formant::formantsPerRow;
  const StereoPair x = node.in(formant::signal);
  const StereoPair gain = node.in(formant::gain);
  StereoPair out = {0, 0};
  for (uint32_t k = 0; k < formant::formantsPerRow; ++k) {
    FormantRecord& f = records[k];
    const StereoPair y = f.c1 * f.y1 + f.c0 * x + f.c2 * f.y2;
    f.y2 = f.y1;
    f.y1 = y;
    out = out + gain * y;
  }
  node.out = out;
}

}  // namespace dvz
