#pragma once
// What the tests assert on: the captured signal itself. Tones are written as WAV files for real
// players; captures are measured with the Goertzel filter.
#include <string>
#include <utility>
#include <vector>

namespace vesko::testing {

struct Tone {
    double frequency = 0;  // Hz; 0 is silence
    double amplitude = 0;  // peak, 0..1
};

// A 16-bit stereo WAV file at 48 kHz: `left` on the first channel, `right` on the second.
void writeToneWav(const std::string& path, double seconds, Tone left, Tone right);

// The peak amplitude of `frequency` in `samples` (at `rate`), over the whole span.
double toneAmplitude(const std::vector<float>& samples, double rate, double frequency);

// The largest amplitude of `frequency` in any 100 ms window (windows overlap by half): shows a
// tone that was present for a moment even when the whole span averages it away.
double peakWindowAmplitude(const std::vector<float>& samples, double rate, double frequency);

// The median amplitude of `frequency` over the 100 ms windows of `samples` (0 when shorter): a tone
// that is there most of the time, whatever breaks in its phase a few windows have.
double medianWindowAmplitude(const std::vector<float>& samples, double rate, double frequency);

// The last `seconds` of `samples` (all of them when shorter).
std::vector<float> lastSeconds(const std::vector<float>& samples, double rate, double seconds);

// The least-squares slope of `points` (x, y): a rate fitted over every reading, so that the
// readings at either end of the span hardly count. 0 for fewer than two distinct x.
double fittedSlope(const std::vector<std::pair<double, double>>& points);

// Raw native-endian float32 bytes as samples; a trailing partial sample is dropped.
std::vector<float> floatsFromBytes(const std::string& bytes);

}  // namespace vesko::testing
