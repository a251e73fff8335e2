// espeak-ng in its synchronous retrieval mode (no sound device, no sound
// server), its data read from the directory found at build time (never from
// the home directory), then libsoxr from espeak-ng's 22050 Hz to 44100 Hz.
#include "platform/speech.h"

#include <espeak-ng/espeak_ng.h>
#include <soxr.h>
#include <xmmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

// espeak-ng 1.51 makes a sound device object through pcaudiolib in every
// output mode, and pcaudiolib's first try connects to the sound server,
// even though synchronous synthesis never plays anything. This definition
// takes the place of pcaudiolib's in any program that speaks (the program's
// own symbols come first when espeak-ng's references are bound), so no
// device object is made and no connection is attempted.
struct audio_object;
extern "C" __attribute__((visibility("default"), used)) audio_object* create_audio_device_object(const char*,
                                                                                                 const char*,
                                                                                                 const char*) {
  return nullptr;
}

namespace dvz {

namespace {

// ---------------------------------------------------------------------------
// Text encoding
// ---------------------------------------------------------------------------

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t follow = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    if (follow == 4 || lead == 0xC0 || lead == 0xC1 || i + follow >= text.size()) return false;
    for (size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

// Windows-1252's 0x80..0x9F; the rest of its upper half is Latin-1.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string toUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  for (char byte : text) {
    const auto b = static_cast<unsigned char>(byte);
    appendUtf8(out, b >= 0x80 && b < 0xA0 ? windows1252High[b - 0x80] : b);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Markup
// ---------------------------------------------------------------------------

// Speech API language ids (hexadecimal) and the espeak-ng voices for them.
struct LanguageVoice {
  unsigned id;
  const char* voice;
};
constexpr LanguageVoice languageVoices[] = {
    {0x409, "en-us"}, {0x809, "en-gb"}, {0xC09, "en-gb"}, {0x1009, "en-us"}, {0x407, "de"},     {0x807, "de"},
    {0xC07, "de"},    {0x40C, "fr-fr"}, {0x80C, "fr-be"}, {0x100C, "fr-ch"}, {0xC0C, "fr-fr"},  {0x410, "it"},
    {0x40A, "es"},    {0xC0A, "es"},    {0x80A, "es-419"}, {0x419, "ru"},    {0x416, "pt-br"},  {0x816, "pt"},
    {0x411, "ja"},    {0x412, "ko"},    {0x804, "cmn"},   {0x404, "cmn"},    {0x413, "nl"},     {0x813, "nl"},
    {0x406, "da"},    {0x41D, "sv"},    {0x414, "nb"},    {0x40B, "fi"},     {0x415, "pl"},     {0x405, "cs"},
    {0x40E, "hu"},    {0x408, "el"},    {0x41F, "tr"},    {0x422, "uk"},     {0x40D, "he"},     {0x401, "ar"},
};
constexpr const char* defaultVoice = "en-us";

// Speech API units: pitch and rate -10 .. 10, volume 0 .. 100.
struct VoiceSettings {
  std::string voice = defaultVoice;
  int pitch = 0;
  int rate = 0;
  int volume = 100;
};

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool parseInt(std::string_view text, int& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data();
}

// "409", "0x409" or a list such as "409;9": the first id.
const char* voiceForLanguage(std::string_view langid) {
  if (langid.size() > 2 && langid[0] == '0' && (langid[1] == 'x' || langid[1] == 'X')) langid.remove_prefix(2);
  unsigned id = 0;
  auto [end, error] = std::from_chars(langid.data(), langid.data() + langid.size(), id, 16);
  if (error != std::errc() || end == langid.data()) return nullptr;
  for (const LanguageVoice& entry : languageVoices)
    if (entry.id == id) return entry.voice;
  return nullptr;
}

struct Tag {
  std::string name;  // lower case
  std::vector<std::pair<std::string, std::string>> attributes;  // names in lower case
  bool closing = false;
  bool empty = false;  // <name ... />

  const std::string* attribute(std::string_view key) const {
    for (const auto& [name, value] : attributes)
      if (name == key) return &value;
    return nullptr;
  }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

// Reads the tag that starts at text[at] == '<'; returns the index after its
// '>', or npos when the tag never ends.
size_t readTag(std::string_view text, size_t at, Tag& tag) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == '/') {
    tag.closing = true;
    ++i;
  }
  size_t nameStart = i;
  while (i < text.size() && isNameChar(text[i])) ++i;
  tag.name = lowerCase(text.substr(nameStart, i - nameStart));
  for (;;) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size()) return std::string_view::npos;
    if (text[i] == '>') return i + 1;
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>') {
      tag.empty = true;
      return i + 2;
    }
    size_t keyStart = i;
    while (i < text.size() && !isSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
    if (i == keyStart) {  // a stray character: skip it
      ++i;
      continue;
    }
    std::string key = lowerCase(text.substr(keyStart, i - keyStart));
    while (i < text.size() && isSpace(text[i])) ++i;
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && isSpace(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        value = std::string(text.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        size_t valueStart = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '>') ++i;
        value = std::string(text.substr(valueStart, i - valueStart));
      }
    }
    tag.attributes.emplace_back(std::move(key), std::move(value));
  }
}

