#include "store/line_speed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "store/line_detect.h"

namespace qor::store {
namespace {

// Where `line` is at time t: high before the first change, low after an odd number of them.
bool HighAt(const SenderLine& line, double t) {
  const auto passed = std::upper_bound(line.changes.begin(), line.changes.end(), t) - line.changes.begin();
  return passed % 2 == 0;
}

// The first falling edge after t, or a negative time when there is none.
double FallAfter(const SenderLine& line, double t) {
  auto at = static_cast<std::size_t>(std::upper_bound(line.changes.begin(), line.changes.end(), t) -
                                     line.changes.begin());
  if (at % 2 == 1) ++at;  // a rising edge: the falling one after it
  return at < line.changes.size() ? line.changes[at] : -1;
}

// Receipt-like bytes for the models: words of Cyrillic letters (in whichever page: all of
// 0x80-0xFF) and Latin ones, numbers, spaces, punctuation and line ends, always the same.
std::vector<std::uint8_t> SyntheticReceipts(std::size_t size) {
  std::vector<std::uint8_t> out;
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  static constexpr char kPunctuation[] = ".,:-%*=/";
  while (out.size() < size) {
    const std::uint32_t kind = next(100);
    const std::size_t length = 1 + next(8);
    for (std::size_t i = 0; i < length; ++i) {
      if (kind < 45) {
        out.push_back(static_cast<std::uint8_t>(0x80 + next(128)));
      } else if (kind < 70) {
        out.push_back(static_cast<std::uint8_t>((next(2) ? 'a' : 'A') + next(26)));
      } else if (kind < 88) {
        out.push_back(static_cast<std::uint8_t>('0' + next(10)));
      } else {
        out.push_back(static_cast<std::uint8_t>(kPunctuation[next(sizeof kPunctuation - 1)]));
      }
    }
    out.push_back(next(5) == 0 ? '\n' : ' ');
    if (out.back() == '\n') out.insert(out.end() - 1, '\r');
  }
  return out;
}

double LinePause(std::uint8_t byte) { return byte == '\n' ? 60.0 : 0.0; }
double LinePauseTwoStops(std::uint8_t byte) { return LinePause(byte) + 1.0; }

// What a receiver of each kind takes at kParkBaud from a sender at one speed: how often each byte
// value came, and how many bytes a second.
struct Profile {
  std::array<double, 256> logShare{};
  double bytesPerSecond = 0;
};

Profile MakeProfile(int baud, ReceiverKind kind) {
  static const std::vector<std::uint8_t> receipts = SyntheticReceipts(400);
  std::array<double, 256> counts{};
  double total = 0, seconds = 0;
  struct Framing {
    int dataBits, parity;
    double (*pause)(std::uint8_t);
  };
  static constexpr Framing kFramings[] = {
      {8, 0, LinePause}, {8, 2, LinePause}, {7, 2, LinePause}, {8, 0, LinePauseTwoStops}, {7, 1, LinePause}};
  for (const Framing& framing : kFramings) {
    const SenderLine line = SendAt(receipts, baud, framing.dataBits, framing.parity, framing.pause);
    for (const std::uint8_t b : ReceiveFast(line, kind)) {
      counts[b] += 1;
      total += 1;
    }
    seconds += line.end / kParkBaud;
  }
  Profile profile;
  for (std::size_t v = 0; v < 256; ++v) profile.logShare[v] = std::log((counts[v] + 0.5) / (total + 128.0));
  profile.bytesPerSecond = total / seconds;
  return profile;
}

struct SpeedProfiles {
  int baud;
  Profile byKind[2];
};

const std::vector<SpeedProfiles>& Profiles() {
  static const std::vector<SpeedProfiles> profiles = [] {
    std::vector<SpeedProfiles> all;
    for (const int baud : kDetectBauds) {
      if (baud >= kParkBaud) continue;
      all.push_back({baud, {MakeProfile(baud, ReceiverKind::kWaitsForEdge), MakeProfile(baud, ReceiverKind::kLowStopStarts)}});
    }
    return all;
  }();
  return profiles;
}

}  // namespace

SenderLine SendAt(std::span<const std::uint8_t> bytes, int baud, int dataBits, int parity,
                  double (*pauseAfter)(std::uint8_t byte)) {
  const double bit = static_cast<double>(kParkBaud) / baud;
  SenderLine line;
  double now = 1;
  bool high = true;
  const auto put = [&](bool level, double bits) {
    if (level != high) {
      line.changes.push_back(now);
      high = level;
    }
    now += bits * bit;
  };
  for (const std::uint8_t byte : bytes) {
    put(false, 1);
    const unsigned data = byte & ((1u << dataBits) - 1);
    for (int k = 0; k < dataBits; ++k) put((data >> k) & 1, 1);
    if (parity != 0) put((std::popcount(data) % 2 == 0) == (parity == 1), 1);
    put(true, 1 + pauseAfter(byte));
  }
  line.end = now;
  return line;
}

std::vector<std::uint8_t> ReceiveFast(const SenderLine& line, ReceiverKind kind) {
  std::vector<std::uint8_t> bytes;
  double t = -1, start = 0;
  bool chained = false;
  while (true) {
    if (!chained) {
      const double edge = FallAfter(line, t);
      if (edge < 0) break;
      start = edge + 1.0 / 32;  // the edge is seen within a sixteenth of a bit
      if (HighAt(line, start + 0.5)) {  // too short for a start bit
        t = start + 0.5;
        continue;
      }
    }
    unsigned byte = 0;
    for (int k = 0; k < 8; ++k) byte |= static_cast<unsigned>(HighAt(line, start + 1.5 + k)) << k;
    bytes.push_back(static_cast<std::uint8_t>(byte));
    const double stop = start + 9.5;
    chained = kind == ReceiverKind::kLowStopStarts && !HighAt(line, stop);
    if (chained) {
      start = stop - 0.5;
    } else {
      t = stop;
    }
  }
  return bytes;
}

namespace {

// How likely a low run of `bits` receiver bits is, from a sender whose bits are `ratio` of them
// long: its runs hold 1, 2, 3, ... bits, fewer the longer, each off by the sender's clock error
// (a few percent) and the receiver's sampling (half a bit). `atLeast`: only known to be that long
// or longer.
double RunLikelihood(double bits, double ratio, bool atLeast) {
  double p = 0, weight = 0.5;
  for (int a = 1; a <= 16; ++a, weight *= 0.5) {
    const double mean = a * ratio;
    const double sigma = 0.6 + 0.03 * mean;
    if (atLeast) {
      p += weight * 0.5 * std::erfc((bits - mean) / (sigma * std::sqrt(2.0)));
    } else {
      const double z = (bits - mean) / sigma;
      p += weight * std::exp(-0.5 * z * z) / sigma;
    }
  }
  return std::log(p + 1e-4);
}

// The runs of equal bits a receiver of `kind` at kParkBaud shows in `bytes`, each with whether
// only its least length is known. A byte starts at a falling edge, so its start bit begins a low
// run; the receiver that takes a low stop bit as a start bit also starts one right after a 0x00
// (a row of them and the byte after it are one run, 9 bits a byte) and may start one inside a
// low run after a byte whose top bit is 0, which then gives only a least length. Runs inside a
// byte are whole; the last one goes on past it.
struct Run {
  double bits;
  bool atLeast;
};
std::vector<Run> Runs(std::span<const std::uint8_t> bytes, ReceiverKind kind) {
  std::vector<Run> runs;
  const bool chains = kind == ReceiverKind::kLowStopStarts;
  double row = 0;
  bool maybe_inside = false;
  for (const std::uint8_t b : bytes) {
    if (b == 0) {
      if (chains) {
        row += 9;
      } else {
        runs.push_back({9, true});
      }
      continue;
    }
    int j = std::countr_zero(b);
    runs.push_back({row + 1 + j, chains && row == 0 && maybe_inside});
    row = 0;
    while (j < 8) {
      const bool one = (b >> j) & 1;
      int end = j;
      while (end < 8 && ((b >> end) & 1) == one) ++end;
      runs.push_back({static_cast<double>(end - j), end == 8});
      j = end;
    }
    maybe_inside = (b & 0x80) == 0;
  }
  if (row > 0) runs.push_back({row, true});
  return runs;
}

}  // namespace

std::vector<SpeedOdds> RankSlowerSpeeds(std::span<const std::uint8_t> bytes, double bytesPerSecond, bool atLeast) {
  if (bytes.size() < kMinDetectBytes) return {};
  const ReceiverKind kinds[] = {ReceiverKind::kWaitsForEdge, ReceiverKind::kLowStopStarts};
  std::vector<Run> runs[2];
  for (int k = 0; k < 2; ++k) runs[k] = Runs(bytes, kinds[k]);
  std::vector<SpeedOdds> ranked;
  for (const SpeedProfiles& speed : Profiles()) {
    const double ratio = static_cast<double>(kParkBaud) / speed.baud;
    double best = -INFINITY;
    for (int k = 0; k < 2; ++k) {
      if (runs[k].empty()) continue;
      // Both readings explain every byte: a row of 0x00 is one run to the second, one run a byte
      // to the first.
      double likelihood = 0;
      for (const Run& run : runs[k]) likelihood += RunLikelihood(run.bits, ratio, run.atLeast);
      if (bytesPerSecond > 0) {
        // Receipts vary in how many low runs their characters have: a factor of 1.4 is one sigma.
        const double off = std::log(bytesPerSecond / speed.byKind[k].bytesPerSecond) / 0.35;
        if (!atLeast || off > 0) likelihood -= 0.5 * off * off;
      }
      best = std::max(best, likelihood);
    }
    ranked.push_back({speed.baud, best});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const SpeedOdds& a, const SpeedOdds& b) { return a.logLikelihood > b.logLikelihood; });
  return ranked;
}

}  // namespace qor::store
