#include "pipewire/signal_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace vesko::testing {

namespace {

void put16(std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }
void put32(std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }

std::int16_t sampleOf(const Tone& tone, std::uint32_t frame, double rate) {
    const double value = tone.amplitude * std::sin(2 * std::numbers::pi * tone.frequency * frame / rate);
    return static_cast<std::int16_t>(std::lround(value * 32767));
}

}  // namespace

void writeToneWav(const std::string& path, double seconds, Tone left, Tone right) {
    constexpr std::uint32_t rate = 48000;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write("RIFF", 4);
    put32(out, 36 + frames * 4);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 2);
    put32(out, rate);
    put32(out, rate * 4);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, frames * 4);
    for (std::uint32_t f = 0; f < frames; ++f) {
        put16(out, static_cast<std::uint16_t>(sampleOf(left, f, rate)));
        put16(out, static_cast<std::uint16_t>(sampleOf(right, f, rate)));
    }
}

double toneAmplitude(const std::vector<float>& samples, double rate, double frequency) {
    if (samples.empty()) return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

std::vector<float> lastSeconds(const std::vector<float>& samples, double rate, double seconds) {
    const auto count = static_cast<std::size_t>(rate * seconds);
    if (samples.size() <= count) return samples;
    return std::vector<float>(samples.end() - static_cast<std::ptrdiff_t>(count), samples.end());
}

std::vector<float> floatsFromBytes(const std::string& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

namespace {
// The amplitude of `frequency` in each 100 ms window of `samples`, windows `step` apart.
std::vector<double> windowAmplitudes(const std::vector<float>& samples, double rate, double frequency,
                                     std::size_t step) {
    const auto window = static_cast<std::size_t>(rate / 10);
    std::vector<double> amplitudes;
    for (std::size_t at = 0; window > 0 && step > 0 && at + window <= samples.size(); at += step)
        amplitudes.push_back(
            toneAmplitude({samples.begin() + long(at), samples.begin() + long(at + window)}, rate, frequency));
    return amplitudes;
}
}  // namespace

double peakWindowAmplitude(const std::vector<float>& samples, double rate, double frequency) {
    const std::vector<double> amplitudes = windowAmplitudes(samples, rate, frequency, static_cast<std::size_t>(rate / 20));
    return amplitudes.empty() ? 0 : *std::max_element(amplitudes.begin(), amplitudes.end());
}

double medianWindowAmplitude(const std::vector<float>& samples, double rate, double frequency) {
    std::vector<double> amplitudes = windowAmplitudes(samples, rate, frequency, static_cast<std::size_t>(rate / 10));
    if (amplitudes.empty()) return 0;
    std::nth_element(amplitudes.begin(), amplitudes.begin() + long(amplitudes.size() / 2), amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

double fittedSlope(const std::vector<std::pair<double, double>>& points) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto [x, y] : points) sx += x, sy += y, sxx += x * x, sxy += x * y;
    const double n = static_cast<double>(points.size());
    const double spread = n * sxx - sx * sx;
    return spread > 0 ? (n * sxy - sx * sy) / spread : 0;
}

}  // namespace vesko::testing