// Decodes the entity at text[at] == '&' into out; returns the index after it,
// or at + 1 (with '&' appended) when it is not one.
size_t readEntity(std::string_view text, size_t at, std::string& out) {
  size_t end = text.find(';', at);
  if (end != std::string_view::npos && end - at <= 10) {
    std::string_view name = text.substr(at + 1, end - at - 1);
    static constexpr std::pair<std::string_view, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : named)
      if (name == entity) {
        out += c;
        return end + 1;
      }
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t code = 0;
      auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (error == std::errc() && stop == digits.data() + digits.size() && code > 0 && code <= 0x10FFFF) {
        appendUtf8(out, static_cast<char32_t>(code));
        return end + 1;
      }
    }
  }
  out += '&';
  return at + 1;
}

SpeechPart partFor(const VoiceSettings& settings) {
  SpeechPart part;
  part.voice = settings.voice;
  part.pitch = 50 + 5 * settings.pitch;
  // The Speech API's rate 10 is three times the normal speed, -10 a third.
  constexpr double normalRate = 175;
  part.rate = std::clamp(static_cast<int>(std::lround(normalRate * std::pow(3.0, settings.rate / 10.0))), 80, 450);
  part.volume = settings.volume;
  return part;
}

void applyTag(const Tag& tag, VoiceSettings& settings) {
  auto number = [&tag](std::string_view key, int& value) {
    const std::string* text = tag.attribute(key);
    return text && parseInt(*text, value);
  };
  int value = 0;
  if (tag.name == "lang") {
    if (const std::string* id = tag.attribute("langid"))
      if (const char* voice = voiceForLanguage(*id)) settings.voice = voice;
  } else if (tag.name == "voice") {
    // <voice required="Gender=Female;Language=409">: only the language counts.
    for (const char* key : {"required", "optional"}) {
      const std::string* wants = tag.attribute(key);
      if (!wants) continue;
      std::string lower = lowerCase(*wants);
      size_t at = lower.find("language=");
      if (at == std::string::npos) continue;
      if (const char* voice = voiceForLanguage(std::string_view(lower).substr(at + 9))) settings.voice = voice;
    }
  } else if (tag.name == "pitch") {
    if (number("absmiddle", value)) settings.pitch = value;
    if (number("middle", value)) settings.pitch += value;
    settings.pitch = std::clamp(settings.pitch, -10, 10);
  } else if (tag.name == "rate") {
    if (number("absspeed", value)) settings.rate = value;
    if (number("speed", value)) settings.rate += value;
    settings.rate = std::clamp(settings.rate, -10, 10);
  } else if (tag.name == "volume") {
    if (number("level", value)) settings.volume = std::clamp(value, 0, 100);
  }
}

bool sameSettings(const SpeechPart& a, const SpeechPart& b) {
  return !a.words.empty() && a.voice == b.voice && a.pitch == b.pitch && a.rate == b.rate && a.volume == b.volume;
}

bool onlySpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return isSpace(c); });
}

}  // namespace

std::vector<SpeechPart> translateSpeechMarkup(std::string_view markup) {
  const std::string text = toUtf8(markup);
  std::vector<SpeechPart> parts;
  VoiceSettings settings;
  // Open elements with the settings they replaced, so that a closing tag
  // restores what was in force before its opening tag.
  std::vector<std::pair<std::string, VoiceSettings>> open;
  std::string words;

  auto flushWords = [&]() {
    if (!onlySpace(words)) {
      SpeechPart part = partFor(settings);
      part.words = words;
      // Words split only by a tag that changes nothing are spoken together.
      if (!parts.empty() && sameSettings(parts.back(), part))
        parts.back().words += words;
      else
        parts.push_back(std::move(part));
    }
    words.clear();
  };

  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '&') {
      i = readEntity(text, i, words);
      continue;
    }
    if (c != '<') {
      words += c;
      ++i;
      continue;
    }
    // Comments, declarations and processing instructions say nothing.
    if (text.compare(i, 4, "<!--") == 0) {
      size_t end = text.find("-->", i + 4);
      i = end == std::string::npos ? text.size() : end + 3;
      continue;
    }
    if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      size_t end = text.find('>', i);
      i = end == std::string::npos ? text.size() : end + 1;
      continue;
    }
    Tag tag;
    size_t next = readTag(text, i, tag);
    // A tag that never closes is never read aloud: the rest is dropped.
    if (next == std::string_view::npos) break;
    i = next;
    flushWords();
    if (tag.closing) {
      for (size_t k = open.size(); k-- > 0;)
        if (open[k].first == tag.name) {
          settings = open[k].second;
          open.resize(k);
          break;
        }
      continue;
    }
    if (!tag.empty) open.emplace_back(tag.name, settings);
    if (tag.name == "silence") {
      int milliseconds = 0;
      const std::string* msec = tag.attribute("msec");
      if (msec && parseInt(*msec, milliseconds) && milliseconds > 0) {
        SpeechPart silence;
        silence.silenceMilliseconds = std::min(milliseconds, maxSilenceMilliseconds);
        parts.push_back(silence);
      }
    } else {
      applyTag(tag, settings);
    }
  }
  flushWords();
  return parts;
}

