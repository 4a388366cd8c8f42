// The text codecs in bytes per second: the Windows-1251 codec of the
// platform layer, and the device code page of the binary protocol
// (TFDComm::AddFixedText with encode, TFDComm::GetText with decode), on the
// text a device really sends (a generated KLEN tape) and on the extremes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicesim/SimKlen.h"
#include "platform/Cp1251.h"

namespace {

// Windows-1251 samples of about 1 MB.
enum Sample { kTape = 0, kCyrillic = 1, kAscii = 2 };

// Builds the three Windows-1251 samples once, on first call, in a function-local static, so every
// benchmark shares them and their cost stays out of the timed loops. The tape sets the length: the
// Cyrillic and ASCII samples are filled to exactly its byte count, so all three compare byte for
// byte.
const std::string& Cp1251Sample(int which) {
    static const std::vector<std::string> samples = [] {
        std::vector<std::string> s(3);
        fdsim::KlenTapeOptions opts;
        opts.lines = 30000;
        s[kTape] = fdsim::SimKlen::Join(fdsim::SimKlen::GenerateTape(opts));
        const std::size_t n = s[kTape].size();
        s[kCyrillic].reserve(n);
        s[kAscii].reserve(n);
        // The Cyrillic sample cycles bytes 0xC0 to 0xFF and the ASCII one cycles 'A' to 'Z'. For
        // example, i = 70 gives 0xC0 + 6 and 'A' + 18 = 'S'.
        for (std::size_t i = 0; i < n; ++i) {
            s[kCyrillic].push_back(static_cast<char>(0xC0 + i % 64));  // А..я
            s[kAscii].push_back(static_cast<char>('A' + i % 26));
        }
        return s;
    }();
    return samples[static_cast<std::size_t>(which)];
}

// The same three texts converted once to UTF-8, in the same order, so an index from 0 to 2 picks
// the same content in either encoding. The Cyrillic sample grows in bytes here, while the ASCII
// one keeps its size.
const std::string& Utf8Sample(int which) {
    static const std::vector<std::string> samples = [] {
        std::vector<std::string> s;
        for (int i = 0; i < 3; ++i) s.push_back(platform::Cp1251ToUtf8(Cp1251Sample(i)));
        return s;
    }();
    return samples[static_cast<std::size_t>(which)];
}

// Any index other than 0 or 1 is labelled "ascii", including values outside the registered range.
const char* SampleName(int which) {
    switch (which) {
        case kTape: return "tape";
        case kCyrillic: return "cyrillic";
        default: return "ascii";
    }
}

// range(0) is the sample index that DenseRange(0, 2) supplies; throughput is counted on the
// Windows-1251 input bytes.
void BM_Cp1251ToUtf8(benchmark::State& state) {
    const std::string& in = Cp1251Sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string out = platform::Cp1251ToUtf8(in);
        benchmark::DoNotOptimize(out.data());
    }
    // Iterations times input size: for example, 3 passes over a 1 MB sample report 3 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(SampleName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Cp1251ToUtf8)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Bytes counted on the Windows-1251 side, so both directions compare.
void BM_Utf8ToCp1251(benchmark::State& state) {
    const std::string& in = Utf8Sample(static_cast<int>(state.range(0)));
    // Every pass converts the same input, so the output size of the last pass stands for each
    // pass.
    std::size_t produced = 0;
    for (auto _ : state) {
        std::string out = platform::Utf8ToCp1251(in);
        produced = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
    state.SetLabel(SampleName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Utf8ToCp1251)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Text fields of a binary frame (a PLU or customer name is of this order).
constexpr int kFieldWidth = 40;

// Cuts the tape into 37-byte fields (kFieldWidth - 3), one per 40-byte stride, so the encoder also
// pads every field. Only whole strides are taken, and a remainder under 40 bytes is dropped. The
// buffer is reserved once and cleared each pass, which keeps its growth out of the timing.
void BM_AddFixedTextEncode(benchmark::State& state) {
    const std::string& in = Cp1251Sample(kTape);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at + kFieldWidth <= in.size(); at += kFieldWidth)
        fields.push_back(in.substr(at, kFieldWidth - 3));  // short of the width: padding too
    TCmdBuffer buf;
    buf.reserve(fields.size() * kFieldWidth);
    for (auto _ : state) {
        buf.clear();
        for (const std::string& f : fields) TFDComm::AddFixedText(f, kFieldWidth, buf, true);
        benchmark::DoNotOptimize(buf.data());
    }
    // Counted as the field width written, padding included, not as the 37 input bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fields.size() * kFieldWidth));
}
BENCHMARK(BM_AddFixedTextEncode)->Unit(benchmark::kMicrosecond);

void BM_AddFixedTextUtf8Encode(benchmark::State& state) {
    const std::string& in = Cp1251Sample(kTape);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at + kFieldWidth <= in.size(); at += kFieldWidth)
        fields.push_back(platform::Cp1251ToUtf8(in.substr(at, kFieldWidth - 3)));
    TCmdBuffer buf;
    buf.reserve(fields.size() * kFieldWidth);
    for (auto _ : state) {
        buf.clear();
        for (const std::string& f : fields) TFDComm::AddFixedTextUtf8(f, kFieldWidth, buf, true);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fields.size() * kFieldWidth));
}
BENCHMARK(BM_AddFixedTextUtf8Encode)->Unit(benchmark::kMicrosecond);

// The device's bytes as they come back in an answer frame.
TCmdBuffer DeviceBytes() {
    // Writes the whole tape as one fixed-width field whose width equals its length, giving the
    // encoded bytes that both decode benchmarks slice into 40-byte fields.
    TCmdBuffer buf;
    const std::string& in = Cp1251Sample(kTape);
    TFDComm::AddFixedText(in, static_cast<int>(in.size()), buf, true);
    return buf;
}

void BM_GetTextDecode(benchmark::State& state) {
    const TCmdBuffer buf = DeviceBytes();
    // Integer division drops any tail shorter than one field: for example, 1,000,050 bytes give
    // 25,001 fields.
    const int fields = static_cast<int>(buf.size()) / kFieldWidth;
    std::string s;
    for (auto _ : state) {
        for (int k = 0; k < fields; ++k) {
            TFDComm::GetText(buf, k * kFieldWidth, kFieldWidth, true, s);
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fields * kFieldWidth);
}
BENCHMARK(BM_GetTextDecode)->Unit(benchmark::kMicrosecond);

// Unlike BM_GetTextDecode, which fills one string declared outside the loop, this variant returns
// a new string for each field, so that construction is part of what is measured.
void BM_GetTextUtf8Decode(benchmark::State& state) {
    const TCmdBuffer buf = DeviceBytes();
    const int fields = static_cast<int>(buf.size()) / kFieldWidth;
    for (auto _ : state) {
        for (int k = 0; k < fields; ++k) {
            std::string s = TFDComm::GetTextUtf8(buf, k * kFieldWidth, kFieldWidth, true);
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fields * kFieldWidth);
}
BENCHMARK(BM_GetTextUtf8Decode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
