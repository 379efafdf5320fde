#ifndef MODELS_SOUND_TOOLS_WAV_READER_H_
#define MODELS_SOUND_TOOLS_WAV_READER_H_

#include <cstdint>
#include <string>
#include <vector>

// Reads the one kind of audio the sound engine takes: RIFF/WAVE, 16-bit PCM,
// mono, 16000 Hz. Anything else is refused with a message in *error rather than
// converted, so that training data can never silently differ from what the
// device hears.
bool ReadPcm16MonoWav(const std::string& path, std::vector<int16_t>* samples,
                      std::string* error);

// Same, from bytes already in memory.
bool ParsePcm16MonoWav(const std::vector<uint8_t>& bytes,
                       std::vector<int16_t>* samples, std::string* error);

#endif  // MODELS_SOUND_TOOLS_WAV_READER_H_
