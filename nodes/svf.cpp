// The two-integrator state-variable filter (the classic Chamberlin form),
// run twice per sample with the same input for stability at high cutoffs.
// Each pass delivers low-pass, high-pass and band-pass at once and outputs a
// selectable sum of them, so one node is also a notch or a peak. Passes
// cascade; the cutoff comes from mapCutoff, as for the Biquad.
#include "nodes/svf.h"

#include "engine/engine.h"

namespace dvz {

std::string checkSvfParams(const uint16_t* params, size_t, ConstantInputs) {
  return fieldOf(params[0], svf::passes) > svf::largestPassesField ? "Svf passes field is above 3 (at most six passes)"
                                                                   : "";
}

void tickSvf(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, svf::inputCount);

  SvfState& st = node.as<SvfState>();
  const uint32_t paramValue = node.params[0];
  if (isControlTick(node)) {
    st.f = mapCutoff(engine, *node.input(svf::cutoff), paramValue);
    // Operands as written: a NaN resonance passes on, as it does into a Biquad's Q.
    st.q = maxPair(StereoPair{0, 0}, minPair(K[30], K[7] - node.in(svf::resonance)));
  }

  const uint32_t response = fieldOf(paramValue, svf::response);
  const int count = cascadeLength(fieldOf(paramValue, svf::passes));
  StereoPair x = node.in(svf::signal);
  StereoPair y = StereoPair{0, 0};
  for (int k = 0; k < count; ++k) {
    SvfPass& p = st.pass[k];
    p.low = p.low + st.f * p.band;
    const StereoPair h = x - p.low - st.q * p.band;
    p.band = p.band + st.f * h;
    p.low = p.low + st.f * p.band;
    p.high = x - p.low - st.q * p.band;
    p.band = p.band + st.f * p.high;

    y = StereoPair{0, 0};
    if (response & svf::addLow) y = y + p.low;
    if (response & svf::addHigh) y = y + p.high;
    if (response & svf::addBand) y = y + p.band;
    if (response & svf::subtractHigh) y = y - p.high;
    x = y;
  }
  node.out = y;
}

}  // namespace dvz