// ---------------------------------------------------------------------------
// Synthesis
// ---------------------------------------------------------------------------

namespace {

// espeak-ng and libsoxr expect the usual floating-point mode (the render
// thread rounds toward zero); this also makes the result independent of the
// caller's mode.
class DefaultFpMode {
 public:
  DefaultFpMode() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80u); }
  ~DefaultFpMode() { _mm_setcsr(saved_); }
  DefaultFpMode(const DefaultFpMode&) = delete;
  DefaultFpMode& operator=(const DefaultFpMode&) = delete;

 private:
  unsigned saved_;
};

int collectSamples(short* wav, int count, espeak_EVENT* events) {
  if (wav && count > 0) {
    auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
    out->insert(out->end(), wav, wav + count);
  }
  return 0;
}

// espeak-ng is one per process: it keeps its voice and synthesis state in
// the library and cannot be started a second time after it has stopped.
struct Espeak {
  std::mutex lock;  // one text at a time
  int sampleRate = 0;  // 0: espeak-ng could not start
  bool problemReported = false;

  Espeak() {
    espeak_ng_InitializePath(DVZ_ESPEAK_DATA_DIR);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    if (status == ENS_OK) status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK) {
      char message[512];
      espeak_ng_GetStatusCodeMessage(status, message, sizeof message);
      report(std::string("espeak-ng could not start: ") + message);
      espeak_ng_ClearErrorContext(&context);
      return;
    }
    espeak_SetSynthCallback(collectSamples);
    sampleRate = espeak_ng_GetSampleRate();
  }

  void report(const std::string& problem) {
    if (problemReported) return;
    problemReported = true;
    std::fprintf(stderr, "duvidize: speech is silent: %s\n", problem.c_str());
  }
};

Espeak& espeakInstance() {
  static Espeak instance;
  return instance;
}

void speakPart(const SpeechPart& part, int sampleRate, std::vector<int16_t>& pcm) {
  if (part.words.empty()) {
    pcm.insert(pcm.end(), static_cast<size_t>(part.silenceMilliseconds) * static_cast<size_t>(sampleRate) / 1000, 0);
    return;
  }
  if (espeak_ng_SetVoiceByName(part.voice.c_str()) != ENS_OK) espeak_ng_SetVoiceByName(defaultVoice);
  espeak_ng_SetParameter(espeakRATE, part.rate, 0);
  espeak_ng_SetParameter(espeakPITCH, part.pitch, 0);
  espeak_ng_SetParameter(espeakVOLUME, part.volume, 0);
  espeak_ng_Synthesize(part.words.c_str(), part.words.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                       &pcm);
}

}  // namespace

std::vector<int16_t> speakMarkup(std::string_view markup) {
  DefaultFpMode fpMode;
  const std::vector<SpeechPart> parts = translateSpeechMarkup(markup);
  if (parts.empty()) return {};
  Espeak& espeak = espeakInstance();
  std::lock_guard<std::mutex> hold(espeak.lock);
  if (espeak.sampleRate <= 0) return {};

  std::vector<int16_t> spoken;
  for (const SpeechPart& part : parts) speakPart(part, espeak.sampleRate, spoken);
  if (espeak.sampleRate == speechSampleRate || spoken.empty()) return spoken;

  const size_t wanted = (spoken.size() * speechSampleRate + static_cast<size_t>(espeak.sampleRate) / 2) /
                        static_cast<size_t>(espeak.sampleRate);
  std::vector<int16_t> resampled(wanted);
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;  // dither is random: renders must repeat
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  size_t written = 0;
  soxr_error_t error = soxr_oneshot(espeak.sampleRate, speechSampleRate, 1, spoken.data(), spoken.size(), nullptr,
                                    resampled.data(), resampled.size(), &written, &io, &quality, &runtime);
  if (error) {
    espeak.report(std::string("resampling failed: ") + error);
    return {};
  }
  resampled.resize(written);
  return resampled;
}

}  // namespace dvz
