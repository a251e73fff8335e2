/*
 * Resolves DLS instrument names to wave indices and back. wave() takes the first instrument in the
 * bank's order that answers to the name, then the first of its regions whose key range holds the
 * key. nameOf() searches the other way and keeps only a name and key that wave() maps back to the
 * same wave, so the two functions agree.
 */
#include "tools/lang/dls_names.h"

#include <algorithm>
#include <cctype>

#include "tools/catalogue/node_catalogue.h"

namespace dvz {
namespace {

// Indexed by program number 0 ... 127, so a program is its own index.
constexpr const char* generalMidiNames[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano", "Electric Piano 1",
    "Electric Piano 2", "Harpsichord", "Clavinet", "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba",
    "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion", "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)", "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar",
    "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)",
    "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello",
    "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1",
    "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs", "Synth Voice",
    "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1",
    "Synth Brass 2", "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon",
    "Clarinet", "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
    "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)", "Pad 1 (new age)", "Pad 2 (warm)",
    "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)",
    "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot"};

// Compares the lengths first, then the bytes one by one through tolower. The casts to unsigned
// char keep bytes above 127 from reaching tolower as negative values, which it does not accept.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The instrument's own name is tried first. The General MIDI name is tried only for a non-drum
// instrument whose program lies within 0 ... 127.
bool answersTo(const DlsNames::Instrument& instrument, std::string_view name) {
  if (sameName(instrument.name, name)) return true;
  return !instrument.drum && instrument.program >= 0 && instrument.program < 128 &&
         sameName(generalMidiNames[instrument.program], name);
}

}  // namespace

// Out of range gives an empty string rather than a null pointer, so callers can build a
// std::string from the result directly.
const char* generalMidiName(int program) { return program >= 0 && program < 128 ? generalMidiNames[program] : ""; }

std::optional<int> DlsNames::wave(std::string_view name, int key, std::string& error) const {
  auto instrument = std::find_if(instruments.begin(), instruments.end(),
                                 [&](const Instrument& i) { return answersTo(i, name); });
  if (instrument == instruments.end()) {
    error = "the DLS bank has no instrument named \"" + std::string(name) + "\"";
    return std::nullopt;
  }
  // Both bounds are inclusive, and when ranges overlap the first matching region in the
  // instrument's order wins.
  for (const Region& r : instrument->regions)
    if (r.lowKey <= key && key <= r.highKey) return r.wave;
  error = "\"" + std::string(name) + "\" in the DLS bank plays nothing on " + noteName(key);
  return std::nullopt;
}

std::optional<std::pair<std::string, int>> DlsNames::nameOf(int wave) const {
  std::string ignored;
  for (const Instrument& instrument : instruments)
    for (const Region& r : instrument.regions) {
      if (r.wave != wave) continue;
      // The General MIDI name is tried before the instrument's own name, and a drum instrument's
      // empty first name is skipped. The round trip through wave() at the region's low key rejects
      // a name that an earlier instrument, or an earlier overlapping region, would claim.
      for (std::string name : {std::string(instrument.drum ? "" : generalMidiName(instrument.program)), instrument.name})
        if (!name.empty() && this->wave(name, r.lowKey, ignored) == wave) return std::pair(name, r.lowKey);
    }
  return std::nullopt;
}

}  // namespace dvz
